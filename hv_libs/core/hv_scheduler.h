// Scheduled callbacks: one process-wide thread runs functions after a delay and, when asked, again and again
// at a fixed interval.
#pragma once

#include <atomic>

#include "hv_libs/core/hv_base.h"
#include "hv_libs/core/hv_dynamic_array.h"
#include "hv_libs/core/hv_function.h"
#include "hv_libs/core/hv_mutex.h"
#include "hv_libs/core/hv_optional.h"
#include "hv_libs/core/hv_threading.h"

namespace HV {

// One scheduled function.
struct SchedulerEntry {
    u64 id = 0;
    Function<void()> callback;
    // Milliseconds between runs, and also the delay before the first run.
    s32 interval_ms = 0;
    // False removes the entry after its first run.
    bool repeat = false;
    // The monotonic clock reading (MonotonicTicks) at or after which the entry runs next.
    s64 due = 0;
};

// The process-wide scheduler, created on first use. Only ScheduledCallback uses it.
//
// At process exit it stops: it waits for a running callback to return, runs nothing more and its thread is
// joined. Its own state is never destroyed, so neither its thread nor a late schedule or cancel (from a
// detached worker, or an exit-time destructor) can touch freed memory; entries still listed then are
// neither run nor destroyed.
class SchedulerThread {
  public:
    static SchedulerThread& Instance();

    // Guards `entries`, `quit` and the callbacks themselves: every callback runs with it held.
    Mutex mutex;
    // On the process heap, since the scheduler outlives every thread that schedules.
    DynamicArray<SchedulerEntry> entries;
    bool quit = false;
    AutoResetEvent wake;
    Thread thread;
    std::atomic<u64> next_id {0};

    SchedulerThread(const SchedulerThread&) = delete;
    SchedulerThread& operator=(const SchedulerThread&) = delete;

  private:
    friend class ScheduledCallback;
    friend class SchedulerLock;

    SchedulerThread();
    // The scheduler if Instance has made it, else null; never makes it.
    static SchedulerThread* IfCreated();
    void Loop();
    // Index of the first entry with `id`, or -1.
    s64 FindEntry(u64 id) const;
    // Moves the last entry into the freed slot, so the order of entries is not the order of scheduling.
    void RemoveEntryAt(u64 index);
    static void StopAtProcessExit();

    // Set while a callback runs (under `mutex`): a callback that schedules or cancels would change the
    // list that the loop is walking.
    bool m_running_callback = false;
};

// Owns at most one scheduler entry. Scheduling again replaces the entry's function, interval and due time;
// destroying the object removes it, waiting for its callback if that is running. Objects are neither copied
// nor moved. A derived class that overrides Callback must call Cancel in its own destructor: by the time
// this base destructor runs, the derived part is already gone.
//
// Callbacks run on the scheduler thread with the scheduler's lock held. They must be short, and must not
// schedule, cancel or destroy scheduled objects (an assertion failure).
class ScheduledCallback {
  public:
    ScheduledCallback() = default;
    virtual ~ScheduledCallback();
    // Run by an entry scheduled without a function of its own.
    virtual void Callback() {}

    ScheduledCallback(const ScheduledCallback&) = delete;
    ScheduledCallback& operator=(const ScheduledCallback&) = delete;

    // Runs `callback` (or, when it is empty, this object's Callback) `milliseconds` from now and, if
    // `repeat`, every `milliseconds` after that, each interval timed from the check that ran the entry.
    void ScheduleCallback(int milliseconds, bool repeat, Optional<Function<void()>> callback = k_nullopt);
    void ScheduleCallback(int milliseconds, bool repeat, Function<void()>&& callback) {
        ScheduleCallback(milliseconds, repeat, Optional<Function<void()>>(std::move(callback)));
    }
    // The same operation, for callers that restart a running schedule with a new function.
    void ScheduleOrRestartCallback(int milliseconds, bool repeat, Optional<Function<void()>> callback = k_nullopt) {
        ScheduleCallback(milliseconds, repeat, std::move(callback));
    }
    void ScheduleOrRestartCallback(int milliseconds, bool repeat, Function<void()>&& callback) {
        ScheduleCallback(milliseconds, repeat, Optional<Function<void()>>(std::move(callback)));
    }
    // Removes this object's entry, if any; the object may be scheduled again afterwards.
    void Cancel();

    // Empty until the object is first scheduled. Read and written under the scheduler's lock, since one
    // thread may schedule the object while another cancels it.
    Optional<u64> id;
};

} // namespace HV
