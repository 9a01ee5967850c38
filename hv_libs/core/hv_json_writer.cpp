// The JSON writer: separators, indentation and escaping for each key, value and bracket.
#include "hv_libs/core/hv_json_writer.h"

#include <cstring>

namespace HV::JSON {

namespace {

// Grows `out` by `count` bytes and returns where they go.
char* Extend(DynamicString& out, u64 count) {
    u64 const at = out.size;
    out.Resize(at + count);
    return out.data + at;
}

void Put(DynamicString& out, char c) { *Extend(out, 1) = c; }

// Writes `indent` tabs at `p` from a constant run of eight, and returns the end.
char* PutTabs(char* p, s32 indent) {
    constexpr char k_tabs[8] = {'\t', '\t', '\t', '\t', '\t', '\t', '\t', '\t'};
    for (s32 left = indent; left > 0; left -= 8) {
        u64 const count = left < 8 ? (u64)left : 8;
        std::memcpy(p, k_tabs, count);
        p += count;
    }
    return p;
}

// An optional comma, then in pretty form a line break and the indentation, in one append.
void Break(WriteContext& context, bool comma, bool line_break, bool indent) {
    s32 const tabs = context.pretty && indent && context.indent > 0 ? context.indent : 0;
    bool const new_line = context.pretty && line_break;
    u64 const count = (u64)comma + (u64)new_line + (u64)tabs;
    if (count == 0) return;
    char* p = Extend(context.out, count);
    if (comma) *p++ = ',';
    if (new_line) *p++ = '\n';
    PutTabs(p, tabs);
}

// Before an element that does not follow a key.
void ElementSeparator(WriteContext& context) {
    Break(context, context.state != WriteContext::k_container_opened, true, true);
}

// For each byte, 0 when it is written as it is, else the letter after the backslash ('u' for \u00XX).
struct EscapeTable {
    char of[256] {};
};

constexpr EscapeTable MakeEscapeTable() {
    EscapeTable table;
    for (int c = 0; c < 0x20; ++c)
        table.of[c] = 'u';
    table.of[(u8)'\b'] = 'b';
    table.of[(u8)'\f'] = 'f';
    table.of[(u8)'\n'] = 'n';
    table.of[(u8)'\r'] = 'r';
    table.of[(u8)'\t'] = 't';
    table.of[(u8)'"'] = '"';
    table.of[(u8)'\\'] = '\\';
    return table;
}

constexpr EscapeTable k_escapes = MakeEscapeTable();

// The rest of a text from its first byte that needs an escape.
void PutEscaped(DynamicString& out, String text) {
    u64 run_start = 0;
    for (u64 i = 0; i < text.size; ++i) {
        char const escape = k_escapes.of[(u8)text.data[i]];
        if (!escape) continue;
        out.AppendSpan(text.SubSpan(run_start, i - run_start));
        run_start = i + 1;
        if (escape == 'u') {
            constexpr char k_hex[] = "0123456789abcdef";
            u8 const byte = (u8)text.data[i];
            char* p = Extend(out, 6);
            std::memcpy(p, "\\u00", 4);
            p[4] = k_hex[byte >> 4];
            p[5] = k_hex[byte & 15];
        } else {
            char* p = Extend(out, 2);
            p[0] = '\\';
            p[1] = escape;
        }
    }
    out.AppendSpan(text.SubSpan(run_start));
}

// Most texts need no escape at all: they go in with one append.
void PutQuoted(DynamicString& out, String text) {
    u64 plain = 0;
    while (plain < text.size && !k_escapes.of[(u8)text.data[plain]])
        ++plain;
    char* p = Extend(out, plain + 2);
    *p = '"';
    // An empty text may have no buffer at all.
    if (plain) std::memcpy(p + 1, text.data, plain);
    if (plain == text.size) {
        p[plain + 1] = '"';
        return;
    }
    out.size -= 1;
    PutEscaped(out, text.SubSpan(plain));
    Put(out, '"');
}

void Begin(WriteContext& context, char bracket) {
    s32 const state = context.state;
    bool const after_element = state == WriteContext::k_container_closed || state == WriteContext::k_value_written;
    bool const after_key = state == WriteContext::k_key_written;
    Break(context, after_element, after_element || state == WriteContext::k_container_opened, !after_key);
    Put(context.out, bracket);
    ++context.indent;
    context.state = WriteContext::k_container_opened;
}

// An empty container closes on the same line as it opened.
void End(WriteContext& context, char bracket) {
    bool const empty = context.state == WriteContext::k_container_opened;
    --context.indent;
    Break(context, false, !empty, !empty);
    Put(context.out, bracket);
    context.state = WriteContext::k_container_closed;
}

void BeforeValue(WriteContext& context) {
    if (context.state != WriteContext::k_key_written) ElementSeparator(context);
}

// The texts of printf's "%d" and "%u", written here two digits at a time: no pattern to interpret, and no
// negation of the smallest value in its own width.
struct DigitPairs {
    char of[200] {};
};

constexpr DigitPairs MakeDigitPairs() {
    DigitPairs pairs;
    for (int i = 0; i < 100; ++i) {
        pairs.of[2 * i] = char('0' + i / 10);
        pairs.of[2 * i + 1] = char('0' + i % 10);
    }
    return pairs;
}

constexpr DigitPairs k_digit_pairs = MakeDigitPairs();

void AppendDecimal(DynamicString& out, u64 magnitude, bool negative) {
    char buffer[24];
    char* const end = buffer + sizeof(buffer);
    char* start = end;
    while (magnitude >= 100) {
        u64 const pair = magnitude % 100;
        magnitude /= 100;
        start -= 2;
        std::memcpy(start, k_digit_pairs.of + 2 * pair, 2);
    }
    if (magnitude >= 10) {
        start -= 2;
        std::memcpy(start, k_digit_pairs.of + 2 * magnitude, 2);
    } else {
        *--start = char('0' + magnitude);
    }
    if (negative) *--start = '-';
    u64 const length = (u64)(end - start);
    std::memcpy(Extend(out, length), start, length);
}

} // namespace

void BeginObject(WriteContext& context) { Begin(context, '{'); }
void EndObject(WriteContext& context) { End(context, '}'); }
void BeginArray(WriteContext& context) { Begin(context, '['); }
void EndArray(WriteContext& context) { End(context, ']'); }

void AddKey(WriteContext& context, String key) {
    Break(context, context.state != WriteContext::k_container_opened, true, true);
    PutQuoted(context.out, key);
    Put(context.out, ':');
    if (context.pretty) Put(context.out, ' ');
    context.state = WriteContext::k_key_written;
}

void AddValue(WriteContext& context, String value) {
    BeforeValue(context);
    PutQuoted(context.out, value);
    context.state = WriteContext::k_value_written;
}

void AddValue(WriteContext& context, bool value) {
    BeforeValue(context);
    context.out.AppendSpan(value ? "true"_s : "false"_s);
    context.state = WriteContext::k_value_written;
}

void AddValue(WriteContext& context, s32 value) {
    BeforeValue(context);
    AppendDecimal(context.out, value < 0 ? 0u - (u32)value : (u32)value, value < 0);
    context.state = WriteContext::k_value_written;
}

void AddValue(WriteContext& context, u32 value) {
    BeforeValue(context);
    AppendDecimal(context.out, value, false);
    context.state = WriteContext::k_value_written;
}

void AddValue(WriteContext& context, u64 value) {
    BeforeValue(context);
    AppendDecimal(context.out, value, false);
    context.state = WriteContext::k_value_written;
}

void AddValue(WriteContext& context, Span<const DynamicString> strings) {
    BeginArray(context);
    for (auto const& text : strings)
        AddValue(context, text.Items());
    EndArray(context);
}

} // namespace HV::JSON
