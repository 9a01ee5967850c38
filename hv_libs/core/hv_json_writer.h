// JSON writer: appends a document to a character buffer one key, value or bracket at a time, either compact
// on one line or pretty with line breaks and tab indentation.
#pragma once

#include "hv_libs/core/hv_dynamic_array.h"
#include "hv_libs/core/hv_span.h"

namespace HV::JSON {

struct WriteContext {
    // What was written last.
    static constexpr s32 k_nothing_written = 0;
    static constexpr s32 k_container_opened = 1;
    static constexpr s32 k_container_closed = 2;
    static constexpr s32 k_value_written = 3;
    static constexpr s32 k_key_written = 4;

    DynamicArray<char>& out; // owned by the caller
    s32 indent = 0; // open containers
    s32 state = k_nothing_written;
    bool pretty = false; // line breaks, tab indentation and a space after each colon
};

// A document is one BeginObject or BeginArray on a fresh context, its members, and the matching end call.
void BeginObject(WriteContext& context);
void EndObject(WriteContext& context);
void BeginArray(WriteContext& context);
void EndArray(WriteContext& context);

// A member name and its colon; the member's value follows with AddValue or a begin call.
void AddKey(WriteContext& context, String key);

// One value after a key, or one element of an array. Texts are escaped; UTF-8 passes through unchanged.
void AddValue(WriteContext& context, String value);
void AddValue(WriteContext& context, bool value);
void AddValue(WriteContext& context, s32 value);
void AddValue(WriteContext& context, u32 value);
// Byte counts and process ids; the reader gives them back whole as UInt.
void AddValue(WriteContext& context, u64 value);
// An array of strings as one value.
void AddValue(WriteContext& context, Span<const DynamicString> strings);
// A character pointer would otherwise be taken for a bool; texts go in as String ("..."_s).
void AddValue(WriteContext& context, const char* value) = delete;

template <typename T>
void AddKeyValue(WriteContext& context, String key, const T& value) {
    AddKey(context, key);
    AddValue(context, value);
}

} // namespace HV::JSON
