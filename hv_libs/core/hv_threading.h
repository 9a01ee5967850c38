// Threads and wake-up primitives: named threads with per-thread allocator options, a counting semaphore and
// an auto-reset event that spin briefly in user space before blocking, and the system-name and shell-open
// services that the rest of the program needs.
#pragma once

#include <atomic>

#include "hv_libs/core/hv_base.h"
#include "hv_libs/core/hv_dynamic_array.h"
#include "hv_libs/core/hv_function.h"
#include "hv_libs/core/hv_outcome.h"
#include "hv_libs/core/hv_span.h"

namespace HV {

// All zero is the default and is what most callers pass.
struct ThreadOptions {
    // Bytes of stack for the new thread; 0 means the platform default.
    u32 stack_size = 0;
    // The new thread's scratch allocator takes its region as soon as the thread starts instead of on first use.
    bool preallocate_scratch = false;
    // When not 0, the region size of the new thread's scratch allocator, set before anything else runs there.
    u64 scratch_size = 0;
};

// One operating-system thread running one function. Whoever holds it either joins it or detaches it, once.
class Thread {
  public:
    Thread() = default;
    ~Thread();
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    // Starts the thread at once; an empty name leaves the thread unnamed. Failing to create a thread is an
    // assertion failure.
    void Start(Function<void()>&& function, String name, ThreadOptions options = {});
    // Waits without limit for the thread to end. Does nothing when no thread is attached.
    void Join();
    // Lets the thread run on by itself. Does nothing when no thread is attached.
    void Detach();

    // The platform's thread handle (a pthread_t on Linux), null when no thread is attached.
    void* m_handle = nullptr;
};

// Opaque room for the kernel object a Semaphore blocks on (a futex word on Linux, a handle on Windows).
struct PlatformSemaphore {
    alignas(8) u8 storage[8];
};

// A counting semaphore whose waits first spin in user space, so that a signal arriving within microseconds
// never costs a kernel sleep.
class Semaphore {
  public:
    Semaphore();
    ~Semaphore();
    Semaphore(const Semaphore&) = delete;
    Semaphore& operator=(const Semaphore&) = delete;

    void Signal();
    void Wait();
    // Takes one unit or gives up after `microseconds` (whole milliseconds, rounded down; a negative time
    // waits without limit). Returns true when a unit was taken.
    bool TimedWait(s64 microseconds);

    // Positive: units available. Negative: the number of threads blocked, or about to block, on `handle`.
    std::atomic<s32> count {0};
    PlatformSemaphore handle;

  private:
    bool WaitFor(s64 microseconds);
};

// A flag that is signalled or not, with one waiting thread. A wait consumes the signal; signals given while
// it is already signalled are absorbed.
class AutoResetEvent {
  public:
    void Signal();
    void Wait();
    // As Wait, giving up after `microseconds` as Semaphore::TimedWait does. Returns true when signalled.
    bool TimedWait(s64 microseconds);

    // 1: signalled. 0: not signalled. -1: the waiter is waiting.
    std::atomic<s32> status {0};
    Semaphore semaphore;

  private:
    bool WaitFor(s64 microseconds);
};

// Per-thread COM initialisation, released on the same thread when this object is destroyed.
class ComInitialisation {
  public:
    ComInitialisation() = default;
    explicit ComInitialisation(bool must_release) : m_must_release(must_release) {}
    ComInitialisation(ComInitialisation&& other) : m_must_release(other.m_must_release) { other.m_must_release = false; }
    ComInitialisation& operator=(ComInitialisation&&) = delete;
    ComInitialisation(const ComInitialisation&) = delete;
    ~ComInitialisation();

  private:
    bool m_must_release = false;
};

// Implemented once.

// Opens `target` (UTF-8: a file, folder or web address) with the user's default program, on a detached thread
// named "WindowsShellExecute". Returns at once. When no program could be started for it (Linux: xdg-open is
// missing or ends with a failure code; Windows: ShellExecuteW fails), `on_failure` runs on that thread with the
// reason, if given; the caller must be ready for it after its own objects have gone. Text that is not valid
// UTF-8 is ignored, without a call.
void WindowsShellExecute(String target, Function<void(ErrorCode)> on_failure = {});

// Implemented per platform (hv_threading_posix.cpp, hv_threading_windows.cpp).

// A display name of the running system, from the calling thread's default allocator. Never fails.
DynamicString OperatingSystemName();
Outcome<ComInitialisation> InitialiseCom();

namespace detail {
// The library's thread entry: everything a new thread does with its start record. Implemented once.
void RunThread(void* start_record);
} // namespace detail

namespace platform {
// A new thread running detail::RunThread(start_record); null when the system could not create one.
void* ThreadCreate(void* start_record, u32 stack_size);
void ThreadJoin(void* handle);
void ThreadDetach(void* handle);
// Name a thread for debuggers and system tools (the platform may shorten the name).
void NameThread(void* handle, String name);
void NameCurrentThread(String name);

// A kernel semaphore with initial count 0 and maximum count 0x7fffffff.
void SemaphoreCreate(PlatformSemaphore& semaphore);
void SemaphoreDestroy(PlatformSemaphore& semaphore);
void SemaphoreRelease(PlatformSemaphore& semaphore);
// Takes one unit, waiting at most `milliseconds` (negative: without limit). True when a unit was taken.
bool SemaphoreWait(PlatformSemaphore& semaphore, s64 milliseconds);

// Hands `target` to the system's opener and waits for it: an error when no program could be started for it.
Outcome<void> OpenWithDefaultProgram(String target);
} // namespace platform

} // namespace HV
