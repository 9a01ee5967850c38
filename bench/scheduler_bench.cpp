// Scheduler accuracy: how late a 50 ms repeating callback runs, while another thread schedules and cancels
// callbacks without pause. The peer, measured in the same run, is a thread of its own sleeping until each
// deadline (std::this_thread::sleep_until), timed by the same rule: each run one interval after the last.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "hv_libs/core/hv_scheduler.h"
#include "hv_libs/core/hv_time.h"

using namespace HV;

namespace {

// The interval both timers repeat at; lateness is measured in microseconds, so it is multiplied by
// 1000 where it is compared.
constexpr int k_interval_ms = 50;
// At 50 ms a 10 s phase gives each timer about 200 runs, of which the first only sets the
// baseline.
constexpr s64 k_phase_seconds = 10;

// Lateness of each run, in microseconds, against one interval after the previous run.
struct LatenessLog {
    void Record(s64 now) {
        // The first run has no previous run (0) and only sets the baseline. For example, a run at
        // 1,050,300 µs after one at 1,000,000 µs records 300.
        if (previous) lateness.push_back(now - previous - k_interval_ms * 1000);
        previous = now;
    }
    s64 previous = 0;
    std::vector<s64> lateness;
};

struct Summary {
    s64 median, p99, worst;
    size_t runs;
};

// Takes the values by copy so sorting leaves the log as it was. With 199 values, the median is
// index 99 and p99 is index 197.
Summary Summarise(std::vector<s64> values) {
    std::sort(values.begin(), values.end());
    // Checked before indexing, since an empty log has no middle or back.
    if (values.empty()) return {0, 0, 0, 0};
    return {values[values.size() / 2], values[values.size() * 99 / 100], values.back(), values.size()};
}

struct PhaseResult {
    Summary scheduler, peer;
    u64 churn_operations;
    u64 churn_runs;
};

PhaseResult RunPhase(bool churn) {
    // Read by the peer and churner loops, which stop once the phase's sleep ends.
    std::atomic<bool> running = true;

    LatenessLog scheduler_log;
    ScheduledCallback measured;
    measured.ScheduleCallback(k_interval_ms, true, [&] { scheduler_log.Record(MonotonicMicroseconds()); });

    LatenessLog peer_log;
    std::thread peer([&] {
        auto next = std::chrono::steady_clock::now();
        while (running) {
            next += std::chrono::milliseconds(k_interval_ms);
            std::this_thread::sleep_until(next);
            peer_log.Record(MonotonicMicroseconds());
            // Restarting from the actual wake time makes each deadline one interval after the last
            // run, the same rule the repeating callback is judged by, so one late run does not
            // shorten the next wait.
            next = std::chrono::steady_clock::now();
        }
    });

    std::atomic<u64> churn_operations = 0, churn_runs = 0;
    std::thread churner;
    if (churn) {
        churner = std::thread([&] {
            constexpr int k_objects = 64;
            std::vector<ScheduledCallback> objects(k_objects);
            // Xorshift64 state; any nonzero seed works, since zero would stay zero.
            u64 random = 0x9E3779B97F4A7C15ull;
            u64 operations = 0;
            while (running) {
                random ^= random << 13;
                random ^= random >> 7;
                random ^= random << 17;
                auto& scheduled = objects[random % k_objects];
                // Different bit ranges choose the object, a delay of 1 to 100 ms, and whether it
                // repeats (one case in four).
                scheduled.ScheduleCallback(1 + (int)(random >> 8) % 100, (random >> 20) % 4 == 0,
                                           [&churn_runs] { churn_runs.fetch_add(1, std::memory_order_relaxed); });
                objects[(random >> 32) % k_objects].Cancel();
                operations += 2;
            }
            // Counted in a local and stored once, so the loop does no atomic writes.
            churn_operations = operations;
        });
    }

    std::this_thread::sleep_for(std::chrono::seconds(k_phase_seconds));
    running = false;
    peer.join();
    if (churner.joinable()) churner.join();
    // Cancelled only after both threads are joined, so the churn runs against a live measured
    // callback for the whole phase.
    measured.Cancel();
    return {Summarise(scheduler_log.lateness), Summarise(peer_log.lateness), churn_operations.load(), churn_runs.load()};
}

void Print(const char* phase, const PhaseResult& r) {
    std::printf("%s\n", phase);
    std::printf("  %-36s %6zu runs  median %7.3f ms  p99 %7.3f ms  worst %7.3f ms\n", "ScheduledCallback (50 ms repeat)",
                r.scheduler.runs, r.scheduler.median / 1000.0, r.scheduler.p99 / 1000.0, r.scheduler.worst / 1000.0);
    std::printf("  %-36s %6zu runs  median %7.3f ms  p99 %7.3f ms  worst %7.3f ms\n", "peer: own thread, sleep_until",
                r.peer.runs, r.peer.median / 1000.0, r.peer.p99 / 1000.0, r.peer.worst / 1000.0);
    // The quiet phase counts no operations, so this line is skipped there.
    if (r.churn_operations)
        std::printf("  churn: %.0f schedule/cancel calls per second, %llu churn callbacks ran\n",
                    (double)r.churn_operations / (double)k_phase_seconds, (unsigned long long)r.churn_runs);
}

} // namespace

int main() {
    std::printf("Lateness of a %d ms repeating callback, %lld s per phase (lateness = run time - (previous run + "
                "interval))\n",
                k_interval_ms, (long long)k_phase_seconds);
    Print("Quiet (nothing else scheduled)", RunPhase(false));
    Print("Churn (another thread schedules and cancels without pause)", RunPhase(true));
    return 0;
}
