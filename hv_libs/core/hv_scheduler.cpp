// Scheduled callbacks: the process-wide scheduler thread, its loop and the entries that ScheduledCallback owns.
#include "hv_libs/core/hv_scheduler.h"

#include <cstdlib>
#include <new>
#include <utility>

#include "hv_libs/core/hv_assert.h"
#include "hv_libs/core/hv_time.h"

namespace HV {

namespace {

thread_local bool t_on_scheduler_thread = false;

// Set once Instance has made the scheduler.
std::atomic<SchedulerThread*> g_created {nullptr};

f64 TicksPerSecond() {
    static f64 const frequency = (f64)MonotonicTicksPerSecond();
    return frequency;
}

s64 MillisecondsToTicks(s64 milliseconds) { return (s64)(TicksPerSecond() * (f64)milliseconds * 0.001); }

} // namespace

// Holds the scheduler's lock for a scope. Inside a callback the (recursive) lock would be granted, and the
// list being walked would change under the loop.
class SchedulerLock {
  public:
    explicit SchedulerLock(SchedulerThread& scheduler) : m_scheduler(scheduler) {
        m_scheduler.mutex.Lock();
        if (m_scheduler.m_running_callback) {
            m_scheduler.mutex.Unlock();
            HV_ASSERT_NOT_REACHED("A scheduled callback must not schedule, cancel or destroy scheduled callbacks");
        }
    }
    ~SchedulerLock() { m_scheduler.mutex.Unlock(); }
    SchedulerLock(const SchedulerLock&) = delete;
    SchedulerLock& operator=(const SchedulerLock&) = delete;

  private:
    SchedulerThread& m_scheduler;
};

// ---------------------------------------------------------------------------------------------------------
// The scheduler

SchedulerThread::SchedulerThread() : entries(GeneralPurposeAllocator::Instance()) {}

SchedulerThread& SchedulerThread::Instance() {
    alignas(SchedulerThread) static u8 storage[sizeof(SchedulerThread)];
    static SchedulerThread* const instance = [] {
        auto* scheduler = new (storage) SchedulerThread();
        scheduler->thread.Start([scheduler] { scheduler->Loop(); }, "SchedulerThread"_s);
        std::atexit(&SchedulerThread::StopAtProcessExit);
        g_created.store(scheduler, std::memory_order_release);
        return scheduler;
    }();
    return *instance;
}

SchedulerThread* SchedulerThread::IfCreated() { return g_created.load(std::memory_order_acquire); }

void SchedulerThread::StopAtProcessExit() {
    SchedulerThread& scheduler = Instance();
    scheduler.mutex.Lock();
    scheduler.quit = true;
    scheduler.mutex.Unlock();
    scheduler.wake.Signal();
    // A callback that ends the process is itself on the scheduler thread, which cannot wait for itself.
    if (!t_on_scheduler_thread) scheduler.thread.Join();
}

void SchedulerThread::Loop() {
    t_on_scheduler_thread = true;
    for (;;) {
        mutex.Lock();
        if (quit) {
            mutex.Unlock();
            return;
        }

        bool has_earliest = false;
        s64 earliest = 0;
        for (u64 index = 0; index < entries.size;) {
            s64 const now = MonotonicTicks();
            SchedulerEntry& entry = entries[index];
            if (entry.due <= now) {
                m_running_callback = true;
                entry.callback();
                m_running_callback = false;
                if (!entry.repeat) {
                    RemoveEntryAt(index);
                    continue;
                }
                // Timed from this check, not from the previous due time: a late run does not bring on a burst.
                entry.due = now + MillisecondsToTicks(entry.interval_ms);
            }
            if (!has_earliest || entry.due < earliest) earliest = entry.due;
            has_earliest = true;
            ++index;
        }
        mutex.Unlock();

        if (!has_earliest) {
            wake.Wait();
            continue;
        }
        f64 const remaining_seconds = (f64)(earliest - MonotonicTicks()) / TicksPerSecond();
        if (remaining_seconds > 0) wake.TimedWait((s64)(remaining_seconds * 1'000'000.0));
    }
}

s64 SchedulerThread::FindEntry(u64 id) const {
    for (u64 index = 0; index < entries.size; ++index)
        if (entries[index].id == id) return (s64)index;
    return -1;
}

void SchedulerThread::RemoveEntryAt(u64 index) {
    if (index + 1 != entries.size) entries[index] = std::move(entries.Last());
    entries.RemoveLast();
}

// ---------------------------------------------------------------------------------------------------------
// ScheduledCallback

ScheduledCallback::~ScheduledCallback() {
    Cancel();
    id.Reset();
}

void ScheduledCallback::ScheduleCallback(int milliseconds, bool repeat, Optional<Function<void()>> callback) {
    if (!callback.HasValue() || callback->IsEmpty()) callback.Emplace([this] { Callback(); });

    SchedulerThread& scheduler = SchedulerThread::Instance();
    s64 const due = MonotonicTicks() + (s64)(TicksPerSecond() * (f64)milliseconds / 1000.0);
    Function<void()> function = std::move(callback.Value());
    callback.Reset();

    {
        SchedulerLock lock(scheduler);
        s64 const index = id.HasValue() ? scheduler.FindEntry(id.Value()) : -1;
        SchedulerEntry* entry;
        if (index >= 0) {
            entry = &scheduler.entries[(u64)index];
        } else {
            entry = &scheduler.entries.Emplace();
            entry->id = scheduler.next_id.fetch_add(1);
            // The function may be destroyed on the scheduler thread, so it moves to the process heap.
            entry->callback.allocator = &GeneralPurposeAllocator::Instance();
        }
        entry->callback = std::move(function);
        entry->interval_ms = milliseconds;
        entry->repeat = repeat;
        entry->due = due;
        id = entry->id;
    }
    // The loop recomputes its sleep, so an entry due before the current sleep ends is not delayed.
    scheduler.wake.Signal();
}

void ScheduledCallback::Cancel() {
    // Scheduling creates the scheduler first, so without one this object has no entry; an object that was
    // never scheduled does not start the scheduler thread just to be cancelled or destroyed.
    SchedulerThread* scheduler = SchedulerThread::IfCreated();
    if (!scheduler) return;
    // `id` is read under the lock that ScheduleCallback writes it under: the object may be scheduled on one
    // thread and cancelled on another.
    SchedulerLock lock(*scheduler);
    if (!id.HasValue()) return;
    for (u64 index = 0; index < scheduler->entries.size;) {
        if (scheduler->entries[index].id == id.Value())
            scheduler->RemoveEntryAt(index);
        else
            ++index;
    }
}

} // namespace HV
