// Tests of the scheduled callbacks and the process-wide scheduler thread.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

#include "hv_libs/core/hv_scheduler.h"
#include "hv_libs/core/hv_time.h"
#include "tests/support/test_platform.h"

using namespace HV;

namespace {

// Waits for `condition` up to ten seconds, checking every millisecond: a loaded machine may be slow, but a
// scheduler that never runs the entry fails rather than hangs.
template <typename Condition>
bool WaitUntil(Condition condition) {
    s64 const start = MonotonicMicroseconds();
    while (!condition()) {
        if (MonotonicMicroseconds() - start > 10'000'000) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

void SleepMilliseconds(int milliseconds) { std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds)); }

u64 EntryCount() {
    SchedulerThread& scheduler = SchedulerThread::Instance();
    scheduler.mutex.Lock();
    u64 const count = scheduler.entries.size;
    scheduler.mutex.Unlock();
    return count;
}

bool HasEntry(u64 id) {
    SchedulerThread& scheduler = SchedulerThread::Instance();
    scheduler.mutex.Lock();
    bool found = false;
    for (auto const& entry : scheduler.entries)
        found |= entry.id == id;
    scheduler.mutex.Unlock();
    return found;
}

struct CountingCallback final : ScheduledCallback {
    ~CountingCallback() override { Cancel(); }
    void Callback() override { ++runs; }
    std::atomic<int> runs = 0;
};

} // namespace

TEST(SchedulerThread, OneNamedThreadPerProcess) {
    std::vector<SchedulerThread*> seen(4, nullptr);
    std::vector<std::thread> threads;
    for (auto& s : seen)
        threads.emplace_back([&s] { s = &SchedulerThread::Instance(); });
    for (auto& t : threads)
        t.join();
    for (auto* s : seen)
        EXPECT_EQ(s, &SchedulerThread::Instance());

    EXPECT_EQ(test::ThreadName(SchedulerThread::Instance().thread.m_handle), "SchedulerThread");
}

TEST(ScheduledCallback, OneShotRunsOnceAfterItsDelayAndIsRemoved) {
    std::atomic<int> runs = 0;
    std::atomic<s64> ran_at = 0;
    ScheduledCallback callback;
    s64 const scheduled_at = MonotonicMicroseconds();
    callback.ScheduleCallback(30, false, [&] {
        ran_at = MonotonicMicroseconds();
        ++runs;
    });
    ASSERT_TRUE(callback.id.HasValue());
    u64 const first_id = callback.id.Value();

    ASSERT_TRUE(WaitUntil([&] { return runs > 0; }));
    EXPECT_GE(ran_at - scheduled_at, 30'000);
    SleepMilliseconds(60);
    EXPECT_EQ(runs, 1);
    EXPECT_FALSE(HasEntry(first_id));

    // The stale id finds no entry, so scheduling again makes a new one.
    callback.ScheduleCallback(5, false, [&] { ++runs; });
    EXPECT_NE(callback.id.Value(), first_id);
    EXPECT_TRUE(WaitUntil([&] { return runs == 2; }));
}

TEST(ScheduledCallback, RepeatingEntryRunsAtItsIntervalUntilCancelled) {
    constexpr int k_interval_ms = 25;
    std::vector<s64> runs;
    std::atomic<int> run_count = 0;
    ScheduledCallback callback;
    s64 const scheduled_at = MonotonicMicroseconds();
    callback.ScheduleCallback(k_interval_ms, true, [&] {
        if (runs.size() < 100) runs.push_back(MonotonicMicroseconds());
        ++run_count;
    });
    ASSERT_TRUE(WaitUntil([&] { return run_count >= 6; }));
    callback.Cancel();
    EXPECT_FALSE(HasEntry(callback.id.Value()));
    int const after_cancel = run_count;
    SleepMilliseconds(3 * k_interval_ms);
    EXPECT_EQ(run_count, after_cancel);

    // Each run is timed from the check that ran the previous one; allow a few milliseconds for the clock
    // reading inside the callback coming after that check on a busy machine.
    EXPECT_GE(runs[0] - scheduled_at, k_interval_ms * 1000);
    for (size_t i = 1; i < runs.size(); ++i)
        EXPECT_GE(runs[i] - runs[i - 1], k_interval_ms * 1000 - 5000) << "run " << i;
    s64 const average = (runs.back() - runs.front()) / (s64)(runs.size() - 1);
    EXPECT_LT(average, 10 * k_interval_ms * 1000) << "far slower than the interval";
}

// A run that comes late (here behind a slow callback) sets the next one an interval after it, instead of
// catching up with the missed due time at once.
TEST(ScheduledCallback, NextRunIsTimedFromTheCheckThatRanTheEntry) {
    std::vector<s64> runs;
    std::atomic<int> run_count = 0;
    ScheduledCallback repeating, slow;
    repeating.ScheduleCallback(20, true, [&] {
        if (runs.size() < 2) runs.push_back(MonotonicMicroseconds());
        ++run_count;
    });
    slow.ScheduleCallback(5, false, [] { SleepMilliseconds(60); });
    ASSERT_TRUE(WaitUntil([&] { return run_count >= 2; }));
    repeating.Cancel();
    EXPECT_GE(runs[1] - runs[0], 15'000);
}

TEST(ScheduledCallback, SchedulingAgainReplacesTheEntryAndKeepsItsId) {
    std::atomic<int> first_runs = 0, second_runs = 0;
    ScheduledCallback callback;
    u64 const entries_before = EntryCount();
    callback.ScheduleCallback(60'000, true, [&] { ++first_runs; });
    u64 const id = callback.id.Value();
    callback.ScheduleOrRestartCallback(10, true, [&] { ++second_runs; });

    EXPECT_EQ(callback.id.Value(), id);
    EXPECT_EQ(EntryCount(), entries_before + 1);
    ASSERT_TRUE(WaitUntil([&] { return second_runs >= 2; }));
    EXPECT_EQ(first_runs, 0);

    callback.Cancel();
    EXPECT_EQ(EntryCount(), entries_before);
    EXPECT_FALSE(HasEntry(id));
}

TEST(ScheduledCallback, CancelledBeforeItIsDueItNeverRunsAndCanBeScheduledAgain) {
    std::atomic<int> runs = 0;
    ScheduledCallback callback;
    callback.ScheduleCallback(40, false, [&] { ++runs; });
    callback.Cancel();
    SleepMilliseconds(80);
    EXPECT_EQ(runs, 0);

    callback.ScheduleCallback(5, false, [&] { ++runs; });
    EXPECT_TRUE(WaitUntil([&] { return runs == 1; }));
}

TEST(ScheduledCallback, WithoutAFunctionTheEntryCallsTheObjectsCallback) {
    // The base class's Callback does nothing: the entry still runs once and goes away.
    ScheduledCallback plain;
    plain.ScheduleCallback(5, false);
    u64 const plain_id = plain.id.Value();

    CountingCallback counting;
    counting.ScheduleCallback(5, true);
    counting.ScheduleCallback(5, true, Function<void()>(nullptr)); // an empty function counts as none

    EXPECT_TRUE(WaitUntil([&] { return !HasEntry(plain_id); }));
    EXPECT_TRUE(WaitUntil([&] { return counting.runs >= 3; }));
}

// The destructor takes the scheduler's lock, which the scheduler holds while a callback runs, so the owner's
// state is never used after the destructor returns.
TEST(ScheduledCallback, DestructorWaitsForARunningCallback) {
    std::atomic<bool> started = false, finished = false;
    auto* callback = new ScheduledCallback;
    callback->ScheduleCallback(1, false, [&] {
        started = true;
        SleepMilliseconds(50);
        finished = true;
    });
    ASSERT_TRUE(WaitUntil([&] { return started.load(); }));
    delete callback;
    EXPECT_TRUE(finished);
}

TEST(ScheduledCallback, EntriesDueInOnePassAllRun) {
    constexpr int k_callbacks = 50;
    std::atomic<int> runs = 0;
    std::vector<ScheduledCallback> callbacks(k_callbacks);
    for (auto& c : callbacks)
        c.ScheduleCallback(10, false, [&] { ++runs; });
    EXPECT_TRUE(WaitUntil([&] { return runs == k_callbacks; }));
    SleepMilliseconds(30);
    EXPECT_EQ(runs, k_callbacks);
}

TEST(ScheduledCallback, ManyThreadsScheduleAndCancelAtOnce) {
    constexpr int k_threads = 4, k_rounds = 300;
    std::atomic<int> runs = 0;
    u64 const entries_before = EntryCount();
    std::vector<std::thread> threads;
    for (int t = 0; t < k_threads; ++t)
        threads.emplace_back([&, t] {
            ScheduledCallback callback;
            for (int round = 0; round < k_rounds; ++round) {
                callback.ScheduleCallback(round % 3, round % 2 == 0, [&] { ++runs; });
                if ((round + t) % 4 == 0) callback.Cancel();
            }
            // Each replacement above may land before its entry was due, so whether any of them ran is up to
            // timing; the last schedule is left to run for certain.
            std::atomic<bool> last_ran = false;
            callback.ScheduleCallback(0, false, [&] {
                ++runs;
                last_ran = true;
            });
            EXPECT_TRUE(WaitUntil([&] { return last_ran.load(); }));
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(EntryCount(), entries_before);
    EXPECT_GE(runs, k_threads);
}

// One object scheduled from one thread and cancelled from another, as a worker and the window may do. The
// object's id is shared between them; ThreadSanitizer reports any access to it outside the scheduler's lock.
TEST(ScheduledCallback, OneObjectScheduledOnOneThreadAndCancelledOnAnother) {
    constexpr int k_rounds = 2000;
    u64 const entries_before = EntryCount();
    ScheduledCallback callback;
    std::atomic<int> ready = 0;
    auto start_together = [&ready] {
        ++ready;
        while (ready < 2)
            std::this_thread::yield();
    };
    std::thread scheduling([&] {
        start_together();
        for (int round = 0; round < k_rounds; ++round)
            callback.ScheduleCallback(round % 3, round % 2 == 0, [] {});
    });
    std::thread cancelling([&] {
        start_together();
        for (int round = 0; round < k_rounds; ++round)
            callback.Cancel();
    });
    scheduling.join();
    cancelling.join();

    callback.Cancel();
    EXPECT_EQ(EntryCount(), entries_before);
}

// With nothing scheduled the scheduler thread sleeps without a time limit: it uses no processor time.
TEST(SchedulerThread, BlocksWithoutPollingWhenEmpty) {
    ScheduledCallback warm_up;
    std::atomic<bool> ran = false;
    warm_up.ScheduleCallback(1, false, [&] { ran = true; });
    ASSERT_TRUE(WaitUntil([&] { return ran.load(); }));
    ASSERT_EQ(EntryCount(), 0u) << "a test left an entry behind";
    SleepMilliseconds(20);

    void* const thread = SchedulerThread::Instance().thread.m_handle;
    s64 const before = test::ThreadCpuMicroseconds(thread);
    ASSERT_GE(before, 0) << "the system cannot tell the thread's processor time";
    SleepMilliseconds(300);
    EXPECT_LT(test::ThreadCpuMicroseconds(thread) - before, 1000);

    // ...and still wakes for the next entry.
    ran = false;
    warm_up.ScheduleCallback(1, false, [&] { ran = true; });
    EXPECT_TRUE(WaitUntil([&] { return ran.load(); }));
}

TEST(ScheduledCallbackDeathTest, ACallbackThatSchedulesIsAnAssertionFailure) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto schedule_from_a_callback = [] {
        static ScheduledCallback outer, inner;
        outer.ScheduleCallback(1, false, [] { inner.ScheduleCallback(1, false, [] {}); });
        SleepMilliseconds(5000);
    };
    EXPECT_DEATH(schedule_from_a_callback(), "must not schedule, cancel or destroy scheduled callbacks");
}

// The process ends while callbacks are due every millisecond and another thread schedules and cancels. Objects
// made before the scheduler are destroyed after it has stopped, so no callback may run once their destructors
// begin; a static ScheduledCallback destroyed after the stop still cancels against an intact scheduler.
TEST(SchedulerThreadDeathTest, ProcessExitStopsTheSchedulerCleanly) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto exit_while_scheduled = [] {
        struct Tracker {
            ~Tracker() {
                alive = false;
                // A wide window for a callback that should no longer run.
                SleepMilliseconds(50);
            }
            std::atomic<bool> alive = true;
        };
        // Static objects are destroyed in the reverse order of their making: this callback's owner outlives
        // the tracker, so its entry is still listed while the tracker is destroyed.
        static ScheduledCallback made_before_the_scheduler;
        static Tracker tracker;
        SchedulerThread::Instance();
        static ScheduledCallback made_after_the_scheduler;

        auto check = [] {
            if (!tracker.alive) std::_Exit(3);
        };
        made_before_the_scheduler.ScheduleCallback(1, true, check);
        made_after_the_scheduler.ScheduleCallback(1, true, check);

        Thread churn;
        churn.Start(
            [] {
                ScheduledCallback callback;
                for (u64 round = 0;; ++round) {
                    callback.ScheduleCallback((int)(round % 3), round % 2 == 0, [] {});
                    if (round % 3 == 0) callback.Cancel();
                }
            },
            "Churn"_s);
        churn.Detach();
        SleepMilliseconds(30);
        std::exit(0);
    };
    EXPECT_EXIT(exit_while_scheduled(), testing::ExitedWithCode(0), "");
}
