// Tests of the JSON writer: the compact and pretty forms byte for byte, escaping that the reader reads back
// unchanged, the number and bool forms, string arrays and deep indentation.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hv_libs/core/hv_json_reader.h"
#include "hv_libs/core/hv_json_writer.h"
#include "tests/core/json_test_events.h"
#include "tests/support/test_helpers.h"

using namespace HV;
using namespace HV::test;
using JSON::WriteContext;

namespace {

// Borrows the std::string's bytes without copying, so the std::string must outlive the String this
// returns.
String View(const std::string& text) { return {text.data(), text.size()}; }

// Copies the buffer's bytes into a std::string, so that EXPECT_EQ can compare them with literals
// and print them when they differ.
std::string Text(const DynamicString& out) { return ToStd(out.Items()); }

// The events the reader gives for `text`, as the bottom handler sees them.
EventLog ReadBack(String text) {
    EventLog log;
    // Recorder returns true for each event, so parsing goes on to the end and the log holds every
    // event, each with its key prefix.
    auto const outcome = JSON::Parse(text, Recorder(log));
    // A parse error fails the calling test, but the log is still returned, so the caller's
    // comparison shows the events read before the error; the context may be null, hence the empty
    // fallback.
    EXPECT_FALSE(outcome.HasError()) << (outcome.Error().context ? outcome.Error().context : "");
    return log;
}

} // namespace

// The compact form has no whitespace at all: each key is followed directly by ':' and each member
// after the first by ','.
TEST(JsonWriter, CompactExample) {
    DynamicString out;
    WriteContext context {out};
    JSON::BeginObject(context);
    JSON::AddKeyValue(context, "name"_s, "x"_s);
    // AddKey followed by AddValue writes the same text as AddKeyValue; the comma before "count"
    // shows that the pair is counted as the object's second member.
    JSON::AddKey(context, "count"_s);
    JSON::AddValue(context, (u32)12345);
    JSON::EndObject(context);
    EXPECT_EQ(Text(out), "{\"name\":\"x\",\"count\":12345}");
    // Each Begin was matched by an End, so the depth counter is back at zero.
    EXPECT_EQ(context.indent, 0);
}

TEST(JsonWriter, PrettyExample) {
    DynamicString out;
    // The pretty form puts each member on its own line, indented one tab per depth, with a space
    // after ':' and no newline after the closing brace.
    WriteContext context {.out = out, .pretty = true};
    DynamicString const strings[] = {DynamicString("x"_s), DynamicString("y"_s)};
    JSON::BeginObject(context);
    JSON::AddKeyValue(context, "a"_s, true);
    JSON::AddKey(context, "b"_s);
    JSON::BeginArray(context);
    for (auto const& s : strings)
        JSON::AddValue(context, s.Items());
    JSON::EndArray(context);
    JSON::AddKey(context, "c"_s);
    JSON::BeginObject(context);
    // An empty object stays on one line as {} even in the pretty form, with no inner newline.
    JSON::EndObject(context);
    JSON::EndObject(context);
    EXPECT_EQ(Text(out), "{\n"
                         "\t\"a\": true,\n"
                         "\t\"b\": [\n"
                         "\t\t\"x\",\n"
                         "\t\t\"y\"\n"
                         "\t],\n"
                         "\t\"c\": {}\n"
                         "}");
}

// Arrays of containers, empty containers and string arrays, in both forms.
TEST(JsonWriter, ContainersInBothForms) {
    // One writing sequence with the exact text expected in each form.
    struct Case {
        const char* name;
        void (*write)(WriteContext&);
        std::string compact;
        std::string pretty;
    };
    // Static so that the captureless lambdas below can name it; a lambda that captured it could
    // not convert to the plain function pointer in Case. The quoted second name tests escaping
    // inside string arrays.
    static DynamicString const libraries[] = {DynamicString("Strings"_s), DynamicString("Brass \"B\""_s)};
    Case const cases[] = {
        {"empty object", [](WriteContext& c) { JSON::BeginObject(c), JSON::EndObject(c); }, "{}", "{}"},
        {"empty array", [](WriteContext& c) { JSON::BeginArray(c), JSON::EndArray(c); }, "[]", "[]"},
        {"array of containers",
         [](WriteContext& c) {
             JSON::BeginArray(c);
             JSON::BeginObject(c);
             JSON::EndObject(c);
             JSON::BeginArray(c);
             JSON::AddValue(c, (s32)-1);
             JSON::EndArray(c);
             JSON::AddValue(c, false);
             JSON::BeginObject(c);
             JSON::AddKeyValue(c, "k"_s, (u32)1);
             JSON::EndObject(c);
             JSON::EndArray(c);
         },
         "[{},[-1],false,{\"k\":1}]", "[\n\t{},\n\t[\n\t\t-1\n\t],\n\tfalse,\n\t{\n\t\t\"k\": 1\n\t}\n]"},
        {"string arrays",
         [](WriteContext& c) {
             JSON::BeginObject(c);
             JSON::AddKeyValue(c, "libraries"_s, Span<const DynamicString> {libraries});
             // An empty span still writes its brackets, "[]" in both forms.
             JSON::AddKeyValue(c, "none"_s, Span<const DynamicString> {});
             JSON::AddKey(c, "nested"_s);
             JSON::BeginArray(c);
             JSON::AddValue(c, Span<const DynamicString> {libraries});
             // A span built from the array and a count of 1 writes only the first string.
             JSON::AddValue(c, Span<const DynamicString> {libraries, 1});
             JSON::EndArray(c);
             JSON::EndObject(c);
         },
         "{\"libraries\":[\"Strings\",\"Brass \\\"B\\\"\"],\"none\":[],\"nested\":[[\"Strings\",\"Brass \\\"B\\\"\"],[\"Strings\"]]}",
         "{\n\t\"libraries\": [\n\t\t\"Strings\",\n\t\t\"Brass \\\"B\\\"\"\n\t],\n\t\"none\": [],\n\t\"nested\": [\n\t\t[\n"
         "\t\t\t\"Strings\",\n\t\t\t\"Brass \\\"B\\\"\"\n\t\t],\n\t\t[\n\t\t\t\"Strings\"\n\t\t]\n\t]\n}"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case is written twice, once compact and once pretty, into a fresh buffer each time.
        for (bool const pretty : {false, true}) {
            DynamicString out;
            WriteContext context {.out = out, .pretty = pretty};
            c.write(context);
            // The pretty text differs from the compact one only in whitespace, so the read-back
            // below must give identical events for both.
            EXPECT_EQ(Text(out), pretty ? c.pretty : c.compact);
            EXPECT_EQ(context.indent, 0);
            // Both forms read back to the same events.
            EXPECT_EQ(ReadBack(out.Items()), ReadBack(View(c.compact)));
        }
    }
}

TEST(JsonWriter, ScalarForms) {
    struct Case {
        void (*write)(WriteContext&);
        std::string text;
    };
    // Integer boundaries and the powers of ten where the digit count changes are the values a
    // digit conversion is most likely to get wrong. The s32 minimum is spelled -2147483647 - 1
    // because 2147483648 alone does not fit in s32.
    Case const cases[] = {
        {[](WriteContext& c) { JSON::AddValue(c, (s32)-5); }, "-5"},
        {[](WriteContext& c) { JSON::AddValue(c, (s32)0); }, "0"},
        {[](WriteContext& c) { JSON::AddValue(c, (s32)2147483647); }, "2147483647"},
        {[](WriteContext& c) { JSON::AddValue(c, (s32)-2147483647 - 1); }, "-2147483648"},
        {[](WriteContext& c) { JSON::AddValue(c, (u32)4294967295u); }, "4294967295"},
        {[](WriteContext& c) { JSON::AddValue(c, (u32)0); }, "0"},
        {[](WriteContext& c) { JSON::AddValue(c, (u32)9); }, "9"},
        {[](WriteContext& c) { JSON::AddValue(c, (u32)10); }, "10"},
        {[](WriteContext& c) { JSON::AddValue(c, (u32)100); }, "100"},
        {[](WriteContext& c) { JSON::AddValue(c, (u32)1000000007); }, "1000000007"},
        {[](WriteContext& c) { JSON::AddValue(c, (u64)4294967296ull); }, "4294967296"},
        {[](WriteContext& c) { JSON::AddValue(c, (u64)18446744073709551615ull); }, "18446744073709551615"},
        {[](WriteContext& c) { JSON::AddValue(c, (u64)0); }, "0"},
        {[](WriteContext& c) { JSON::AddValue(c, (s32)-10); }, "-10"},
        {[](WriteContext& c) { JSON::AddValue(c, (s32)-909); }, "-909"},
        {[](WriteContext& c) { JSON::AddValue(c, true); }, "true"},
        {[](WriteContext& c) { JSON::AddValue(c, false); }, "false"},
        {[](WriteContext& c) { JSON::AddValue(c, ""_s); }, "\"\""},
        {[](WriteContext& c) { JSON::AddValue(c, String {}); }, "\"\""},
        {[](WriteContext& c) { JSON::BeginObject(c), JSON::AddKeyValue(c, String {}, String {}), JSON::EndObject(c); }, "{\"\":\"\"}"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.text);
        DynamicString out;
        WriteContext context {out};
        // Each scalar is written inside an array so that the text is a container, and the expected
        // text is "[" + value + "]".
        JSON::BeginArray(context);
        c.write(context);
        JSON::EndArray(context);
        EXPECT_EQ(Text(out), "[" + c.text + "]");
    }
}

TEST(JsonWriter, EscapesAndReadsBackUnchanged) {
    struct Case {
        std::string text;
        std::string written;
    };
    // All 256 byte values in one string, so that every control byte, the quote, the backslash and
    // every byte at 0x80 and above pass through escaping. Its written form is left empty, so only
    // the read-back is checked.
    std::string every_byte;
    for (int b = 0; b < 256; ++b)
        every_byte += (char)b;
    std::vector<Case> const cases = {
        {"plain", "\"plain\""},
        {"say \"hi\"", "\"say \\\"hi\\\"\""},
        {"C:\\Program Files\\Halvorn\\", "\"C:\\\\Program Files\\\\Halvorn\\\\\""},
        {"\b\f\n\r\t", "\"\\b\\f\\n\\r\\t\""},
        {std::string("\0\x01\x1f", 3), "\"\\u0000\\u0001\\u001f\""},
        {"\x7f/caf\xC3\xA9 \xF0\x9F\x8E\xB5", "\"\x7f/caf\xC3\xA9 \xF0\x9F\x8E\xB5\""},
        {"\xFF\xC3", "\"\xFF\xC3\""},
        {every_byte, ""},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.written);
        for (bool const pretty : {false, true}) {
            DynamicString out;
            WriteContext context {.out = out, .pretty = pretty};
            JSON::BeginObject(context);
            JSON::AddKeyValue(context, View(c.text), View(c.text));
            JSON::EndObject(context);
            // Only the compact text is compared byte for byte: the pretty text adds whitespace,
            // and the every-byte case has no expected text.
            if (!c.written.empty() && !pretty) {
                EXPECT_EQ(Text(out), "{" + c.written + ":" + c.written + "}");
            }

            std::vector<std::string> keys;
            std::vector<std::string> values;
            ScratchScope scratch;
            // Only String events are kept. The single member gives exactly one of them, and its
            // key arrives on that same event.
            auto const outcome = JSON::Parse(out.Items(), [&](DynamicArray<JSON::EventHandler>&, const JSON::Event& event) {
                if (event.type == JSON::EventType::String) {
                    keys.push_back(ToStd(event.key));
                    values.push_back(ToStd(event.value.as_string));
                }
                return true;
            });
            ASSERT_FALSE(outcome.HasError());
            // Exactly one String event shows that the written key was read back as a key and not
            // as a second value.
            ASSERT_EQ(values.size(), 1u);
            EXPECT_EQ(keys[0], c.text);
            EXPECT_EQ(values[0], c.text);
        }
    }
}

// Tabs go in copies of at most eight, so depths around multiples of eight are the ones that could go wrong.
TEST(JsonWriter, IndentationAtEveryDepth) {
    for (int depth : {1, 7, 8, 9, 16, 17, 30}) {
        SCOPED_TRACE(depth);
        DynamicString out;
        WriteContext context {.out = out, .pretty = true};
        // depth nested arrays around one integer, so the pretty text has depth opening lines, one
        // value line and depth closing lines.
        for (int i = 0; i < depth; ++i)
            JSON::BeginArray(context);
        JSON::AddValue(context, (s32)depth);
        for (int i = 0; i < depth; ++i)
            JSON::EndArray(context);

        std::vector<std::string> lines;
        std::string const text = Text(out);
        // Splits on '\n' and keeps the last piece, which has no line end because the writer adds
        // none after the final bracket.
        for (u64 start = 0;;) {
            u64 const end = text.find('\n', start);
            lines.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
            if (end == std::string::npos) break;
            start = end + 1;
        }
        // 2 * depth + 1 lines; for depth 2 these are "[", "\t[", "\t\t2", "\t]" and "]".
        ASSERT_EQ(lines.size(), (u64)(2 * depth + 1));
        for (int i = 0; i < depth; ++i) {
            EXPECT_EQ(lines[(u64)i], std::string((u64)i, '\t') + "[");
            EXPECT_EQ(lines[(u64)(2 * depth - i)], std::string((u64)i, '\t') + "]");
        }
        EXPECT_EQ(lines[(u64)depth], std::string((u64)depth, '\t') + std::to_string(depth));
    }
}

// Writing appends to what the buffer holds and takes memory only from the buffer's allocator.
TEST(JsonWriter, AppendsThroughTheBuffersAllocator) {
    CountingAllocator allocator;
    {
        // The buffer starts with text and uses this allocator; the JSON must be appended after
        // "prefix ", not written over it.
        DynamicString out("prefix "_s, allocator);
        WriteContext context {out};
        JSON::BeginObject(context);
        JSON::AddKeyValue(context, "ticket"_s, "ABCD-1234"_s);
        JSON::AddKeyValue(context, "device"_s, "0123456789abcdef"_s);
        JSON::EndObject(context);
        EXPECT_EQ(Text(out), "prefix {\"ticket\":\"ABCD-1234\",\"device\":\"0123456789abcdef\"}");
        // More than one allocation shows that the buffer grew through this allocator as the text
        // was appended.
        EXPECT_GT(allocator.allocate_calls, 1u);
    }
    // Once the buffer is destroyed at the end of the block, every block taken from the allocator
    // has been given back.
    EXPECT_EQ(allocator.live_blocks, 0);
}
