// Widen (UTF-8 to UTF-16) against glibc's iconv on mixed text, measured side by side in one process.
#include <benchmark/benchmark.h>
#include <iconv.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "hv_libs/core/hv_string.h"

namespace {

// A few KB of the kinds of text the system converts: ASCII paths and messages with Latin-1 accents, CJK
// and four-byte emoji mixed in.
std::string const& MixedText() {
    // Built once, on the first call. Whole pieces are appended until the text reaches at least
    // 4096 bytes, so no multi-byte character is ever split.
    static std::string const text = [] {
        char const* const pieces[] = {
            "C:/Users/Public/Documents/Halvorn/Sabrel/Libraries/",
            "Caf\xC3\xA9 cr\xC3\xA8me br\xC3\xBBl\xC3\xA9\x65 \xC3\xBC\x62\x65r na\xC3\xAFve ",
            "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x81\xAE\xE3\x83\x86\xE3\x82\xAD\xE3\x82\xB9\xE3\x83\x88 ",
            "Downloading files... 12MB/340MB (4.2MB/s) ",
            "\xF0\x9F\x8E\xB9\xF0\x9F\x98\x80\xF0\x9F\x8E\xBB ",
            "\xE4\xB8\xAD\xE6\x96\x87\xE5\xAD\x97\xE7\xAC\xA6 Strings Library (2).zip ",
        };
        std::string result;
        while (result.size() < 4096)
            for (char const* piece : pieces)
                result += piece;
        // Aborts on invalid text, so that a conversion failure later can only come from the
        // converter.
        if (!HV::IsValidUtf8({result.data(), result.size()})) std::abort();
        return result;
    }();
    return text;
}

struct IconvConverter {
    iconv_t cd = iconv_open("UTF-16LE", "UTF-8");
    // Each UTF-8 byte gives at most two UTF-16 bytes: ASCII 1→2, a three-byte CJK character 3→2, a
    // four-byte emoji 4→4.
    std::vector<char> output = std::vector<char>(MixedText().size() * 2 + 16);
    ~IconvConverter() { iconv_close(cd); }

    size_t Convert(std::string const& text) {
        // Resets the conversion state, so each call starts from the initial shift state.
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        // The cast is needed only because iconv's input pointer is not const.
        char* in = const_cast<char*>(text.data());
        size_t in_left = text.size();
        char* out = output.data();
        size_t out_left = output.size();
        if (iconv(cd, &in, &in_left, &out, &out_left) == (size_t)-1) std::abort();
        // Bytes written, which makes the result comparable with WidenConverter's.
        return output.size() - out_left;
    }
};

struct WidenConverter {
    HV::DynamicArray<HV::WideChar> output;

    size_t Convert(std::string const& text) {
        output.Clear();
        if (HV::Widen(output, {text.data(), text.size()}).HasError()) std::abort();
        // Counted in bytes rather than WideChars, to match iconv's output measure.
        return output.size * sizeof(HV::WideChar);
    }
};

template <typename Converter>
void BM_Convert(benchmark::State& state) {
    std::string const& text = MixedText();
    Converter converter;
    for (auto _ : state)
        benchmark::DoNotOptimize(converter.Convert(text));
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)text.size());
}

// Both conversions take turns inside one loop, so drift of the machine's speed hits them alike; the
// counter is iconv's time over Widen's.
void BM_WidenVsIconvInterleaved(benchmark::State& state) {
    std::string const& text = MixedText();
    IconvConverter iconv_converter;
    WidenConverter widen_converter;
    // Both must produce the same number of bytes before any timing counts.
    if (iconv_converter.Convert(text) != widen_converter.Convert(text)) std::abort();
    using Clock = std::chrono::steady_clock;
    Clock::duration widen_time {}, iconv_time {};
    for (auto _ : state) {
        auto const t0 = Clock::now();
        benchmark::DoNotOptimize(widen_converter.Convert(text));
        auto const t1 = Clock::now();
        benchmark::DoNotOptimize(iconv_converter.Convert(text));
        auto const t2 = Clock::now();
        widen_time += t1 - t0;
        iconv_time += t2 - t1;
    }
    // Above 1 means Widen is faster than iconv.
    state.counters["iconv_over_widen"] = (double)iconv_time.count() / (double)widen_time.count();
    state.counters["widen_MB_per_s"] = benchmark::Counter(
        (double)state.iterations() * (double)text.size() / std::chrono::duration<double>(widen_time).count() / 1e6);
    state.counters["iconv_MB_per_s"] = benchmark::Counter(
        (double)state.iterations() * (double)text.size() / std::chrono::duration<double>(iconv_time).count() / 1e6);
}

// Separate runs, registered in alternating rounds.
int const k_registered = [] {
    // Three rounds of separate Widen and Iconv runs alternate, so drift over the run does not
    // favour one of them.
    for (int round = 0; round < 3; ++round) {
        benchmark::RegisterBenchmark("Widen", BM_Convert<WidenConverter>);
        benchmark::RegisterBenchmark("Iconv", BM_Convert<IconvConverter>);
    }
    benchmark::RegisterBenchmark("WidenVsIconvInterleaved", BM_WidenVsIconvInterleaved)->Repetitions(3);
    return 0;
}();

} // namespace
