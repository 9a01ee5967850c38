// Threads and wake-up primitives: the logic above the platform calls (start records, the entry routine,
// the spin-then-block counts of the semaphore and the status of the auto-reset event).
#include "hv_libs/core/hv_threading.h"

#include <utility>

#include "hv_libs/core/hv_assert.h"
#include "hv_libs/core/hv_string.h"

namespace HV {

namespace {

// Made by Start on the process heap and deleted by the new thread once its function has returned.
struct ThreadStartRecord {
    ThreadStartRecord(Function<void()>&& f, ThreadOptions o, String n)
        : function(std::move(f)), options(o), name(n, GeneralPurposeAllocator::Instance()) {}

    Function<void()> function;
    ThreadOptions options;
    DynamicString name;
};

// A wait in user space long enough for a signal that is microseconds away, short enough to be cheap when
// none is coming.
constexpr int k_spin_attempts = 10000;

} // namespace

// ---------------------------------------------------------------------------------------------------------
// Thread

void detail::RunThread(void* start_record) {
    auto* record = (ThreadStartRecord*)start_record;
    LazyAllocatedBumpAllocator& scratch = ScratchAllocator();
    if (record->options.scratch_size) scratch.SetRegionSize(record->options.scratch_size);
    if (record->options.preallocate_scratch) scratch.Preallocate();
    // Start names the thread too, but possibly only after its function has begun.
    if (record->name.size) platform::NameCurrentThread(record->name);

    record->function();
    GeneralPurposeAllocator::Instance().Delete(record);
}

Thread::~Thread() { HV_ASSERT(m_handle == nullptr, "A thread was neither joined nor detached"); }

void Thread::Start(Function<void()>&& function, String name, ThreadOptions options) {
    HV_ASSERT(m_handle == nullptr, "The thread is already started");
    auto& heap = GeneralPurposeAllocator::Instance();
    auto* record = heap.New<ThreadStartRecord>(std::move(function), options, name);
    m_handle = platform::ThreadCreate(record, options.stack_size);
    if (!m_handle) heap.Delete(record);
    HV_ASSERT(m_handle != nullptr, "Failed to create a thread");
    // The new thread names itself only when the system gets round to running it; naming it from here as well
    // means that nobody looking at it after Start has returned sees it unnamed.
    if (name.size) platform::NameThread(m_handle, name);
}

void Thread::Join() {
    if (!m_handle) return;
    platform::ThreadJoin(m_handle);
    m_handle = nullptr;
}

void Thread::Detach() {
    if (!m_handle) return;
    platform::ThreadDetach(m_handle);
    m_handle = nullptr;
}

// ---------------------------------------------------------------------------------------------------------
// Semaphore

Semaphore::Semaphore() { platform::SemaphoreCreate(handle); }

Semaphore::~Semaphore() { platform::SemaphoreDestroy(handle); }

void Semaphore::Signal() {
    if (count.fetch_add(1) < 0) platform::SemaphoreRelease(handle);
}

void Semaphore::Wait() { WaitFor(-1); }

bool Semaphore::TimedWait(s64 microseconds) { return WaitFor(microseconds); }

bool Semaphore::WaitFor(s64 microseconds) {
    for (int attempt = 0; attempt < k_spin_attempts; ++attempt) {
        s32 available = count.load(std::memory_order_relaxed);
        if (available > 0 && count.compare_exchange_weak(available, available - 1)) return true;
    }

    if (count.fetch_sub(1) >= 1) return true;
    if (microseconds < 0) {
        platform::SemaphoreWait(handle, -1);
        return true;
    }
    if (platform::SemaphoreWait(handle, microseconds / 1000)) return true;

    // Timed out: withdraw from the waiters unless a Signal has already counted this thread as one.
    s32 current = count.load();
    while (current < 0)
        if (count.compare_exchange_weak(current, current + 1)) return false;

    // That Signal has released, or is about to release, a unit for this thread. Taking it without limit (it
    // is certain to come) leaves no stray unit behind that would let a later wait through without a signal.
    platform::SemaphoreWait(handle, -1);
    return true;
}

// ---------------------------------------------------------------------------------------------------------
// AutoResetEvent

void AutoResetEvent::Signal() {
    s32 before = status.load();
    do {
        if (before == 1) return;
    } while (!status.compare_exchange_weak(before, before + 1));
    if (before < 0) semaphore.Signal();
}

void AutoResetEvent::Wait() { WaitFor(-1); }

bool AutoResetEvent::TimedWait(s64 microseconds) { return WaitFor(microseconds); }

bool AutoResetEvent::WaitFor(s64 microseconds) {
    if (status.fetch_sub(1) > 0) return true;

    s32 available = semaphore.count.load();
    if (available > 0 && semaphore.count.compare_exchange_strong(available, available - 1)) return true;

    if (microseconds < 0) {
        semaphore.Wait();
        return true;
    }
    if (semaphore.TimedWait(microseconds)) return true;

    // Timed out: take back the wait announced above, so that the status cannot drift lower with every
    // time-out (which would let two signals release two later waits). If a Signal has seen the announcement
    // meanwhile, its unit is on the way to the semaphore and belongs to this wait.
    s32 current = status.load();
    while (current < 0)
        if (status.compare_exchange_weak(current, current + 1)) return false;
    semaphore.Wait();
    return true;
}

// ---------------------------------------------------------------------------------------------------------
// Opening with the default program

void WindowsShellExecute(String target, Function<void(ErrorCode)> on_failure) {
    if (!IsValidUtf8(target)) return;

    // The text and the function holding it move to another thread, so both live on the process heap rather
    // than on this thread's default or scratch allocator.
    auto& heap = GeneralPurposeAllocator::Instance();
    DefaultAllocatorScope heap_scope(heap);
    DynamicString text(target, heap);
    Thread thread;
    thread.Start(
        [text = std::move(text), on_failure = std::move(on_failure)]() {
            auto com = InitialiseCom();
            Outcome<void> const opened =
                com.HasError() ? Outcome<void>(com.Error()) : platform::OpenWithDefaultProgram(text);
            if (opened.HasError() && on_failure) on_failure(opened.Error());
        },
        "WindowsShellExecute"_s);
    thread.Detach();
}

} // namespace HV
