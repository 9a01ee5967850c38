// Fuzzes the JSON writer and reader together: a document built from fuzzed containers, keys, texts and
// numbers, written compact or pretty, reads back to exactly the values that were written.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "hv_libs/core/hv_json_reader.h"
#include "hv_libs/core/hv_json_writer.h"

namespace {

using HV::JSON::EventType;

void Check(bool condition) {
    if (!condition) std::abort();
}

// Hands out the input one byte at a time. Past the end, Byte returns 0 and Empty is true, so any
// input, even an empty one, still builds a finite document.
class FuzzInput {
  public:
    FuzzInput(const unsigned char* data, size_t size) : m_data(data), m_size(size) {}
    bool Empty() const { return m_position >= m_size; }
    unsigned Byte() { return m_position < m_size ? m_data[m_position++] : 0; }
    // Joins four bytes, the first one most significant. Bytes 12 34 56 78 give 0x12345678, and
    // missing bytes shift in as zeros.
    HV::u32 Word() {
        HV::u32 value = 0;
        for (int i = 0; i < 4; ++i)
            value = value << 8 | Byte();
        return value;
    }
    std::string Text() {
        // Asks for a length of 0 to 23, but the loop stops when the input runs out, so the text
        // can be shorter than that.
        size_t const length = Byte() % 24;
        std::string text;
        for (size_t i = 0; i < length && !Empty(); ++i)
            text += (char)Byte();
        return text;
    }

  private:
    const unsigned char* m_data;
    size_t m_size;
    size_t m_position = 0;
};

// What the reader should report, as the bottom handler sees it.
struct Expected {
    EventType type;
    std::string key {};
    std::string text {};
    HV::s64 number = 0;
    bool flag = false;
};

// Writes each value through the context and, in the same order, appends the events the reader
// should report for it. The two sequences must stay in step for the index-by-index comparison in
// the handler.
struct Builder {
    FuzzInput& input;
    HV::JSON::WriteContext& context;
    std::vector<Expected>& expected;
    std::vector<HV::DynamicString> strings_storage;

    HV::String View(const std::string& text) { return {text.data(), text.size()}; }

    void Value(const std::string& key, int depth) {
        // From depth 40 on, only kinds 0 to 5 can be drawn, so no new container opens and nesting
        // stays bounded. At depth 40, byte 7 gives 7 % 6 = 1, a signed int.
        unsigned const kind = input.Byte() % (depth < 40 ? 8 : 6);
        switch (kind) {
            case 0: {
                std::string const text = input.Text();
                HV::JSON::AddValue(context, View(text));
                expected.push_back({EventType::String, key, text});
                break;
            }
            case 1: {
                // The same word is expected differently by case: 0xFFFFFFFF becomes -1 here and
                // 4294967295 in case 2. Both fit the s64 number.
                HV::s32 const value = (HV::s32)input.Word();
                HV::JSON::AddValue(context, value);
                expected.push_back({EventType::Int, key, {}, value});
                break;
            }
            case 2: {
                HV::u32 const value = input.Word();
                HV::JSON::AddValue(context, value);
                expected.push_back({EventType::Int, key, {}, value});
                break;
            }
            case 3: {
                bool const value = input.Byte() & 1;
                HV::JSON::AddValue(context, value);
                expected.push_back({EventType::Bool, key, {}, 0, value});
                break;
            }
            case 4:
            case 5: {
                // An array of strings as one value.
                std::vector<HV::DynamicString> strings;
                unsigned const count = input.Byte() % 4;
                // The writer emits the whole array in one call, but the reader reports ArrayStart,
                // one String event per element with an empty key, and ArrayEnd. The expected
                // events are recorded in that order.
                expected.push_back({EventType::ArrayStart, key});
                for (unsigned i = 0; i < count; ++i) {
                    std::string const text = input.Text();
                    strings.emplace_back(View(text));
                    expected.push_back({EventType::String, {}, text});
                }
                HV::JSON::AddValue(context, HV::Span<const HV::DynamicString> {strings.data(), strings.size()});
                expected.push_back({EventType::ArrayEnd, {}});
                break;
            }
            case 6: Container(key, true, depth + 1); break;
            default: Container(key, false, depth + 1); break;
        }
    }

    void Container(const std::string& key, bool object, int depth) {
        // Records the start event before the container's members and the end event after them, as
        // the reader will report them. The member count of 0 to 5 can fall short when input ends.
        expected.push_back({object ? EventType::ObjectStart : EventType::ArrayStart, key});
        object ? HV::JSON::BeginObject(context) : HV::JSON::BeginArray(context);
        unsigned const count = input.Byte() % 6;
        for (unsigned i = 0; i < count && !input.Empty(); ++i) {
            std::string member_key;
            if (object) {
                // Only object members get a key from the input. Array members keep an empty key,
                // which is what the reader reports for them.
                member_key = input.Text();
                HV::JSON::AddKey(context, View(member_key));
            }
            Value(member_key, depth);
        }
        object ? HV::JSON::EndObject(context) : HV::JSON::EndArray(context);
        expected.push_back({object ? EventType::ObjectEnd : EventType::ArrayEnd, {}});
    }
};

bool Same(const Expected& expected, const HV::JSON::Event& event) {
    // Compares sizes first and calls memcmp only for non-empty views, so an empty view's pointer
    // is never passed to it.
    auto equal = [](const std::string& a, HV::String b) {
        return a.size() == b.size && (b.size == 0 || std::memcmp(a.data(), b.data, b.size) == 0);
    };
    if (event.type != expected.type || !equal(expected.key, event.key)) return false;
    switch (event.type) {
        case EventType::String: return equal(expected.text, event.value.as_string);
        case EventType::Int: return event.value.as_int == expected.number;
        case EventType::Bool: return event.value.as_bool == expected.flag;
        // Containers and the handling events are matched on type and key alone.
        default: return true;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size) {
    FuzzInput input(data, size);
    // The first two bytes choose pretty output and whether the top container is an object or an
    // array.
    bool const pretty = input.Byte() & 1;
    bool const object = input.Byte() & 1;

    HV::DynamicString out;
    HV::JSON::WriteContext context {.out = out, .pretty = pretty};
    std::vector<Expected> expected;
    Builder builder {input, context, expected, {}};
    builder.Container({}, object, 0);
    // An indent back at zero shows that every Begin was matched by its End.
    Check(context.indent == 0);

    // The bottom handler sees its own container as started and ended.
    expected.front() = {EventType::HandlingStarted, {}};
    expected.back() = {EventType::HandlingEnded, {}};

    HV::ScratchScope scratch;
    size_t index = 0;
    bool all_same = true;
    // This handler pushes nothing, so it receives every event of the document. The bound check
    // comes before indexing, so extra events cannot read past the expected list. A mismatch is
    // recorded rather than stopping the parse.
    auto const outcome = HV::JSON::Parse(out.Items(), [&](HV::DynamicArray<HV::JSON::EventHandler>&, const HV::JSON::Event& event) {
        all_same = all_same && index < expected.size() && Same(expected[index], event);
        ++index;
        return true;
    });
    Check(!outcome.HasError());
    Check(all_same);
    // Catches a reader that reports fewer events than were written.
    Check(index == expected.size());
    return 0;
}
