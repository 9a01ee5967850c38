// Tests of threads, the recursive mutex, the semaphore and the auto-reset event on every platform. What the
// system shows of a thread (its name, its stack) and the system services have tests per platform.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "hv_libs/core/hv_mutex.h"
#include "hv_libs/core/hv_threading.h"
#include "hv_libs/core/hv_time.h"
#include "tests/support/test_helpers.h"

using namespace HV;
using HV::test::CountingAllocator;

namespace {

// Runs `function` on a new thread and waits for it.
void RunOnThread(Function<void()>&& function, String name = {}, ThreadOptions options = {}) {
    Thread thread;
    thread.Start(std::move(function), name, options);
    thread.Join();
}

s64 MillisecondsSince(s64 start_microseconds) { return (MonotonicMicroseconds() - start_microseconds) / 1000; }

} // namespace

// ---------------------------------------------------------------------------------------------------------
// Thread

TEST(Thread, AppliesScratchOptionsBeforeTheFunctionRuns) {
    struct Case {
        ThreadOptions options;
        u64 expected_region_size;
        bool expected_preallocated;
    };
    Case const cases[] = {
        {{}, k_default_scratch_region_size, false},
        {{0, true, 0}, k_default_scratch_region_size, true},
        {{0, false, 4096}, 4096, false},
        {{0, true, 4096}, 4096, true},
        {{1 << 20, false, 0}, k_default_scratch_region_size, false},
    };
    for (auto const& c : cases) {
        u64 region_size = 0;
        Span<u8> region {};
        RunOnThread(
            [&] {
                region_size = ScratchAllocator().RegionSize();
                region = ScratchAllocator().Region();
            },
            "Options"_s, c.options);
        SCOPED_TRACE(testing::Message() << "stack " << c.options.stack_size << ", preallocate "
                                        << c.options.preallocate_scratch << ", scratch " << c.options.scratch_size);
        EXPECT_EQ(region_size, c.expected_region_size);
        EXPECT_EQ(region.data != nullptr, c.expected_preallocated);
        if (c.expected_preallocated) {
            EXPECT_GE(region.size, c.expected_region_size);
        }
    }
}

TEST(Thread, JoinWaitsForTheFunctionAndDetachLetsItRunOn) {
    std::atomic<bool> finished = false;
    Thread joined;
    joined.Start(
        [&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            finished = true;
        },
        "Joined"_s);
    EXPECT_NE(joined.m_handle, nullptr);
    joined.Join();
    EXPECT_TRUE(finished);
    EXPECT_EQ(joined.m_handle, nullptr);
    joined.Join(); // nothing attached any more: does nothing

    Semaphore done;
    {
        Thread detached;
        detached.Start(
            [&] {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                done.Signal();
            },
            "Detached"_s);
        detached.Detach();
        EXPECT_EQ(detached.m_handle, nullptr);
    }
    EXPECT_TRUE(done.TimedWait(10'000'000));
}

// The new thread destroys the function, including the heap block a large callable took from the allocator
// that was the default where it was made. (The start record itself is covered by the leak checker.)
TEST(Thread, NewThreadDestroysTheFunctionAndItsStorage) {
    CountingAllocator allocator;
    std::atomic<int> calls = 0;
    {
        DefaultAllocatorScope scope(allocator);
        char large[64] = "captured";
        Function<void()> function([&calls, large] { calls += large[0] == 'c'; });
        EXPECT_FALSE(function.HolderIsInline());
        EXPECT_EQ(allocator.live_blocks, 1);
        RunOnThread(std::move(function), "Storage"_s);
    }
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(allocator.live_blocks, 0);
}

// ---------------------------------------------------------------------------------------------------------
// Mutex

TEST(Mutex, IsRecursiveAndTryLockFromAnotherThreadSeesItHeld) {
    Mutex mutex;
    auto try_lock_elsewhere = [&] {
        bool taken = false;
        RunOnThread([&] {
            taken = mutex.TryLock();
            if (taken) mutex.Unlock();
        });
        return taken;
    };

    mutex.Lock();
    mutex.Lock();
    EXPECT_TRUE(mutex.TryLock()) << "the holder may take it again";
    mutex.Unlock();
    EXPECT_FALSE(try_lock_elsewhere()) << "held twice";
    mutex.Unlock();
    EXPECT_FALSE(try_lock_elsewhere()) << "still held once";
    mutex.Unlock();
    EXPECT_TRUE(try_lock_elsewhere()) << "released as often as locked";
}

TEST(Mutex, ExcludesOtherThreads) {
    Mutex mutex;
    u64 counter = 0;
    constexpr int k_increments = 100000;
    auto work = [&] {
        for (int i = 0; i < k_increments; ++i) {
            mutex.Lock();
            ++counter;
            mutex.Unlock();
        }
    };
    Thread a, b;
    a.Start(work, "A"_s);
    b.Start(work, "B"_s);
    a.Join();
    b.Join();
    EXPECT_EQ(counter, 2u * k_increments);
}

// ---------------------------------------------------------------------------------------------------------
// Semaphore

TEST(Semaphore, UnitsSignalledBeforehandAreTakenAtOnceAndTheNextWaitTimesOut) {
    Semaphore semaphore;
    for (int i = 0; i < 3; ++i)
        semaphore.Signal();
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(semaphore.TimedWait(0)) << "unit " << i;
    s64 const start = MonotonicMicroseconds();
    EXPECT_FALSE(semaphore.TimedWait(20'000));
    EXPECT_GE(MillisecondsSince(start), 20);
    EXPECT_EQ(semaphore.count.load(), 0);
}

// A wait of each kind (without limit, timed without limit, timed with room) returns only after another
// thread's signal, and leaves the primitive with nothing owed.
template <typename Primitive, typename Remaining>
void CheckWaitsBlockUntilAnotherThreadSignals(Remaining remaining) {
    struct Case {
        const char* wait;
        s64 microseconds;
    };
    Case const cases[] = {{"Wait", 0}, {"TimedWait without limit", -1}, {"TimedWait with room", 10'000'000}};
    for (auto const& c : cases) {
        Primitive primitive;
        std::atomic<bool> signalled = false;
        Thread signaller;
        signaller.Start(
            [&] {
                std::this_thread::sleep_for(std::chrono::milliseconds(30));
                signalled = true;
                primitive.Signal();
            },
            "Signaller"_s);
        bool const taken = c.microseconds == 0 ? (primitive.Wait(), true) : primitive.TimedWait(c.microseconds);
        EXPECT_TRUE(taken) << c.wait;
        EXPECT_TRUE(signalled) << c.wait << " returned before the signal";
        signaller.Join();
        EXPECT_EQ(remaining(primitive), 0) << c.wait;
    }
}

TEST(Semaphore, WaitsBlockUntilAnotherThreadSignals) {
    CheckWaitsBlockUntilAnotherThreadSignals<Semaphore>([](Semaphore& s) { return s.count.load(); });
}

// Time-outs racing signals: every signal is taken exactly once, and none is left behind to let a later wait
// through without a signal.
TEST(Semaphore, TimeOutsRacingSignalsNeitherLoseNorInventUnits) {
    Semaphore semaphore;
    constexpr int k_signals = 3000;
    std::atomic<bool> producing = true;
    Thread producer;
    producer.Start(
        [&] {
            for (int i = 0; i < k_signals; ++i) {
                if (i % 7 == 0) std::this_thread::sleep_for(std::chrono::microseconds(900 + i % 300));
                semaphore.Signal();
            }
            producing = false;
        },
        "Producer"_s);
    int taken = 0;
    while (producing || taken < k_signals)
        if (semaphore.TimedWait(1000)) ++taken;
    producer.Join();
    EXPECT_EQ(taken, k_signals);
    EXPECT_FALSE(semaphore.TimedWait(20'000));
    EXPECT_EQ(semaphore.count.load(), 0);
}

// A Signal is two steps: count the unit, then release the blocked waiter. Here a waiter times out between the
// two. The unit is the waiter's (the count already includes it), so the wait must take it, not leave it to
// let a later wait through without a signal.
TEST(Semaphore, ASignalHalfDoneAtTheTimeOutIsTakenByThatWait) {
    Semaphore semaphore;
    bool taken = false;
    Thread waiter;
    waiter.Start([&] { taken = semaphore.TimedWait(30'000); }, "Waiter"_s);
    while (semaphore.count.load() != -1)
        std::this_thread::sleep_for(std::chrono::microseconds(100));

    semaphore.count.fetch_add(1);
    std::this_thread::sleep_for(std::chrono::milliseconds(80));
    platform::SemaphoreRelease(semaphore.handle);
    waiter.Join();

    EXPECT_TRUE(taken);
    EXPECT_FALSE(semaphore.TimedWait(20'000)) << "a stray unit was left behind";
    EXPECT_EQ(semaphore.count.load(), 0);
}

TEST(Semaphore, ManySignallersOneWaiter) {
    Semaphore semaphore;
    constexpr int k_threads = 4, k_each = 5000;
    Thread signallers[k_threads];
    for (auto& t : signallers)
        t.Start(
            [&] {
                for (int i = 0; i < k_each; ++i)
                    semaphore.Signal();
            },
            "Signaller"_s);
    for (int i = 0; i < k_threads * k_each; ++i)
        semaphore.Wait();
    for (auto& t : signallers)
        t.Join();
    EXPECT_FALSE(semaphore.TimedWait(0));
    EXPECT_EQ(semaphore.count.load(), 0);
}

// ---------------------------------------------------------------------------------------------------------
// AutoResetEvent

TEST(AutoResetEvent, ASecondSignalBeforeTheWaitIsAbsorbed) {
    AutoResetEvent event;
    event.Signal();
    event.Signal();
    EXPECT_EQ(event.status.load(), 1);
    EXPECT_TRUE(event.TimedWait(0));
    EXPECT_FALSE(event.TimedWait(20'000));
}

// Time-outs must not leave the event owing wake-ups: after several, the next signal still wakes the next
// wait, and two signals still release only one.
TEST(AutoResetEvent, TimeOutsLeaveTheEventAsItWas) {
    AutoResetEvent event;
    for (int i = 0; i < 3; ++i)
        EXPECT_FALSE(event.TimedWait(1000)) << "time-out " << i;
    EXPECT_EQ(event.status.load(), 0);

    event.Signal();
    EXPECT_TRUE(event.TimedWait(0));
    event.Signal();
    event.Signal();
    EXPECT_TRUE(event.TimedWait(0));
    EXPECT_FALSE(event.TimedWait(20'000));
}

TEST(AutoResetEvent, WaiterWakesOnASignalFromAnotherThread) {
    CheckWaitsBlockUntilAnotherThreadSignals<AutoResetEvent>([](AutoResetEvent& e) { return e.status.load(); });
}

// The event's Signal also has two steps: raise the status, then signal the semaphore. A waiter that times out
// between them either takes that signal or leaves the event signalled for the next wait, never both.
TEST(AutoResetEvent, ASignalHalfDoneAtTheTimeOutIsConsumedOnce) {
    AutoResetEvent event;
    bool woken = false;
    Thread waiter;
    waiter.Start([&] { woken = event.TimedWait(30'000); }, "Waiter"_s);
    while (event.status.load() != -1)
        std::this_thread::sleep_for(std::chrono::microseconds(100));

    s32 expected = -1;
    ASSERT_TRUE(event.status.compare_exchange_strong(expected, 0));
    std::this_thread::sleep_for(std::chrono::milliseconds(80));
    event.semaphore.Signal();
    waiter.Join();

    bool const next_wait_woken = event.TimedWait(20'000);
    EXPECT_NE(woken, next_wait_woken) << "the signal was lost or counted twice";
    EXPECT_FALSE(event.TimedWait(20'000));
}

// A signal that lands while a timed wait is giving up is either consumed by that wait or left for the next:
// never lost, never doubled.
TEST(AutoResetEvent, SignalsRacingTimeOutsAreNeverLost) {
    AutoResetEvent event;
    constexpr int k_rounds = 400;
    Semaphore go, done;
    std::atomic<bool> woken = false;
    Thread waiter;
    waiter.Start(
        [&] {
            for (int round = 0; round < k_rounds; ++round) {
                go.Wait();
                bool got = false;
                while (!got)
                    got = event.TimedWait(1000);
                woken = true;
                done.Signal();
            }
        },
        "Waiter"_s);
    for (int round = 0; round < k_rounds; ++round) {
        woken = false;
        go.Signal();
        std::this_thread::sleep_for(std::chrono::microseconds(round % 2000));
        event.Signal();
        done.Wait();
        EXPECT_TRUE(woken);
    }
    waiter.Join();
    EXPECT_FALSE(event.TimedWait(20'000)) << "a signal was counted twice";
}

// ---------------------------------------------------------------------------------------------------------
// System services

TEST(InitialiseCom, Succeeds) {
    auto com = InitialiseCom();
    EXPECT_FALSE(com.HasError());
}
