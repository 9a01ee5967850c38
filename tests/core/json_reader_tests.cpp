// Tests of the JSON reader: the events of each kind of document, the number and escape rules, every error
// message, the settings, the byte scanners, and the clean-up of the handler stack.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "hv_libs/core/hv_json_reader.h"
#include "hv_libs/core/hv_string.h"
#include "tests/core/json_test_events.h"

using namespace HV;
using namespace HV::test;
using JSON::EventType;
using JSON::ReaderSettings;

namespace {

String View(const std::string& text) { return {text.data(), text.size()}; }

constexpr ReaderSettings k_strict {};
constexpr ReaderSettings k_comments {.allow_comments = true};
constexpr ReaderSettings k_trailing_commas {.allow_trailing_commas = true};

struct DocumentCase {
    std::string text;
    EventLog expected;
    ReaderSettings settings = k_strict;
};

void CheckDocuments(const std::vector<DocumentCase>& cases) {
    for (auto const& c : cases) {
        SCOPED_TRACE(c.text);
        ScratchScope scratch;
        EventLog log;
        auto const outcome = JSON::Parse(View(c.text), Recorder(log), c.settings);
        ASSERT_FALSE(outcome.HasError()) << (outcome.Error().context ? outcome.Error().context : "");
        EXPECT_EQ(log, c.expected);
    }
}

struct ErrorCase {
    std::string text;
    std::string message; // empty when the error is the number parser's
    HVErrorType number_error = HVErrorType::JsonError;
    ReaderSettings settings = k_strict;
};

void CheckErrors(const std::vector<ErrorCase>& cases) {
    for (auto const& c : cases) {
        SCOPED_TRACE(c.text);
        ScratchScope scratch;
        EventLog log;
        auto const outcome = JSON::Parse(View(c.text), Recorder(log), c.settings);
        if (!c.message.empty()) {
            ExpectJsonError(outcome, c.message);
        } else {
            ASSERT_TRUE(outcome.HasError());
            EXPECT_TRUE(outcome.Error() == c.number_error) << outcome.Error().code;
        }
    }
}

} // namespace

TEST(JsonReader, EmptyTextNeverCallsTheHandler) {
    for (std::string const& text : std::vector<std::string> {"", " ", " \n\t\r  \n", std::string(40, '\n')}) {
        bool called = false;
        auto const outcome = JSON::Parse(View(text), [&called](DynamicArray<JSON::EventHandler>&, const JSON::Event&) {
            called = true;
            return true;
        });
        EXPECT_FALSE(outcome.HasError());
        EXPECT_FALSE(called);
    }
}

TEST(JsonReader, SettingsAreOffUnlessSet) {
    ReaderSettings const settings;
    EXPECT_FALSE(settings.allow_comments);
    EXPECT_FALSE(settings.allow_trailing_commas);
}

// The bottom handler sees its own container as started/ended and everything inside it with keys.
TEST(JsonReader, EventsOfEachKindOfDocument) {
    CheckDocuments({
        {"{}", {"started", "ended"}},
        {"[]", {"started", "ended"}},
        {" \r\n\t{ } \n", {"started", "ended"}},
        {"[1, 2.5, -3, true, null, \"x\"]",
         {"started", "Int 1", "Double 2.5", "Int -3", "Bool true", "Null", "String \"x\"", "ended"}},
        {"{\"a\": {\"b\": 1}}", {"started", "a: {", "b: Int 1", "}", "ended"}},
        {"{\"a\":[1,{\"b\":null},[]],\"c\":false}",
         {"started", "a: [", "Int 1", "{", "b: Null", "}", "[", "]", "]", "c: Bool false", "ended"}},
        // Keys are plain member names: an empty one, one that repeats, one with a space.
        {"{\"\":1,\"k\":2,\"k\":3,\" k \":4}", {"started", "Int 1", "k: Int 2", "k: Int 3", " k : Int 4", "ended"}},
        // Long runs of every whitespace byte, across the 16-byte blocks of the skipper. Texts are built with
        // append: GCC 12 at -O3 raises a false -Wrestrict on `"literal" + std::string(...)`.
        {std::string("[").append(37, '\t').append("1").append(16, '\n').append(",").append(15, ' ').append("2")
             .append(33, '\r').append("]"),
         {"started", "Int 1", "Int 2", "ended"}},
    });
}

// Unsigned integers below the largest signed value are Int; from it up they are UInt.
TEST(JsonReader, NumberKindsAndBoundaries) {
    CheckDocuments({
        {"[0]", {"started", "Int 0", "ended"}},
        {"[-0]", {"started", "Int 0", "ended"}},
        {"[01]", {"started", "Int 1", "ended"}},
        {"[9223372036854775806]", {"started", "Int 9223372036854775806", "ended"}},
        {"[9223372036854775807]", {"started", "UInt 9223372036854775807", "ended"}},
        {"[18446744073709551615]", {"started", "UInt 18446744073709551615", "ended"}},
        {"[-9223372036854775808]", {"started", "Int -9223372036854775808", "ended"}},
        {"[-1]", {"started", "Int -1", "ended"}},
        {"[123456789012345678]", {"started", "Int 123456789012345678", "ended"}},
        {"[1234567890123456789]", {"started", "Int 1234567890123456789", "ended"}},
        {"[-123456789012345678]", {"started", "Int -123456789012345678", "ended"}},
        {"[-1234567890123456789]", {"started", "Int -1234567890123456789", "ended"}},
        {"[-000000000000000000001]", {"started", "Int -1", "ended"}},
        {"[1.0]", {"started", "Double 1", "ended"}},
        {"[1e2, 1E+2, 25e-1, -0.5, 1.]", {"started", "Double 100", "Double 100", "Double 2.5", "Double -0.5", "Double 1", "ended"}},
        {"{\"n\":7,\"m\":-7}", {"started", "n: Int 7", "m: Int -7", "ended"}},
    });
}

TEST(JsonReader, NumberErrors) {
    CheckErrors({
        {"[1.5e]", "The number is not in a correct format."},
        {"[1-2]", "The number is not in a correct format."},
        {"[1e5e5]", "The number is not in a correct format."},
        {"[1.2.3]", "The number is not in a correct format."},
        {"[-]", "", HVErrorType::StringIsNotANumber},
        {"[--1]", "", HVErrorType::StringIsNotANumber},
        {"[-1-]", "The number is not in a correct format."},
        {"[12-]", "The number is not in a correct format."},
        {"[18446744073709551616]", "", HVErrorType::NumberTooLargeForType},
        {"[-9223372036854775809]", "", HVErrorType::NumberTooLargeForType},
        {"[1e400]", "", HVErrorType::NumberTooLargeForType},
        {std::string("[").append(127, '1').append(".5]"), "", HVErrorType::NumberTooLargeForType},
        {"[+1]", "Unexpected character."},
        {"[.5]", "Unexpected character."},
    });
}

// Short decimals have a quick path in the reader; every floating text must still give the very double (and
// the very error) of the general conversion.
TEST(JsonReader, FloatingNumbersMatchTheGeneralConversion) {
    std::vector<std::string> texts = {
        "0.0", "-0.0", "0.1", "1.5", "-2.5", "1e22", "1e23", "1e-22", "1e-23", "9007199254740992.0",
        "9007199254740993.0", "9007199254740993e-5", "1234567890123456789.0", "12345678901234567890.0",
        "0.000000000000000000000000001", "1.7976931348623157e308", "2.2250738585072014e-308", "4.9e-324",
        "1e0", "1E+0", "1e-0", "123.456e-7", "0.30000000000000004", "1.", "1.e5", "1.5e", "1e+", "1e1000",
        "1e-1000", "00000000000000000001.5", "1e00000000000000000000022", "-9.999999999999999e22",
    };
    u64 seed = 12345;
    auto next = [&seed] {
        seed = seed * 6364136223846793005ull + 1442695040888963407ull;
        return seed >> 33;
    };
    for (int i = 0; i < 20000; ++i) {
        std::string text = next() % 2 ? "-" : "";
        u64 const integer_digits = 1 + next() % 12;
        for (u64 d = 0; d < integer_digits; ++d)
            text += char('0' + next() % 10);
        if (next() % 4) {
            text += '.';
            u64 const fraction_digits = 1 + next() % 12;
            for (u64 d = 0; d < fraction_digits; ++d)
                text += char('0' + next() % 10);
        }
        if (next() % 3 == 0) text.append("e").append(std::to_string((int)(next() % 61) - 30));
        if (text.find_first_of(".e") == std::string::npos) text += ".0";
        texts.push_back(text);
    }
    for (auto const& text : texts) {
        SCOPED_TRACE(text);
        auto const expected = StringToDouble(View(text));
        f64 read = 0;
        auto const outcome = JSON::Parse(View("[" + text + "]"), [&read](DynamicArray<JSON::EventHandler>&, const JSON::Event& event) {
            if (event.type == EventType::Double) read = event.value.as_double;
            return true;
        });
        if (expected.HasError()) {
            ASSERT_TRUE(outcome.HasError());
            EXPECT_TRUE(outcome.Error() == expected.Error());
        } else if (expected.Value().num_chars_read != text.size()) {
            ExpectJsonError(outcome, "The number is not in a correct format.");
        } else {
            ASSERT_FALSE(outcome.HasError());
            EXPECT_EQ(std::memcmp(&read, &expected.Value().value, sizeof(f64)), 0) << read << " " << expected.Value().value;
        }
    }
}

TEST(JsonReader, StringEscapes) {
    CheckDocuments({
        {"[\"caf\\u00e9\"]", {"started", "String \"caf\xC3\xA9\"", "ended"}},
        {"[\"\\ud83d\\ude00\"]", {"started", "String \"\xED\xA0\xBD\xED\xB8\x80\"", "ended"}},
        {"[\"\\u0041\\u00FF\\u07ff\\u0800\\uFFFF\"]",
         {"started", "String \"A\xC3\xBF\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF\"", "ended"}},
        {"[\"\\\"\\\\\\/\\b\\f\\n\\r\\t\"]", {"started", "String \"\"\\/\b\f\n\r\t\"", "ended"}},
        {"[\"a\\u0000b\"]", {"started", std::string("String \"a\0b\"", 12), "ended"}},
        {"{\"k\\\"ey\":\"v\\\\\"}", {"started", "k\"ey: String \"v\\\"", "ended"}},
        // Bytes other than escapes pass through unchecked: control characters and text that is not UTF-8.
        {"[\"\x01\t\x7F\xFF\xC3\"]", {"started", "String \"\x01\t\x7F\xFF\xC3\"", "ended"}},
        {"[\"\"]", {"started", "String \"\"", "ended"}},
    });
}

TEST(JsonReader, StringErrors) {
    CheckErrors({
        {"[\"\\x\"]", "Invalid escape characters."},
        {"[\"\\u12\"]", "Invalid escape characters."},
        {"[\"\\u12g4\"]", "Invalid escape characters."},
        {"[\"\\U0041\"]", "Invalid escape characters."},
        {"[\"abc", "Expected quote at end of string."},
        {"[\"abc\\\"]", "Expected quote at end of string."},
        {"[\"abc\\", "Expected quote at end of string."},
        {"[\"" + std::string(40, 'x'), "Expected quote at end of string."},
        // The closing quote may be the last byte; then the array is what is unfinished.
        {"[\"abc\"", "Unexpected end of file."},
    });
}

TEST(JsonReader, StructureErrors) {
    CheckErrors({
        {"\"abc\"", "Unexpected string."},
        {"1", "Unexpected value."},
        {"true", "Unexpected value."},
        {"]", "Unexpected close bracket."},
        {"}", "Unexpected close brace."},
        {":", "Unexpected colon."},
        {",", "Unexpected comma."},
        {"{", "Unexpected end of file."},
        {"[[1]", "Unexpected end of file."},
        {"{\"a\":", "Unexpected end of file."},
        {"[1}", "Unexpected close brace."},
        {"{\"a\":1]", "Unexpected close bracket."},
        {"{\"a\"}", "Unexpected close brace."},
        {"{\"a\":}", "Unexpected close brace."},
        {"{\"a\" 1}", "Unexpected value."},
        {"{\"a\":1 \"b\":2}", "Unexpected string."},
        {"[1 2]", "Unexpected value."},
        {"[\"a\" \"b\"]", "Unexpected string."},
        {"{1:2}", "Unexpected value."},
        {"{:1}", "Unexpected colon."},
        {"[1:2]", "Unexpected colon."},
        {"{\"a\"::1}", "Unexpected colon."},
        {"{{}}", "Unexpected open brace."},
        {"{[]}", "Unexpected open bracket."},
        {"[1[]]", "Unexpected open bracket."},
        {"{\"a\":1{}}", "Unexpected open brace."},
        {"[True]", "Unknown alphanumeric value."},
        {"[nul]", "Unknown alphanumeric value."},
        {"[nulls]", "Unknown alphanumeric value."},
        {"[true_1]", "Unknown alphanumeric value."},
        {"[_]", "Unexpected character."},
        {"[\x01]", "Unexpected character."},
        {"[']", "Unexpected character."},
    });
}

TEST(JsonReader, TrailingCommasAsASetting) {
    CheckErrors({
        {"[1,]", "Trailing commas are not allowed."},
        {"{\"a\":1,}", "Trailing commas are not allowed."},
        {"[[],]", "Trailing commas are not allowed."},
        {"[,]", "Unexpected comma."},
        {"{,}", "Unexpected comma."},
        {"[1,,]", "Unexpected comma."},
        {"[,]", "Unexpected comma.", HVErrorType::JsonError, k_trailing_commas},
        {"{,}", "Unexpected comma.", HVErrorType::JsonError, k_trailing_commas},
        {"[1,,]", "Unexpected comma.", HVErrorType::JsonError, k_trailing_commas},
    });
    CheckDocuments({
        {"[1,]", {"started", "Int 1", "ended"}, k_trailing_commas},
        {"{\"a\":1, }", {"started", "a: Int 1", "ended"}, k_trailing_commas},
        {"[[1,],{\"b\":[],},]", {"started", "[", "Int 1", "]", "{", "b: [", "]", "}", "ended"}, k_trailing_commas},
    });
}

// A line comment needs the line break after it; a comment is not a token for the trailing-comma rule.
TEST(JsonReader, CommentsAsASetting) {
    CheckErrors({
        {"{}//c", "No end of comment.", HVErrorType::JsonError, k_comments},
        {"{}/*", "No end of comment.", HVErrorType::JsonError, k_comments},
        {"{}/* x *", "No end of comment.", HVErrorType::JsonError, k_comments},
        {"{}/*/", "No end of comment.", HVErrorType::JsonError, k_comments},
        {"{}/", "No end of comment.", HVErrorType::JsonError, k_comments},
        {"{}/x", "No end of comment.", HVErrorType::JsonError, k_comments},
        {"/x{}", "Unexpected character.", HVErrorType::JsonError, k_comments},
        {"[1,/*c*/]", "Trailing commas are not allowed.", HVErrorType::JsonError, k_comments},
        {"//c\n{}", "Unexpected character."},
        {"{}/* c */", "Unexpected character."},
        {"{}/", "Unexpected character."},
    });
    CheckDocuments({
        {"{}//c\n", {"started", "ended"}, k_comments},
        {"{}//c\r", {"started", "ended"}, k_comments},
        {"/* c */{}", {"started", "ended"}, k_comments},
        {"/**/{}", {"started", "ended"}, k_comments},
        {"{\"a\"/* x */:/* y */1 // z\n}", {"started", "a: Int 1", "ended"}, k_comments},
        {"[1,//c\n2/* ** */]", {"started", "Int 1", "Int 2", "ended"}, k_comments},
    });
}

// Whitespace and comments may follow the document; a second container may not, as nothing would receive it.
TEST(JsonReader, TextAfterTheDocument) {
    CheckDocuments({
        {"{} \n\t", {"started", "ended"}},
        {"[1]/* end */\n", {"started", "Int 1", "ended"}, k_comments},
    });
    CheckErrors({
        {"{}{}", "Unexpected open brace."},
        {"[1] [2]", "Unexpected open bracket."},
        {"{} 1", "Unexpected value."},
        {"{}\"x\"", "Unexpected string."},
        {"{},", "Unexpected comma."},
        {"{}}", "Unexpected close brace."},
        {"[]]", "Unexpected close bracket."},
        {"{}x", "Unknown alphanumeric value."},
    });
}

TEST(JsonReader, ErrorsAreConstantTextsOfTheReader) {
    EventLog log;
    auto const first = JSON::Parse("[,]"_s, Recorder(log));
    auto const second = JSON::Parse("{,}"_s, Recorder(log));
    ASSERT_TRUE(first.HasError());
    ASSERT_TRUE(second.HasError());
    EXPECT_EQ(first.Error().type, &hv_error_category);
    // The same place in the reader raises the same comma error: one constant text, not a fresh one per call.
    EXPECT_EQ(first.Error().context, second.Error().context);
}

// Views of texts without escapes point into the input; decoded texts live in scratch memory until the
// caller's scope ends. Both may be held from one event to a later one.
TEST(JsonReader, TextViewsLastForTheWholeReading) {
    std::string const text = "{\"plain\":\"abc\",\"esc\\naped\":\"x\\ty\",\"more\":[\"" + std::string(5000, 'z') + "\\\"\"]}";
    ScratchScope scratch;
    std::vector<String> held;
    std::vector<std::string> copies;
    auto const outcome = JSON::Parse(View(text), [&](DynamicArray<JSON::EventHandler>&, const JSON::Event& event) {
        if (event.key.size) {
            held.push_back(event.key);
            copies.push_back(ToStd(event.key));
        }
        if (event.type == EventType::String) {
            held.push_back(event.value.as_string);
            copies.push_back(ToStd(event.value.as_string));
        }
        return true;
    });
    ASSERT_FALSE(outcome.HasError());
    ASSERT_EQ(held.size(), copies.size());
    for (u64 i = 0; i < held.size(); ++i)
        EXPECT_EQ(ToStd(held[i]), copies[i]);
    EXPECT_TRUE(held[0].data >= text.data() && held[0].data < text.data() + text.size());
    EXPECT_EQ(copies[2], "esc\naped");
    EXPECT_EQ(copies.back(), std::string(5000, 'z') + "\"");
}

namespace {

// Counts the handler functions alive, so that a test can see each one released.
struct LiveCount {
    int alive = 0;
    int made = 0;
};

struct Token {
    LiveCount* count;
    explicit Token(LiveCount* c) : count(c) { ++count->alive, ++count->made; }
    Token(Token&& other) : count(other.count) { ++count->alive; }
    Token(const Token& other) : count(other.count) { ++count->alive; }
    ~Token() { --count->alive; }
};

// Pushes a handler for every nested container; each records into `log` with its depth as the prefix.
JSON::HandlerFunction PushingHandler(EventLog* log, LiveCount* count, int level) {
    return [log, token = Token(count), level](DynamicArray<JSON::EventHandler>& stack, const JSON::Event& event) {
        log->push_back(std::to_string(level) + " " + Describe(event));
        if (event.type == EventType::ObjectStart || event.type == EventType::ArrayStart)
            JSON::PushHandlerIfMatching(stack, event, event.type, event.key, PushingHandler(log, token.count, level + 1));
        return true;
    };
}

} // namespace

TEST(JsonReader, AnErrorReleasesEveryHandlerWithoutAnotherEvent) {
    LiveCount count;
    EventLog log;
    auto const outcome = JSON::Parse("[1, {\"a\": [true, x]}]"_s, PushingHandler(&log, &count, 0));
    ExpectJsonError(outcome, "Unknown alphanumeric value.");
    EXPECT_EQ(count.alive, 0);
    EXPECT_EQ(log, (EventLog {"0 started", "0 Int 1", "0 {", "1 started", "1 a: [", "2 started", "2 Bool true"}));
}

// Deep documents outgrow the reader's inline buffer; the stacks move to scratch memory and keep working.
TEST(JsonReader, DeepNestingBeyondTheInlineStacks) {
    for (int depth : {9, 10, 11, 19, 20, 21, 200, 5000}) {
        SCOPED_TRACE(depth);
        std::string text;
        for (int i = 0; i < depth; ++i)
            text += i % 2 ? "{\"k\":" : "[";
        text += "7";
        for (int i = depth; i-- > 0;)
            text += i % 2 ? "}" : "]";

        ScratchScope scratch;
        {
            LiveCount count;
            EventLog log;
            auto const outcome = JSON::Parse(View(text), PushingHandler(&log, &count, 0));
            ASSERT_FALSE(outcome.HasError()) << outcome.Error().context;
            EXPECT_EQ(count.alive, 0);
            EXPECT_EQ(count.made, depth);
            // Each handler sees started, its one element (the next container's start, or the number for the
            // innermost) and ended; each parent then sees its child's end.
            ASSERT_EQ(log.size(), (u64)(4 * depth - 1));
            EXPECT_EQ(log[(u64)(2 * depth - 1)], std::to_string(depth - 1) + (depth % 2 == 0 ? " k: Int 7" : " Int 7"));
            EXPECT_EQ(log.back(), "0 ended");
        }
        {
            // Without pushed handlers only the nesting stack grows.
            EventLog log;
            auto const outcome = JSON::Parse(View(text), Recorder(log));
            ASSERT_FALSE(outcome.HasError());
            EXPECT_EQ(log.size(), (u64)(2 * depth + 1));
        }
        {
            // An error deep down still releases every pushed handler.
            LiveCount count;
            EventLog log;
            std::string const cut = text.substr(0, text.size() - (u64)depth / 2);
            ExpectJsonError(JSON::Parse(View(cut), PushingHandler(&log, &count, 0)), "Unexpected end of file.");
            EXPECT_EQ(count.alive, 0);
        }
    }
}

// Every byte scanner in this build gives the same answer as a plain reading of the rule.
TEST(JsonReader, ByteScannersAgree) {
    auto scanners = JSON::detail::AllByteScanners();
    ASSERT_GE(scanners.size, 1u);
    EXPECT_EQ(std::string(scanners[scanners.size - 1].name), "portable");

    const char whitespace[] = {' ', '\t', '\n', '\r'};
    // Bytes that end a whitespace run, including ones close to whitespace and ones with the top bit set.
    const char stoppers[] = {'x', '\v', '\f', '\0', '"', '\\', (char)0xA0, (char)0x89, (char)0x8D};
    for (auto const& scanner : scanners) {
        SCOPED_TRACE(scanner.name);
        for (u64 length = 0; length <= 50; ++length) {
            std::string run;
            for (u64 i = 0; i < length; ++i)
                run += whitespace[(i * 7 + length) % 4];
            EXPECT_EQ(scanner.skip_whitespace(run.data(), run.data() + run.size()), run.data() + run.size());
            for (u64 at = 0; at < length; ++at) {
                for (char const stopper : stoppers) {
                    std::string text = run;
                    text[at] = stopper;
                    EXPECT_EQ(scanner.skip_whitespace(text.data(), text.data() + text.size()), text.data() + at)
                        << "length " << length << " at " << at << " byte " << (int)(u8)stopper;
                }
            }

            std::string plain;
            for (u64 i = 0; i < length; ++i)
                plain += "ab'/\x01\x7F\xA2\xDC"[(i * 5 + length) % 8];
            EXPECT_EQ(scanner.find_quote_or_backslash(plain.data(), plain.data() + plain.size()), plain.data() + plain.size());
            for (u64 at = 0; at < length; ++at) {
                for (char const wanted : {'"', '\\'}) {
                    std::string text = plain;
                    text[at] = wanted;
                    if (at + 1 < length) text[length - 1] = wanted == '"' ? '\\' : '"';
                    EXPECT_EQ(scanner.find_quote_or_backslash(text.data(), text.data() + text.size()), text.data() + at)
                        << "length " << length << " at " << at;
                }
            }
        }
        // The end given is respected even when a match lies just past it.
        std::string const text = std::string(20, ' ') + "x\"";
        EXPECT_EQ(scanner.skip_whitespace(text.data(), text.data() + 17), text.data() + 17);
        EXPECT_EQ(scanner.find_quote_or_backslash(text.data(), text.data() + 21), text.data() + 21);
    }
}

// Each reading keeps its state to itself and uses only its own thread's scratch memory.
TEST(JsonReader, ReadsOnSeveralThreadsAtOnce) {
    std::string const text = "{\"name\":\"caf\\u00e9\",\"list\":[1,2,3,{\"deep\":[[[[[[[[[[[[\"x\"]]]]]]]]]]]]}]}";
    EventLog expected;
    ASSERT_FALSE(JSON::Parse(View(text), Recorder(expected)).HasError());
    std::atomic<int> mismatches {0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 300; ++i) {
                ScratchScope scratch;
                EventLog log;
                if (JSON::Parse(View(text), Recorder(log)).HasError() || log != expected) ++mismatches;
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(mismatches.load(), 0);
}
