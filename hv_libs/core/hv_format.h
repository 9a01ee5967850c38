// Text formatting: "{}" patterns filled from typed arguments, appended to a DynamicString.
//
// Placeholders: "{}" prints the next argument. Between the braces, in this order: an optional "0" (zero fill
// instead of spaces), an optional width (the field is right-aligned to at least that many bytes), then
// letters in any order: ".N" precision, "g" general floating-point form, "x" lowercase hex, and for error
// codes "f" message, "s" summary, "c" code line, "d" context ("{}" alone means "fcd"). "{{" and "}}" print
// a brace. A width above k_max_format_width is refused as an unknown option rather than allocated.
// A floating-point number prints exactly as printf's "%.Nf" (or "%.Ng" with "g"; 6 when no precision is
// written) in the C locale, cut to 127 characters.
//
// Printing a type of your own: specialise HV::Printer for it (the record keeps only the value's address, so
// the value is never copied):
//
//     template <>
//     struct HV::Printer<Version> {
//         static void Print(DynamicString& out, const Version& v, const FormatOptions& options) {
//             AppendFormat(out, "{}.{}.{}"_s, v.major, v.minor, v.patch);
//         }
//     };
//
// The routine appends to `out` and may use any field of `options`; width and fill are applied afterwards by
// the formatter.
#pragma once

#include <type_traits>

#include "hv_libs/core/hv_dynamic_array.h"
#include "hv_libs/core/hv_error_code.h"
#include "hv_libs/core/hv_outcome.h"

namespace HV {

// The parsed contents of one placeholder.
struct FormatOptions {
    bool auto_float = false; // "g"
    bool hex = false; // "x"
    String precision {}; // "." and the digits after it exactly as written (".2"); empty when absent
    bool has_array_length = false; // the argument is a character array
    u64 array_length = 0; // that array's characters, without its terminating zero
    u32 error_flags = ErrorTextFlagsDefault; // ErrorTextFlags from "f", "s", "c", "d"
};

using FormatPrintFunction = void (*)(DynamicString& out, const void* value, const FormatOptions& options);

// One argument as the engine sees it: how to print it, a character array's length including its terminating
// zero (0 for every other kind), and the address of the caller's value.
struct FormatArg {
    FormatPrintFunction print;
    u64 array_length;
    const void* value;
};

constexpr u64 k_max_format_width = 4096;

// The printing routine of a type: `static void Print(DynamicString& out, const T& value, const FormatOptions&)`.
// There is no general definition, so formatting a type without one does not compile.
template <typename T>
struct Printer;

// ---------------------------------------------------------------------------------------------------------
// Implemented once (hv_format.cpp)

// Fills `pattern` from `args` and appends the text to `out`. Stops at the first fault in the pattern and
// returns it as an InvalidFormatString error; the text produced before the fault stays in `out`.
Outcome<void> FormatEngine(DynamicString& out, String pattern, Span<const FormatArg> args);

void PrintSigned32(DynamicString& out, s32 value, const FormatOptions& options);
void PrintSigned64(DynamicString& out, s64 value, const FormatOptions& options);
void PrintUnsigned32(DynamicString& out, u32 value, const FormatOptions& options);
void PrintUnsigned64(DynamicString& out, u64 value, const FormatOptions& options);
void PrintFloat(DynamicString& out, f64 value, const FormatOptions& options);
void PrintPointer(DynamicString& out, const void* value, const FormatOptions& options);
void PrintNullTerminated(DynamicString& out, const char* value, const FormatOptions& options);
void PrintText(DynamicString& out, String value, const FormatOptions& options);
void PrintErrorCode(DynamicString& out, const ErrorCode& value, const FormatOptions& options);
void PrintTextList(DynamicString& out, Span<const String> value, const FormatOptions& options);

// ---------------------------------------------------------------------------------------------------------
// Printers of the library's types

namespace detail {
template <typename T>
concept FormatInteger = std::is_integral_v<T> && !std::is_same_v<T, bool> && !std::is_same_v<T, char> &&
                        !std::is_same_v<T, wchar_t> && !std::is_same_v<T, char8_t> &&
                        !std::is_same_v<T, char16_t> && !std::is_same_v<T, char32_t>;
}

// Every integer width the compiler has (int, long, long long, their unsigned forms, u8, short) picks one of
// four routines by signedness and size: u64 is `unsigned long` here and `unsigned long long` on Windows.
template <typename T>
    requires detail::FormatInteger<T>
struct Printer<T> {
    static void Print(DynamicString& out, T value, const FormatOptions& options) {
        if constexpr (std::is_signed_v<T> && sizeof(T) <= 4)
            PrintSigned32(out, (s32)value, options);
        else if constexpr (std::is_signed_v<T>)
            PrintSigned64(out, (s64)value, options);
        else if constexpr (sizeof(T) <= 4)
            PrintUnsigned32(out, (u32)value, options);
        else
            PrintUnsigned64(out, (u64)value, options);
    }
};

template <typename T>
    requires std::is_floating_point_v<T>
struct Printer<T> {
    static void Print(DynamicString& out, T value, const FormatOptions& options) { PrintFloat(out, (f64)value, options); }
};

template <typename T>
struct Printer<T*> {
    static void Print(DynamicString& out, const T* value, const FormatOptions& options) {
        PrintPointer(out, (const void*)value, options);
    }
};

template <>
struct Printer<const char*> {
    static void Print(DynamicString& out, const char* value, const FormatOptions& options) {
        PrintNullTerminated(out, value, options);
    }
};

template <>
struct Printer<char*> : Printer<const char*> {};

template <>
struct Printer<String> {
    static void Print(DynamicString& out, String value, const FormatOptions& options) { PrintText(out, value, options); }
};

template <>
struct Printer<Span<char>> : Printer<String> {};

template <>
struct Printer<DynamicString> {
    static void Print(DynamicString& out, const DynamicString& value, const FormatOptions& options) {
        PrintText(out, value.Items(), options);
    }
};

template <>
struct Printer<ErrorCode> {
    static void Print(DynamicString& out, const ErrorCode& value, const FormatOptions& options) {
        PrintErrorCode(out, value, options);
    }
};

template <>
struct Printer<Span<const String>> {
    static void Print(DynamicString& out, Span<const String> value, const FormatOptions& options) {
        PrintTextList(out, value, options);
    }
};

template <>
struct Printer<Span<String>> : Printer<Span<const String>> {};

// ---------------------------------------------------------------------------------------------------------
// Argument records

namespace detail {

template <typename T>
void PrintThroughPrinter(DynamicString& out, const void* value, const FormatOptions& options) {
    Printer<T>::Print(out, *(const T*)value, options);
}

void PrintCharacterArray(DynamicString& out, const void* value, const FormatOptions& options);
void PrintCharacterBuffer(DynamicString& out, const void* value, const FormatOptions& options);

// `Arg` is the deduced type of a forwarding reference, so a string literal (const char[N]) is told apart
// from a writable char buffer: the literal prints all its characters, the buffer up to its first zero.
template <typename Arg>
FormatArg MakeFormatArg(const std::remove_reference_t<Arg>& value) {
    using Bare = std::remove_reference_t<Arg>;
    if constexpr (std::is_array_v<Bare> && std::is_same_v<std::remove_cv_t<std::remove_extent_t<Bare>>, char>) {
        if constexpr (std::is_const_v<std::remove_extent_t<Bare>>)
            return {&PrintCharacterArray, std::extent_v<Bare>, (const void*)value};
        else
            return {&PrintCharacterBuffer, std::extent_v<Bare>, (const void*)value};
    } else {
        return {&PrintThroughPrinter<std::remove_cv_t<Bare>>, 0, (const void*)&value};
    }
}

template <u64 N>
struct FormatArgs {
    // Never empty, so a call without arguments still has an array to point at.
    FormatArg records[N ? N : 1];
    constexpr Span<const FormatArg> Items() const { return {records, N}; }
};

} // namespace detail

namespace detail {
// Formats into a buffer on the stack and then appends to `out` (or replaces its text): `out` does not change
// until every argument has been read, so an argument may be `out` itself or a view of its text, and a fresh
// result is allocated once at its final size.
Outcome<void> FormatThroughStack(DynamicString& out, String pattern, Span<const FormatArg> args, bool replace);
} // namespace detail

// Appends the formatted text to `out`. A malformed pattern is a programming error and is not reported: the
// text produced before the fault stays appended.
template <typename... Args>
void AppendFormat(DynamicString& out, String pattern, Args&&... args) {
    detail::FormatArgs<sizeof...(Args)> const records {{detail::MakeFormatArg<Args>(args)...}};
    (void)detail::FormatThroughStack(out, pattern, records.Items(), false);
}

// A new string from the thread's default allocator. A malformed pattern gives the text made before the fault.
template <typename... Args>
DynamicString Format(String pattern, Args&&... args) {
    DynamicString result;
    AppendFormat(result, pattern, std::forward<Args>(args)...);
    return result;
}

// Like Format, but a malformed pattern is returned as an error and the partial text is dropped.
template <typename... Args>
Outcome<DynamicString> FormatWithOutcome(String pattern, Args&&... args) {
    detail::FormatArgs<sizeof...(Args)> const records {{detail::MakeFormatArg<Args>(args)...}};
    DynamicString result;
    HV_TRY(detail::FormatThroughStack(result, pattern, records.Items(), false));
    return result;
}

// Replaces the text of `out` (keeping its buffer) with the formatted text; a malformed pattern is not
// reported. An argument may be `out` itself, as in AssignFormat(path, "{}/{}"_s, path, name).
template <typename... Args>
void AssignFormat(DynamicString& out, String pattern, Args&&... args) {
    detail::FormatArgs<sizeof...(Args)> const records {{detail::MakeFormatArg<Args>(args)...}};
    (void)detail::FormatThroughStack(out, pattern, records.Items(), true);
}

} // namespace HV
