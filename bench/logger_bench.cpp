// The rotating file logger's cost per Log call on the calling thread, against fprintf of the same line to a
// buffered file, alternating in small batches within one run so both see the same machine. The logger's
// own writer thread runs meanwhile, as it does in the program.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <time.h>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "hv_libs/core/hv_logger.h"
#include "hv_libs/core/hv_time.h"

using namespace HV;

namespace {

constexpr String k_message = "Could not read the configuration file; the default folders are used"_s;

f64 Nanoseconds(clockid_t clock) {
    timespec t;
    clock_gettime(clock, &t);
    return (f64)t.tv_sec * 1e9 + (f64)t.tv_nsec;
}

// Wall time counts waits for the logger's lock and the machine's other work; the thread's processor time
// counts only the work done on the calling thread.
struct BatchTime {
    f64 wall = 0;
    f64 cpu = 0;
};

template <typename F>
void TimeBatch(BatchTime& total, F&& f, int count) {
    f64 const wall = Nanoseconds(CLOCK_MONOTONIC);
    f64 const cpu = Nanoseconds(CLOCK_THREAD_CPUTIME_ID);
    for (int i = 0; i < count; ++i)
        f();
    total.cpu += Nanoseconds(CLOCK_THREAD_CPUTIME_ID) - cpu;
    total.wall += Nanoseconds(CLOCK_MONOTONIC) - wall;
}

// The peer writes the line the logger writes: time, thread label, level word and message.
void FprintfOnce(std::FILE* file, s64 start_ticks) {
    f64 const elapsed_ms = (f64)(MonotonicTicks() - start_ticks) / (f64)MonotonicTicksPerSecond() * 1000.0;
    char label[8];
    std::snprintf(label, sizeof(label), "%04x", 0u);
    std::fprintf(file, "%.6f | %16s | %s%.*s\n", elapsed_ms, label, "Warning ", (int)k_message.size, k_message.data);
}

void BM_LogLineAlternating(benchmark::State& state) {
    constexpr int k_batch = 200;
    auto created = RotatingFileLogger::Create("Halvorn/BenchLogs"_s);
    if (created.HasError()) {
        state.SkipWithError("no log folder");
        return;
    }
    SharedHandle<RotatingFileLogger> logger = created.ReleaseValue();
    std::string const peer_path = std::string(logger->FilePath().data, logger->FilePath().size) + ".fprintf";
    std::FILE* peer = std::fopen(peer_path.c_str(), "w");
    s64 const start_ticks = MonotonicTicks();

    BatchTime fprintf_time, logger_time;
    u64 calls = 0;
    for (auto _ : state) {
        TimeBatch(fprintf_time, [&] { FprintfOnce(peer, start_ticks); }, k_batch);
        TimeBatch(logger_time, [&] { logger->Log(k_message, LogLevel::Warning, true); }, k_batch);
        calls += k_batch;
    }
    std::fclose(peer);
    logger.Reset();
    std::filesystem::remove(peer_path);

    state.counters["fprintf_wall_ns"] = fprintf_time.wall / (f64)calls;
    state.counters["Log_wall_ns"] = logger_time.wall / (f64)calls;
    state.counters["Log/fprintf_wall"] = logger_time.wall / fprintf_time.wall;
    state.counters["fprintf_cpu_ns"] = fprintf_time.cpu / (f64)calls;
    state.counters["Log_cpu_ns"] = logger_time.cpu / (f64)calls;
    state.counters["Log/fprintf_cpu"] = logger_time.cpu / fprintf_time.cpu;
}
BENCHMARK(BM_LogLineAlternating)->Iterations(500)->Repetitions(5);

} // namespace

// The log files go to a temporary public folder, never to the user's own.
int main(int argc, char** argv) {
    char pattern[] = "/tmp/hv-logger-bench-XXXXXX";
    char* folder = mkdtemp(pattern);
    if (!folder) return 1;
    setenv("XDG_DATA_HOME", folder, 1);
    sync();

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    return 0;
}
