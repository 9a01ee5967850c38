// JSON reader and writer against RapidJSON (SAX Reader with a handler that does nothing; Writer and
// PrettyWriter), alternating in batches on the same generated documents so both see the same machine:
// (i) a 2 MB download-link answer of 10,000 component records, (ii) a 20 MB document with deep nesting,
// long runs of tabs and line breaks, and many numbers.
#include <benchmark/benchmark.h>

#include <rapidjson/prettywriter.h>
#include <rapidjson/reader.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cstdio>
#include <string>
#include <time.h>
#include <vector>

#include "hv_libs/core/hv_json_reader.h"
#include "hv_libs/core/hv_json_writer.h"

using namespace HV;

namespace {

// ---------------------------------------------------------------------------------------------------------
// The documents, as a list of writing steps (so both writers write the same data) and as text.

struct Step {
    // Each kind maps to one writer call in WriteWithHv and WriteSteps, so one list of steps drives
    // both writers identically.
    enum class Kind : u8 { BeginObject, EndObject, BeginArray, EndArray, Key, Text, Int, UInt, Double, Bool };
    Kind kind;
    // Used only by Key and Text steps.
    std::string text {};
    // Holds Int and UInt values and Bool as 0 or 1; UInt values stay below 4,000,000,000, so they
    // fit in s64 without loss.
    s64 number = 0;
    // Used only by Double steps.
    f64 real = 0;
};

// A small deterministic generator, so every run reads the same documents.
struct Random {
    // A xorshift state must not be zero, or every Next() returns zero. Each generator starts from
    // this seed, so every function that makes its own Random gets the same sequence regardless of
    // call order.
    u64 state = 0x9E3779B97F4A7C15ull;
    u64 Next() {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    }
    // Result is in [0, n); n must be nonzero.
    u64 Below(u64 n) { return Next() % n; }
};

// Zero-pads to at least `digits` characters, e.g. Hex(255, 4) gives "00ff"; a wider value prints
// in full.
std::string Hex(u64 value, int digits) {
    char buffer[32];
    std::snprintf(buffer, sizeof(buffer), "%0*llx", digits, (unsigned long long)value);
    return buffer;
}

// An array of 10,000 objects, each with the members url, file_name, version, file_size and type in
// that order.
std::vector<Step> ServerAnswerSteps() {
    using K = Step::Kind;
    const char* const kinds[] = {"vst2_64", "vst2_32", "library", "presets"};
    const char* const names[] = {"Strings Library", "Brass Library", "Sabrel Presets", "Sabrel", "Choir Library"};
    Random random;
    std::vector<Step> steps;
    steps.push_back({K::BeginArray});
    for (int i = 0; i < 10000; ++i) {
        // The index suffix keeps names distinct even though only five base names are drawn.
        std::string const name = std::string(names[random.Below(5)]) + " " + std::to_string(i);
        std::string const file = name + ".zip";
        steps.push_back({K::BeginObject});
        steps.push_back({K::Key, "url"});
        steps.push_back({K::Text, "https://downloads.halvorn.com/components/" + Hex(random.Next(), 16) + "/" + file +
                                      "?expires=1767225600"});
        steps.push_back({K::Key, "file_name"});
        steps.push_back({K::Text, file});
        steps.push_back({K::Key, "version"});
        // Gives versions such as "2.13.7"; "-Beta3" is appended when Below(4) returns 0.
        steps.push_back({K::Text, std::to_string(random.Below(4)) + "." + std::to_string(random.Below(20)) + "." +
                                      std::to_string(random.Below(40)) + (random.Below(4) ? "" : "-Beta3")});
        steps.push_back({K::Key, "file_size"});
        // UInt values run up to 3,999,999,999, above s32's range but within u32's.
        steps.push_back({K::UInt, {}, (s64)(random.Below(4000000000ull))});
        steps.push_back({K::Key, "type"});
        steps.push_back({K::Text, kinds[random.Below(4)]});
        steps.push_back({K::EndObject});
    }
    steps.push_back({K::EndArray});
    return steps;
}

// Nested records down to 24 levels, arrays of numbers of every kind, and a few texts.
void DeepValue(std::vector<Step>& steps, Random& random, int depth) {
    using K = Step::Kind;
    // At depth 24 and beyond only choices 2 to 5 (leaves and number arrays) are possible, which
    // caps the nesting; above that level all six are possible.
    u64 const choice = depth >= 24 ? 2 + random.Below(4) : random.Below(6);
    switch (choice) {
        case 0:
        case 1: {
            bool const object = choice == 0;
            steps.push_back({object ? K::BeginObject : K::BeginArray});
            // One to six children near the top (depth below 6), one to three deeper down, which
            // keeps the tree's size bounded.
            u64 const count = 1 + random.Below(depth < 6 ? 6 : 3);
            for (u64 i = 0; i < count; ++i) {
                // Keys come from 50 names, so one object can repeat a key; nothing here checks for
                // repeats.
                if (object) steps.push_back({K::Key, "member_" + std::to_string(random.Below(50))});
                DeepValue(steps, random, depth + 1);
            }
            steps.push_back({object ? K::EndObject : K::EndArray});
            break;
        }
        case 2: {
            steps.push_back({K::BeginArray});
            // Four to 27 numbers per array.
            u64 const count = 4 + random.Below(24);
            for (u64 i = 0; i < count; ++i) {
                switch (random.Below(4)) {
                    case 0: steps.push_back({K::Int, {}, (s64)random.Below(100000)}); break;
                    // Down to -1,999,999,999, which still fits in s32 for both writers' Int calls.
                    case 1: steps.push_back({K::Int, {}, -(s64)random.Below(2000000000)}); break;
                    case 2: steps.push_back({K::UInt, {}, (s64)random.Below(4000000000ull)}); break;
                    // A multiple of 1/1024 between -900 and about 1053, e.g. Below returning 2048
                    // gives 2.0 - 900 = -898.0.
                    default: steps.push_back({K::Double, {}, 0, (f64)(s64)random.Below(2000000) / 1024.0 - 900.0}); break;
                }
            }
            steps.push_back({K::EndArray});
            break;
        }
        case 3: steps.push_back({K::Text, "value " + Hex(random.Next(), 12)}); break;
        case 4: steps.push_back({K::Bool, {}, (s64)random.Below(2)}); break;
        // Up to about 107,374.18, small enough that the writers' truncation to int does not
        // overflow.
        default: steps.push_back({K::Double, {}, 0, (f64)(s64)random.Below(1u << 30) * 1e-4}); break;
    }
}

// Generation stops at a value count rather than a byte size: 20 MiB (20,971,520 bytes) / 950 gives
// 22,075 top-level values, so the text's length is only near the target.
std::vector<Step> DeepDocumentSteps(u64 target_bytes) {
    using K = Step::Kind;
    Random random;
    std::vector<Step> steps;
    steps.push_back({K::BeginArray});
    // About 950 bytes of text per top-level value on average.
    for (u64 i = 0; i < target_bytes / 950; ++i)
        DeepValue(steps, random, 1);
    steps.push_back({K::EndArray});
    return steps;
}

std::string NumberText(const Step& step) {
    char buffer[64];
    // Ten significant digits for doubles; integers, UInt included, print from the s64 field, so
    // they are never negative unless the step is.
    if (step.kind == Step::Kind::Double)
        std::snprintf(buffer, sizeof(buffer), "%.10g", step.real);
    else
        std::snprintf(buffer, sizeof(buffer), "%lld", (long long)step.number);
    return buffer;
}

// The server's form: one line, a space after each colon and comma.
std::string ServerAnswerText(const std::vector<Step>& steps) {
    std::string text;
    bool first = true;
    for (auto const& step : steps) {
        using K = Step::Kind;
        // A ", " goes before every element except the first, closers, and whatever follows ':',
        // '{' or '['; text.back() is only read after the first step, so the string is never empty
        // there.
        bool const closing = step.kind == K::EndObject || step.kind == K::EndArray;
        if (!first && !closing && text.back() != ':' && text.back() != '{' && text.back() != '[') text += ", ";
        if (text.size() && text.back() == ':') text += ' ';
        first = false;
        switch (step.kind) {
            case K::BeginObject: text += '{'; break;
            case K::EndObject: text += '}'; break;
            case K::BeginArray: text += '['; break;
            case K::EndArray: text += ']'; break;
            case K::Key: text += "\"" + step.text + "\":"; break;
            case K::Text: text += "\"" + step.text + "\""; break;
            case K::Bool: text += step.number ? "true" : "false"; break;
            default: text += NumberText(step); break;
        }
    }
    return text;
}

// Hand-edited style: tab indentation (long runs deep down), blank lines, CRLF line ends here and there.
std::string DeepDocumentText(const std::vector<Step>& steps) {
    using K = Step::Kind;
    std::string text;
    int depth = 0;
    // A fresh Random for layout, so the line-break pattern is the same every run.
    Random random;
    bool after_key = false;
    bool need_comma = false;
    // One in eight breaks is CRLF, one in eight adds two blank lines, the rest are plain "\n";
    // each break is followed by `indent` tabs.
    auto line = [&](int indent) {
        u64 const r = random.Below(8);
        text += r == 0 ? "\r\n" : r == 1 ? "\n\n\n" : "\n";
        text.append((u64)indent, '\t');
    };
    for (auto const& step : steps) {
        bool const closing = step.kind == K::EndObject || step.kind == K::EndArray;
        if (closing) {
            // Depth drops before the break, so a closer lines up with its opener's indentation.
            --depth;
            line(depth);
        } else if (!after_key) {
            if (need_comma) text += ',';
            if (depth > 0) line(depth);
        }
        after_key = false;
        // After any value or closer the next sibling needs a comma; the opener and Key cases below
        // clear it again.
        need_comma = true;
        switch (step.kind) {
            case K::BeginObject:
                text += '{';
                ++depth;
                need_comma = false;
                break;
            case K::BeginArray:
                text += '[';
                ++depth;
                need_comma = false;
                break;
            case K::EndObject: text += '}'; break;
            case K::EndArray: text += ']'; break;
            case K::Key:
                // Whitespace on both sides of the colon exercises the readers' skipping.
                text += "\"" + step.text + "\" :\t";
                after_key = true;
                need_comma = false;
                break;
            case K::Text: text += "\"" + step.text + "\""; break;
            case K::Bool: text += step.number ? "true" : "false"; break;
            default: text += NumberText(step); break;
        }
    }
    return text;
}

// Members initialize in declaration order, so each text is built from steps that already exist;
// reordering them would read empty vectors.
struct Documents {
    std::vector<Step> server_steps = ServerAnswerSteps();
    std::string server_text = ServerAnswerText(server_steps);
    std::vector<Step> deep_steps = DeepDocumentSteps(20u << 20);
    std::string deep_text = DeepDocumentText(deep_steps);
};

// Built once, on first use, and shared by every benchmark; each caller reaches it before its timed
// loop, so generating it is not measured.
const Documents& TheDocuments() {
    static Documents const documents;
    return documents;
}

// ---------------------------------------------------------------------------------------------------------
// Readers

bool ReadWithHv(const std::string& text) {
    ScratchScope scratch;
    // The handler keeps nothing and accepts every event, matching RapidJSON's BaseReaderHandler,
    // whose callbacks all return true.
    auto const outcome = JSON::Parse(String {text.data(), text.size()},
                                     [](DynamicArray<JSON::EventHandler>&, const JSON::Event&) { return true; });
    return !outcome.HasError();
}

bool ReadWithRapidJson(const std::string& text) {
    rapidjson::Reader reader;
    rapidjson::StringStream stream(text.c_str());
    rapidjson::BaseReaderHandler<> handler;
    // StringStream reads up to the terminating NUL, which c_str() supplies.
    return !reader.Parse(stream, handler).IsError();
}

// Events counted by both, to check that both read the whole document the same way.
struct CountingHandler : rapidjson::BaseReaderHandler<rapidjson::UTF8<>, CountingHandler> {
    u64 values = 0;
    bool Key(const char*, rapidjson::SizeType, bool) { return true; }
    bool Default() {
        ++values;
        return true;
    }
};

u64 RapidJsonValueCount(const std::string& text) {
    rapidjson::Reader reader;
    rapidjson::StringStream stream(text.c_str());
    CountingHandler handler;
    // A failed parse gives 0, as HvValueCount does; ReadAlternating checks that both readers
    // succeed before comparing, so two failures cannot pass as a match.
    if (reader.Parse(stream, handler).IsError()) return 0;
    return handler.values;
}

u64 HvValueCount(const std::string& text) {
    u64 values = 0;
    ScratchScope scratch;
    auto const outcome = JSON::Parse(String {text.data(), text.size()}, [&](DynamicArray<JSON::EventHandler>&, const JSON::Event& event) {
        // RapidJSON's Default() sees every event but the keys, and the outer container's start and end as such.
        ++values;
        (void)event;
        return true;
    });
    return outcome.HasError() ? 0 : values;
}

// ---------------------------------------------------------------------------------------------------------
// Writers

void WriteWithHv(const std::vector<Step>& steps, DynamicString& out, bool pretty) {
    out.Clear();
    // Whether the output is compact or indented is chosen by the pretty flag.
    JSON::WriteContext context {.out = out, .pretty = pretty};
    for (auto const& step : steps) {
        using K = Step::Kind;
        switch (step.kind) {
            case K::BeginObject: JSON::BeginObject(context); break;
            case K::EndObject: JSON::EndObject(context); break;
            case K::BeginArray: JSON::BeginArray(context); break;
            case K::EndArray: JSON::EndArray(context); break;
            case K::Key: JSON::AddKey(context, String {step.text.data(), step.text.size()}); break;
            case K::Text: JSON::AddValue(context, String {step.text.data(), step.text.size()}); break;
            // The writer has no floating form; both writers get the same integer for it.
            case K::Double: JSON::AddValue(context, (s32)step.real); break;
            // Int steps lie between -1,999,999,999 and 99,999, all within s32.
            case K::Int: JSON::AddValue(context, (s32)step.number); break;
            // UInt steps stay below 4,000,000,000, within u32.
            case K::UInt: JSON::AddValue(context, (u32)step.number); break;
            case K::Bool: JSON::AddValue(context, step.number != 0); break;
        }
    }
}

// Mirrors WriteWithHv call for call, including the truncation of doubles to int, so both writers
// get the same values.
template <typename Writer>
void WriteSteps(const std::vector<Step>& steps, Writer& writer) {
    for (auto const& step : steps) {
        using K = Step::Kind;
        switch (step.kind) {
            case K::BeginObject: writer.StartObject(); break;
            case K::EndObject: writer.EndObject(); break;
            case K::BeginArray: writer.StartArray(); break;
            case K::EndArray: writer.EndArray(); break;
            case K::Key: writer.Key(step.text.data(), (rapidjson::SizeType)step.text.size()); break;
            case K::Text: writer.String(step.text.data(), (rapidjson::SizeType)step.text.size()); break;
            case K::Double: writer.Int((int)step.real); break;
            case K::Int: writer.Int((int)step.number); break;
            case K::UInt: writer.Uint((unsigned)step.number); break;
            case K::Bool: writer.Bool(step.number != 0); break;
        }
    }
}

void WriteWithRapidJson(const std::vector<Step>& steps, rapidjson::StringBuffer& buffer, bool pretty) {
    buffer.Clear();
    // A writer is made per call; tab indentation of one character per level is set for the pretty
    // form.
    if (pretty) {
        rapidjson::PrettyWriter<rapidjson::StringBuffer> writer(buffer);
        writer.SetIndent('\t', 1);
        WriteSteps(steps, writer);
    } else {
        rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
        WriteSteps(steps, writer);
    }
}

// ---------------------------------------------------------------------------------------------------------
// Measuring

// The thread's own CPU time, so that other work on the machine between batches does not count.
f64 ThreadNanoseconds() {
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return (f64)t.tv_sec * 1e9 + (f64)t.tv_nsec;
}

// Returns the thread CPU nanoseconds spent in one call of f.
template <typename F>
f64 TimeOnce(F&& f) {
    f64 const start = ThreadNanoseconds();
    f();
    return ThreadNanoseconds() - start;
}

// Rates are MiB per second of CPU time over all runs, e.g. a 2 MiB document read 10 times in
// 20,000,000 ns gives 20 / 0.02 = 1000. "MB" is one document's size in MiB.
void ReportRates(benchmark::State& state, u64 bytes_each, u64 runs, f64 hv_ns, f64 peer_ns) {
    f64 const megabytes = (f64)bytes_each * (f64)runs / (1024.0 * 1024.0);
    state.counters["HV_MBps"] = megabytes / (hv_ns * 1e-9);
    state.counters["RapidJSON_MBps"] = megabytes / (peer_ns * 1e-9);
    // Above 1 the library is faster.
    state.counters["HV/RapidJSON_speed"] = peer_ns / hv_ns;
    state.counters["MB"] = (f64)bytes_each / (1024.0 * 1024.0);
}

// Both readers must accept the text and report the same event count before anything is timed.
void ReadAlternating(benchmark::State& state, const std::string& text) {
    if (!ReadWithHv(text) || !ReadWithRapidJson(text)) {
        state.SkipWithError("a reader refused the document");
        return;
    }
    // The library's stream has the bottom handler's started/ended in place of the outer container's start and
    // end, and no key events; RapidJSON's Default() has the same count once its keys are left out.
    if (HvValueCount(text) != RapidJsonValueCount(text)) {
        state.SkipWithError("the readers disagree on the number of events");
        return;
    }
    f64 hv_ns = 0, peer_ns = 0;
    u64 runs = 0;
    // Each iteration times one read by each reader back to back, ours first, so both see the same
    // machine state.
    for (auto _ : state) {
        hv_ns += TimeOnce([&] { benchmark::DoNotOptimize(ReadWithHv(text)); });
        peer_ns += TimeOnce([&] { benchmark::DoNotOptimize(ReadWithRapidJson(text)); });
        ++runs;
    }
    ReportRates(state, text.size(), runs, hv_ns, peer_ns);
}

// Writing once before timing both sizes the outputs and gives the texts for the equality check.
void WriteAlternating(benchmark::State& state, const std::vector<Step>& steps, bool pretty) {
    DynamicString ours;
    rapidjson::StringBuffer theirs;
    WriteWithHv(steps, ours, pretty);
    WriteWithRapidJson(steps, theirs, pretty);
    // The compact texts are the same byte for byte; pretty ones differ only in how empty containers look.
    if (!pretty && String {theirs.GetString(), theirs.GetSize()} != ours.Items()) {
        state.SkipWithError("the writers disagree");
        return;
    }
    f64 hv_ns = 0, peer_ns = 0;
    u64 runs = 0;
    for (auto _ : state) {
        hv_ns += TimeOnce([&] {
            WriteWithHv(steps, ours, pretty);
            benchmark::DoNotOptimize(ours.data);
        });
        peer_ns += TimeOnce([&] {
            WriteWithRapidJson(steps, theirs, pretty);
            benchmark::DoNotOptimize(theirs.GetString());
        });
        ++runs;
    }
    // Rates use our output's size for both sides, since pretty outputs may differ slightly in
    // length.
    ReportRates(state, ours.size, runs, hv_ns, peer_ns);
}

void BM_ReadServerAnswer(benchmark::State& state) { ReadAlternating(state, TheDocuments().server_text); }
void BM_ReadDeepDocument(benchmark::State& state) { ReadAlternating(state, TheDocuments().deep_text); }
void BM_WriteServerAnswerCompact(benchmark::State& state) { WriteAlternating(state, TheDocuments().server_steps, false); }
void BM_WriteServerAnswerPretty(benchmark::State& state) { WriteAlternating(state, TheDocuments().server_steps, true); }
void BM_WriteDeepDocumentCompact(benchmark::State& state) { WriteAlternating(state, TheDocuments().deep_steps, false); }
void BM_WriteDeepDocumentPretty(benchmark::State& state) { WriteAlternating(state, TheDocuments().deep_steps, true); }

// Three repetitions each, reported in milliseconds.
BENCHMARK(BM_ReadServerAnswer)->Unit(benchmark::kMillisecond)->Repetitions(3);
BENCHMARK(BM_ReadDeepDocument)->Unit(benchmark::kMillisecond)->Repetitions(3);
BENCHMARK(BM_WriteServerAnswerCompact)->Unit(benchmark::kMillisecond)->Repetitions(3);
BENCHMARK(BM_WriteServerAnswerPretty)->Unit(benchmark::kMillisecond)->Repetitions(3);
BENCHMARK(BM_WriteDeepDocumentCompact)->Unit(benchmark::kMillisecond)->Repetitions(3);
BENCHMARK(BM_WriteDeepDocumentPretty)->Unit(benchmark::kMillisecond)->Repetitions(3);

} // namespace
