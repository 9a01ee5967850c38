// Fuzzes the formatting engine: a fuzzed pattern filled from a fuzzed mix of argument types and values.
#include <cstring>

#include "hv_libs/core/hv_assert.h"
#include "hv_libs/core/hv_format.h"

using namespace HV;

namespace {

// Takes bytes from the front of the input; missing bytes read as zero.
struct Reader {
    const u8* data;
    u64 size;

    template <typename T>
    T Take() {
        T value {};
        u64 const n = size < sizeof(T) ? size : sizeof(T);
        std::memcpy(&value, data, n);
        data += n;
        size -= n;
        return value;
    }
};

constexpr u64 k_max_args = 8;

// Storage for every kind of argument; the records point into it, as they point at a caller's values.
struct Values {
    s32 s32_value[k_max_args];
    s64 s64_value[k_max_args];
    u8 u8_value[k_max_args];
    u32 u32_value[k_max_args];
    u64 u64_value[k_max_args];
    unsigned long long ull_value[k_max_args];
    f32 f32_value[k_max_args];
    f64 f64_value[k_max_args];
    const void* pointer_value[k_max_args];
    const char* c_string_value[k_max_args];
    String string_value[k_max_args];
    ErrorCode error_value[k_max_args];
    Span<const String> list_value[k_max_args];
};

const char k_literal[] = "literal";
const char* const k_c_strings[] = {"", "text", "{}", nullptr};
String const k_list[] = {"a"_s, ""_s, "{}"_s};
const ErrorCodeType* const k_categories[] = {&hv_error_category, &errno_error_category, &win32_error_category,
                                             &http_error_category, nullptr};
const char* const k_contexts[] = {nullptr, "", ". File: hv_libs/core/hv_x. Line: 1.", " \n op. File: x. Line: 2.\t"};

FormatArg MakeArg(Reader& in, Values& v, u64 i, DynamicString& dynamic) {
    u8 const kind = in.Take<u8>() % 15;
    switch (kind) {
        case 0: v.s32_value[i] = in.Take<s32>(); return detail::MakeFormatArg<s32&>(v.s32_value[i]);
        case 1: v.s64_value[i] = in.Take<s64>(); return detail::MakeFormatArg<s64&>(v.s64_value[i]);
        case 2: v.u8_value[i] = in.Take<u8>(); return detail::MakeFormatArg<u8&>(v.u8_value[i]);
        case 3: v.u32_value[i] = in.Take<u32>(); return detail::MakeFormatArg<u32&>(v.u32_value[i]);
        case 4: v.u64_value[i] = in.Take<u64>(); return detail::MakeFormatArg<u64&>(v.u64_value[i]);
        case 5: v.ull_value[i] = in.Take<unsigned long long>(); return detail::MakeFormatArg<unsigned long long&>(v.ull_value[i]);
        case 6: v.f32_value[i] = in.Take<f32>(); return detail::MakeFormatArg<f32&>(v.f32_value[i]);
        case 7: v.f64_value[i] = in.Take<f64>(); return detail::MakeFormatArg<f64&>(v.f64_value[i]);
        case 8: v.pointer_value[i] = (const void*)in.Take<uintptr_t>(); return detail::MakeFormatArg<const void*&>(v.pointer_value[i]);
        case 9: v.c_string_value[i] = k_c_strings[in.Take<u8>() % 4]; return detail::MakeFormatArg<const char*&>(v.c_string_value[i]);
        case 10: return detail::MakeFormatArg<const char (&)[sizeof(k_literal)]>(k_literal);
        case 11: {
            // A view of part of the literal, never of the pattern, so it ends where the literal ends.
            u8 const length = in.Take<u8>() % sizeof(k_literal);
            v.string_value[i] = {k_literal, length};
            return detail::MakeFormatArg<String&>(v.string_value[i]);
        }
        case 12: return detail::MakeFormatArg<DynamicString&>(dynamic);
        case 13: {
            u8 const category = in.Take<u8>() % 5;
            u8 const context = in.Take<u8>() % 4;
            v.error_value[i] = ErrorCode(in.Take<s64>(), k_categories[category], k_contexts[context]);
            return detail::MakeFormatArg<ErrorCode&>(v.error_value[i]);
        }
        default: v.list_value[i] = {k_list, in.Take<u8>() % 4u}; return detail::MakeFormatArg<Span<const String>&>(v.list_value[i]);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size) {
    Reader in {data, size};
    u64 const arg_count = in.Take<u8>() % (k_max_args + 1);
    Values values {};
    DynamicString dynamic(Span<const char>("dynamic {} text"_s));
    FormatArg args[k_max_args];
    for (u64 i = 0; i < arg_count; ++i)
        args[i] = MakeArg(in, values, i, dynamic);

    // The rest of the input is the pattern, copied so that reading past its end is caught.
    DynamicString pattern(Span<const char>(String {(const char*)in.data, in.size}));
    Span<const FormatArg> const records {args, arg_count};

    DynamicString direct;
    auto const outcome = FormatEngine(direct, pattern.Items(), records);
    if (outcome.HasError()) HV_ASSERT(outcome.Error() == HVErrorType::InvalidFormatString, "unexpected error kind");

    // The public path formats through a stack buffer; it must give the same text, and replacing a string that
    // is also an argument must read the argument before it changes.
    DynamicString through_stack(Span<const char>("prefix"_s));
    (void)detail::FormatThroughStack(through_stack, pattern.Items(), records, true);
    HV_ASSERT(through_stack.Items() == direct.Items(), "stack and direct paths differ");
    (void)detail::FormatThroughStack(dynamic, pattern.Items(), records, true);
    HV_ASSERT(dynamic.Items() == direct.Items(), "replacing an argument changed the text");
    return 0;
}
