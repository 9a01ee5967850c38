// Format against snprintf on a typical log line, alternating in small batches so both see the same machine.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <time.h>

#include "hv_libs/core/hv_format.h"

using namespace HV;

namespace {

// A log line: thread number, a measured value, a right-aligned hex field, and two texts.
constexpr char k_printf_pattern[] = "%04x | %f | %16x | %s%s";
constexpr String k_pattern = "{04x} | {} | {16x} | {}{}"_s;
constexpr u32 k_thread = 0x2a;
constexpr f64 k_value = 3.14159265;
constexpr u32 k_flags = 0xbeef;
constexpr char k_first[] = "Installing ";
constexpr char k_second[] = "Strings Library.zip";

// The inputs are read through volatile copies so the compiler cannot fold either call.
volatile u32 g_thread = k_thread;
volatile f64 g_value = k_value;
volatile u32 g_flags = k_flags;
const char* volatile g_first = k_first;
const char* volatile g_second = k_second;

void SnprintfOnce(char (&buffer)[256]) {
    int const n = std::snprintf(buffer, sizeof(buffer), k_printf_pattern, g_thread, g_value, g_flags,
                                g_first, g_second);
    benchmark::DoNotOptimize(n);
    benchmark::ClobberMemory();
}

void FormatOnce() {
    DynamicString text = Format(k_pattern, (u32)g_thread, (f64)g_value, (u32)g_flags,
                                String {g_first, sizeof(k_first) - 1}, String {g_second, sizeof(k_second) - 1});
    benchmark::DoNotOptimize(text.data);
    benchmark::ClobberMemory();
}

void AppendFormatOnce(DynamicString& text) {
    text.Clear();
    AppendFormat(text, k_pattern, (u32)g_thread, (f64)g_value, (u32)g_flags,
                 String {g_first, sizeof(k_first) - 1}, String {g_second, sizeof(k_second) - 1});
    benchmark::DoNotOptimize(text.data);
    benchmark::ClobberMemory();
}

// The thread's own CPU time, so that other work on the machine between batches does not count.
f64 ThreadNanoseconds() {
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return (f64)t.tv_sec * 1e9 + (f64)t.tv_nsec;
}

template <typename F>
f64 TimeBatch(F&& f, int count) {
    f64 const start = ThreadNanoseconds();
    for (int i = 0; i < count; ++i)
        f();
    return ThreadNanoseconds() - start;
}

// Each iteration runs a batch of every contender in turn; the counters give nanoseconds per call and the
// ratios to snprintf from the same batches.
void BM_LogLineAlternating(benchmark::State& state) {
    constexpr int k_batch = 200;
    char buffer[256];
    DynamicString reused;
    reused.Reserve(256);

    // Both produce the same text.
    SnprintfOnce(buffer);
    AppendFormatOnce(reused);
    if (std::strlen(buffer) != reused.size || std::memcmp(buffer, reused.data, reused.size) != 0)
        state.SkipWithError("Format and snprintf disagree");

    f64 snprintf_ns = 0, format_ns = 0, append_ns = 0;
    u64 calls = 0;
    for (auto _ : state) {
        snprintf_ns += TimeBatch([&] { SnprintfOnce(buffer); }, k_batch);
        format_ns += TimeBatch([&] { FormatOnce(); }, k_batch);
        append_ns += TimeBatch([&] { AppendFormatOnce(reused); }, k_batch);
        calls += k_batch;
    }
    state.counters["snprintf_ns"] = snprintf_ns / (f64)calls;
    state.counters["Format_ns"] = format_ns / (f64)calls;
    state.counters["AppendFormat_ns"] = append_ns / (f64)calls;
    state.counters["Format/snprintf"] = format_ns / snprintf_ns;
    state.counters["AppendFormat/snprintf"] = append_ns / snprintf_ns;
}
BENCHMARK(BM_LogLineAlternating)->Repetitions(5);

} // namespace
