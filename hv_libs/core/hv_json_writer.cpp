// The JSON writer: separators, indentation and escaping for each key, value and bracket.
#include "hv_libs/core/hv_json_writer.h"

#include <cstring>

#include <stb/stb_sprintf.h>

namespace HV::JSON {

namespace {

// Grows `out` by `count` bytes and returns where they go.
char* Extend(DynamicString& out, u64 count) {
    u64 const at = out.size;
    out.Resize(at + count);
    return out.data + at;
}

void Put(DynamicString& out, char c) { *Extend(out, 1) = c; }

void Indent(WriteContext& context) {
    if (!context.pretty) return;
    constexpr char k_tabs[8] = {'\t', '\t', '\t', '\t', '\t', '\t', '\t', '\t'};
    for (s32 left = context.indent; left > 0; left -= 8) {
        u64 const count = left < 8 ? (u64)left : 8;
        std::memcpy(Extend(context.out, count), k_tabs, count);
    }
}

void LineBreak(WriteContext& context) {
    if (context.pretty) Put(context.out, '\n');
}

// Before an element that does not follow a key.
void ElementSeparator(WriteContext& context) {
    if (context.state != WriteContext::k_container_opened) Put(context.out, ',');
    LineBreak(context);
    Indent(context);
}

// For each byte, 0 when it is written as it is, else the letter after the backslash ('u' for \u00XX).
struct EscapeTable {
    char of[256] {};
};

constexpr EscapeTable MakeEscapeTable() {
    EscapeTable table;
    for (int c = 0; c < 0x20; ++c)
        table.of[c] = 'u';
    table.of['\b'] = 'b';
    table.of['\f'] = 'f';
    table.of['\n'] = 'n';
    table.of['\r'] = 'r';
    table.of['\t'] = 't';
    table.of['"'] = '"';
    table.of['\\'] = '\\';
    return table;
}

constexpr EscapeTable k_escapes = MakeEscapeTable();

void PutQuoted(DynamicString& out, String text) {
    out.Reserve(out.size + text.size + 2);
    Put(out, '"');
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
    Put(out, '"');
}

void Begin(WriteContext& context, char bracket) {
    s32 const state = context.state;
    if (state == WriteContext::k_container_closed || state == WriteContext::k_value_written) {
        Put(context.out, ',');
        LineBreak(context);
    } else if (state == WriteContext::k_container_opened) {
        LineBreak(context);
    }
    if (state != WriteContext::k_key_written) Indent(context);
    Put(context.out, bracket);
    ++context.indent;
    context.state = WriteContext::k_container_opened;
}

// An empty container closes on the same line as it opened.
void End(WriteContext& context, char bracket) {
    bool const empty = context.state == WriteContext::k_container_opened;
    if (!empty) LineBreak(context);
    --context.indent;
    if (!empty) Indent(context);
    Put(context.out, bracket);
    context.state = WriteContext::k_container_closed;
}

void BeforeValue(WriteContext& context) {
    if (context.state != WriteContext::k_key_written) ElementSeparator(context);
}

void AppendNumberText(DynamicString& out, const char* pattern, auto value) {
    char buffer[128];
    int const length = stbsp_snprintf(buffer, (int)sizeof(buffer), pattern, value);
    out.AppendSpan(String {buffer, (u64)length});
}

} // namespace

void BeginObject(WriteContext& context) { Begin(context, '{'); }
void EndObject(WriteContext& context) { End(context, '}'); }
void BeginArray(WriteContext& context) { Begin(context, '['); }
void EndArray(WriteContext& context) { End(context, ']'); }

void AddKey(WriteContext& context, String key) {
    if (context.state != WriteContext::k_container_opened) Put(context.out, ',');
    LineBreak(context);
    Indent(context);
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
    // The text of "%d", through a 64-bit conversion: stb_sprintf's 32-bit path negates the smallest value
    // in 32 bits, which overflows.
    AppendNumberText(context.out, "%lld", (long long)value);
    context.state = WriteContext::k_value_written;
}

void AddValue(WriteContext& context, u32 value) {
    BeforeValue(context);
    AppendNumberText(context.out, "%u", (unsigned)value);
    context.state = WriteContext::k_value_written;
}

void AddValue(WriteContext& context, Span<const DynamicString> strings) {
    BeginArray(context);
    for (auto const& text : strings)
        AddValue(context, text.Items());
    EndArray(context);
}

} // namespace HV::JSON
