// Text helpers: number parsing, display names, wildcard matching, splitting, trimming, bounded copies and
// UTF-8 <-> UTF-16 conversion. Text is bytes: no locale and no Unicode case rules anywhere here.
#pragma once

#include <concepts>
#include <limits>
#include <type_traits>
#include <utility>

#include "hv_libs/core/hv_base.h"
#include "hv_libs/core/hv_dynamic_array.h"
#include "hv_libs/core/hv_outcome.h"
#include "hv_libs/core/hv_span.h"

namespace HV {

// One UTF-16 code unit, the operating system's text on Windows. There wchar_t is 16 bits and is what the
// system calls take; on Linux wchar_t is 32 bits, so the unit is char16_t instead. The choice follows the
// size of wchar_t rather than a platform switch.
using WideChar = std::conditional_t<sizeof(wchar_t) == 2, wchar_t, char16_t>;
using WideString = Span<const WideChar>;

// Carriage return, line feed, tab and space: the only characters trimmed or skipped as whitespace.
constexpr bool IsWhitespace(char c) { return c == '\r' || c == '\n' || c == '\t' || c == ' '; }

// ---------------------------------------------------------------------------------------------------------
// Implemented once

template <typename T>
struct NumberResult {
    T value;
    // Characters consumed from the start of the text, skipped leading whitespace included.
    u64 num_chars_read;
};

Outcome<NumberResult<u64>> StringToUnsigned(String text);
Outcome<NumberResult<s64>> StringToSigned(String text);
// The decimal mark is always ".", whatever the user's locale says.
Outcome<NumberResult<f64>> StringToDouble(String text);

// The integer types that hold numbers (not bool, not the character types) and double.
template <typename T>
concept ParsableNumber =
    std::is_same_v<T, f64> ||
    (std::integral<T> && !std::is_same_v<T, bool> && !std::is_same_v<T, char> && !std::is_same_v<T, wchar_t> &&
     !std::is_same_v<T, char8_t> && !std::is_same_v<T, char16_t> && !std::is_same_v<T, char32_t>);

namespace detail {
template <typename T, typename Wide>
Outcome<NumberResult<T>> NarrowNumberResult(Outcome<NumberResult<Wide>> parsed) {
    if (parsed.HasError()) return parsed.Error();
    auto const result = parsed.Value();
    if (!std::in_range<T>(result.value)) return HV_ERROR(NumberTooLargeForType, "StringToNumber");
    return NumberResult<T> {(T)result.value, result.num_chars_read};
}
} // namespace detail

// Parses at 64 bits, then fails with NumberTooLargeForType when the value does not fit T.
template <ParsableNumber T>
Outcome<NumberResult<T>> StringToNumber(String text) {
    if constexpr (std::is_same_v<T, f64>)
        return StringToDouble(text);
    else if constexpr (std::is_signed_v<T>)
        return detail::NarrowNumberResult<T>(StringToSigned(text));
    else
        return detail::NarrowNumberResult<T>(StringToUnsigned(text));
}

enum class NumberKind : u8 { Signed = 0, Unsigned = 1, Double = 2 };

struct ParsedNumber {
    NumberKind kind;
    union {
        s64 as_signed;
        u64 as_unsigned;
        f64 as_double;
    };
    u64 num_chars_read;
};

// Picks the parser from the characters present: a sign "-" means signed; "+", ".", "e" or "E" mean
// floating point; digits and whitespace alone mean unsigned. Any other character is not a number.
Outcome<ParsedNumber> ParseNumber(String text);

// Upper-cases (ASCII only) the first character and every character that follows a space.
DynamicString TitleCase(String text);
// "what_the_hell_365" -> "What The Hell 365": separators become spaces, runs of spaces collapse.
DynamicString PrettyName(String identifier);

// Byte-wise, case-sensitive glob: "*" is any run of bytes (also none), "?" exactly one byte.
bool MatchWildcard(String pattern, String text);

struct SplitIterator {
    // Index of the next part's first character.
    u64 cursor = 0;
    // Stays set while more parts may follow; loop until it is cleared.
    bool more = true;
};

// The next part of `whole` up to `separator`. k separators give k + 1 parts; an empty text one empty part.
String SplitWithIterator(String whole, char separator, SplitIterator& iterator);

// Trims whitespace at both ends in place: the kept characters move to the front, the buffer stays.
void TrimWhitespace(DynamicString& text);
// Advances `text` past its leading whitespace and returns how many characters were skipped.
u64 SkipWhitespace(String& text);

// UTF-8 to UTF-16 and back with strict validity: no overlong forms, no encoded surrogates, nothing above
// U+10FFFF, no unpaired surrogates, no cut-off sequences. Invalid text fails with TextEncodingInvalid;
// nothing is ever replaced. The returning forms allocate from the thread's default allocator and give
// no text on failure; the appending forms keep what was converted before the fault.
bool IsValidUtf8(String text);
Outcome<DynamicArray<WideChar>> Widen(String text);
Outcome<void> Widen(DynamicArray<WideChar>& output, String text);
Outcome<DynamicString> Narrow(WideString text);
Outcome<void> Narrow(DynamicString& output, WideString text);

// Copies as much of `source` as fits and always ends with a zero byte; a long source is cut at a byte
// boundary, possibly inside a UTF-8 sequence. An empty destination receives nothing.
void CopyStringIntoBuffer(Span<char> destination, String source);

template <usize N>
void CopyStringIntoBuffer(char (&destination)[N], String source) {
    static_assert(N >= 1, "a buffer needs room for the terminating zero");
    CopyStringIntoBuffer(Span<char> {destination, N}, source);
}

} // namespace HV

// ---------------------------------------------------------------------------------------------------------
// Implemented per platform (hv_string_posix.cpp, hv_string_windows.cpp)

namespace HV::platform {
// strtod of a zero-terminated text under the "C" locale, so "." is the decimal mark in every user locale.
f64 StringToDoubleInCLocale(const char* text, char** end);
} // namespace HV::platform
