// Text helpers of the core library: numbers, display names, globs, splitting, trimming and UTF conversion.
#include "hv_libs/core/hv_string.h"

#include <cmath>
#include <cstring>

namespace HV {

namespace {

// Reads decimal digits up to the first non-digit, refusing any value above `limit` before it overflows.
struct DigitRun {
    u64 value;
    u64 num_digits;
};

// `context` names the public parser the run belongs to.
Outcome<DigitRun> ReadDigitRun(String text, u64 limit, const char* context) {
    u64 const limit_tenth = limit / 10;
    u64 const limit_last_digit = limit % 10;
    u64 value = 0;
    u64 i = 0;
    for (; i < text.size; ++i) {
        char const c = text.data[i];
        if (c < '0' || c > '9') break;
        u64 const digit = (u64)(c - '0');
        if (value > limit_tenth || (value == limit_tenth && digit > limit_last_digit))
            return ErrorCode(HVErrorType::NumberTooLargeForType, context);
        value = value * 10 + digit;
    }
    if (i == 0) return ErrorCode(HVErrorType::StringIsNotANumber, context);
    return DigitRun {value, i};
}

} // namespace

u64 SkipWhitespace(String& text) {
    u64 skipped = 0;
    while (skipped < text.size && IsWhitespace(text.data[skipped]))
        ++skipped;
    text = text.SubSpan(skipped);
    return skipped;
}

Outcome<NumberResult<u64>> StringToUnsigned(String text) {
    u64 const skipped = SkipWhitespace(text);
    HV_TRY(auto const run, ReadDigitRun(text, std::numeric_limits<u64>::max(), HV_ERROR_CONTEXT("StringToUnsigned")));
    return NumberResult<u64> {run.value, skipped + run.num_digits};
}

Outcome<NumberResult<s64>> StringToSigned(String text) {
    u64 const skipped = SkipWhitespace(text);
    if (text.size == 0) return HV_ERROR(StringIsNotANumber, "StringToSigned");
    if (text.data[0] == '-') {
        // The magnitude of the smallest value is one more than the largest, so it has its own limit.
        HV_TRY(auto const run, ReadDigitRun(text.SubSpan(1), u64(std::numeric_limits<s64>::max()) + 1,
                                            HV_ERROR_CONTEXT("StringToSigned")));
        return NumberResult<s64> {(s64)(0 - run.value), skipped + 1 + run.num_digits};
    }
    HV_TRY(auto const run, ReadDigitRun(text, (u64)std::numeric_limits<s64>::max(), HV_ERROR_CONTEXT("StringToSigned")));
    return NumberResult<s64> {(s64)run.value, skipped + run.num_digits};
}

Outcome<NumberResult<f64>> StringToDouble(String text) {
    // Longer texts are refused rather than parsed from the heap: no number the system reads comes close.
    constexpr u64 k_buffer_size = 128;
    if (text.size == 0) return HV_ERROR(StringIsNotANumber, "StringToDouble");
    if (text.size >= k_buffer_size) return HV_ERROR(NumberTooLargeForType, "StringToDouble");

    char buffer[k_buffer_size];
    std::memcpy(buffer, text.data, text.size);
    buffer[text.size] = 0;
    char* end = buffer;
    f64 const value = platform::StringToDoubleInCLocale(buffer, &end);
    u64 const num_chars_read = (u64)(end - buffer);
    if (num_chars_read == 0) return HV_ERROR(StringIsNotANumber, "StringToDouble");
    // An overflow comes back as an infinity of either sign; neither is the number that was written.
    if (std::isinf(value) || std::isnan(value)) return HV_ERROR(NumberTooLargeForType, "StringToDouble");
    return NumberResult<f64> {value, num_chars_read};
}

Outcome<ParsedNumber> ParseNumber(String text) {
    NumberKind kind = NumberKind::Unsigned;
    for (char const c : text) {
        if (IsWhitespace(c) || (c >= '0' && c <= '9')) continue;
        if (c == '+' || c == '.' || c == 'e' || c == 'E')
            kind = NumberKind::Double;
        else if (c == '-')
            kind = kind == NumberKind::Double ? NumberKind::Double : NumberKind::Signed;
        else
            return HV_ERROR(StringIsNotANumber, "ParseNumber");
    }

    ParsedNumber result {};
    result.kind = kind;
    switch (kind) {
        case NumberKind::Unsigned: {
            HV_TRY(auto const parsed, StringToUnsigned(text));
            result.as_unsigned = parsed.value;
            result.num_chars_read = parsed.num_chars_read;
            break;
        }
        case NumberKind::Signed: {
            HV_TRY(auto const parsed, StringToSigned(text));
            result.as_signed = parsed.value;
            result.num_chars_read = parsed.num_chars_read;
            break;
        }
        case NumberKind::Double: {
            HV_TRY(auto const parsed, StringToDouble(text));
            result.as_double = parsed.value;
            result.num_chars_read = parsed.num_chars_read;
            break;
        }
    }
    return result;
}

namespace {

constexpr char AsciiUpper(char c) { return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c; }

void ApplyTitleCase(DynamicString& text) {
    if (text.size == 0) return;
    text[0] = AsciiUpper(text[0]);
    for (u64 i = 0; i + 1 < text.size; ++i)
        if (text[i] == ' ') text[i + 1] = AsciiUpper(text[i + 1]);
}

} // namespace

DynamicString TitleCase(String text) {
    DynamicString result(text);
    ApplyTitleCase(result);
    return result;
}

DynamicString PrettyName(String identifier) {
    DynamicString result(identifier);
    for (char& c : result)
        if (c == '_' || c == '-') c = ' ';
    TrimWhitespace(result);

    u64 kept = 0;
    for (u64 i = 0; i < result.size; ++i) {
        if (result[i] == ' ' && kept > 0 && result[kept - 1] == ' ') continue;
        result[kept++] = result[i];
    }
    result.size = kept;

    ApplyTitleCase(result);
    return result;
}

bool MatchWildcard(String pattern, String text) {
    u64 p = 0;
    u64 t = 0;
    bool star_seen = false;
    u64 star_position = 0;
    u64 resume_index = 0;
    while (p < pattern.size || t < text.size) {
        if (p < pattern.size && pattern.data[p] == '*') {
            star_seen = true;
            star_position = p;
            resume_index = t + 1;
            ++p;
            continue;
        }
        if (p < pattern.size && t < text.size && (pattern.data[p] == '?' || pattern.data[p] == text.data[t])) {
            ++p;
            ++t;
            continue;
        }
        if (star_seen && resume_index <= text.size) {
            // The star takes one more byte and the rest of the pattern is tried again from there.
            p = star_position;
            t = resume_index;
            continue;
        }
        return false;
    }
    return true;
}

String SplitWithIterator(String whole, char separator, SplitIterator& iterator) {
    u64 const start = iterator.cursor < whole.size ? iterator.cursor : whole.size;
    s64 const found = Find(whole, separator, start);
    if (found < 0) {
        iterator.cursor = whole.size;
        iterator.more = false;
        return whole.SubSpan(start);
    }
    iterator.cursor = (u64)found + 1;
    return whole.SubSpan(start, (u64)found - start);
}

void TrimWhitespace(DynamicString& text) {
    u64 first = 0;
    while (first < text.size && IsWhitespace(text[first]))
        ++first;
    u64 end = text.size;
    while (end > first && IsWhitespace(text[end - 1]))
        --end;
    u64 const kept = end - first;
    if (kept && first) std::memmove(text.data, text.data + first, kept);
    text.size = kept;
}

// ---------------------------------------------------------------------------------------------------------
// UTF conversion

namespace {

constexpr bool IsContinuation(u8 byte) { return (byte & 0xC0) == 0x80; }

// Length of the valid UTF-8 sequence at the start of `in` (1 to 4 bytes), or 0 when none starts there.
inline u64 ValidSequenceLength(const u8* in, u64 available) {
    u8 const lead = in[0];
    if (lead < 0x80) return 1;
    // 80 to BF is a stray continuation byte; C0 and C1 could only start overlong two-byte forms.
    if (lead < 0xC2) return 0;
    if (lead < 0xE0) return (available >= 2 && IsContinuation(in[1])) ? 2 : 0;
    if (lead < 0xF0) {
        // After E0 a second byte below A0 would be overlong; after ED one above 9F encodes a surrogate.
        u8 const low = lead == 0xE0 ? 0xA0 : 0x80;
        u8 const high = lead == 0xED ? 0x9F : 0xBF;
        return (available >= 3 && in[1] >= low && in[1] <= high && IsContinuation(in[2])) ? 3 : 0;
    }
    if (lead < 0xF5) {
        // After F0 a second byte below 90 would be overlong; after F4 one above 8F passes U+10FFFF.
        u8 const low = lead == 0xF0 ? 0x90 : 0x80;
        u8 const high = lead == 0xF4 ? 0x8F : 0xBF;
        return (available >= 4 && in[1] >= low && in[1] <= high && IsContinuation(in[2]) && IsContinuation(in[3]))
                   ? 4
                   : 0;
    }
    return 0;
}

// How far a conversion got: units (or bytes) written, and whether it reached the end of the input.
struct ConversionProgress {
    u64 written;
    bool valid;
};

// Converts into `out`, which has room for text.size units: no sequence yields more units than bytes.
ConversionProgress WidenInto(WideChar* out, String text) {
    auto const* in = (const u8*)text.data;
    u64 const size = text.size;
    WideChar* o = out;
    u64 i = 0;
    while (i < size) {
        // Paths and messages are mostly ASCII: test eight bytes at once and copy them straight across.
        while (i + 8 <= size) {
            u64 word;
            std::memcpy(&word, in + i, 8);
            if (word & 0x8080808080808080ull) break;
            for (u64 k = 0; k < 8; ++k)
                o[k] = (WideChar)in[i + k];
            o += 8;
            i += 8;
        }
        if (i == size) break;

        u8 const* s = in + i;
        u64 const length = ValidSequenceLength(s, size - i);
        switch (length) {
            case 1: *o++ = (WideChar)s[0]; break;
            case 2: *o++ = (WideChar)(((s[0] & 0x1Fu) << 6) | (s[1] & 0x3Fu)); break;
            case 3: *o++ = (WideChar)(((s[0] & 0x0Fu) << 12) | ((s[1] & 0x3Fu) << 6) | (s[2] & 0x3Fu)); break;
            case 4: {
                u32 const code_point =
                    ((s[0] & 0x07u) << 18) | ((s[1] & 0x3Fu) << 12) | ((s[2] & 0x3Fu) << 6) | (s[3] & 0x3Fu);
                u32 const offset = code_point - 0x10000;
                *o++ = (WideChar)(0xD800 + (offset >> 10));
                *o++ = (WideChar)(0xDC00 + (offset & 0x3FF));
                break;
            }
            default: return {(u64)(o - out), false};
        }
        i += length;
    }
    return {(u64)(o - out), true};
}

// Converts into `out`, which has room for three bytes per unit: a pair of units yields four bytes.
ConversionProgress NarrowInto(char* out, WideString text) {
    auto* o = (u8*)out;
    u64 const size = text.size;
    u64 i = 0;
    while (i < size) {
        u32 const unit = (u16)text.data[i];
        if (unit < 0x80) {
            *o++ = (u8)unit;
            i += 1;
        } else if (unit < 0x800) {
            *o++ = (u8)(0xC0 | (unit >> 6));
            *o++ = (u8)(0x80 | (unit & 0x3F));
            i += 1;
        } else if (unit >= 0xD800 && unit <= 0xDFFF) {
            if (unit >= 0xDC00 || i + 1 >= size) break;
            u32 const low = (u16)text.data[i + 1];
            if (low < 0xDC00 || low > 0xDFFF) break;
            u32 const code_point = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
            *o++ = (u8)(0xF0 | (code_point >> 18));
            *o++ = (u8)(0x80 | ((code_point >> 12) & 0x3F));
            *o++ = (u8)(0x80 | ((code_point >> 6) & 0x3F));
            *o++ = (u8)(0x80 | (code_point & 0x3F));
            i += 2;
        } else {
            *o++ = (u8)(0xE0 | (unit >> 12));
            *o++ = (u8)(0x80 | ((unit >> 6) & 0x3F));
            *o++ = (u8)(0x80 | (unit & 0x3F));
            i += 1;
        }
    }
    return {(u64)(o - (u8*)out), i == size};
}

} // namespace

bool IsValidUtf8(String text) {
    auto const* in = (const u8*)text.data;
    for (u64 i = 0; i < text.size;) {
        u64 const length = ValidSequenceLength(in + i, text.size - i);
        if (length == 0) return false;
        i += length;
    }
    return true;
}

Outcome<void> Widen(DynamicArray<WideChar>& output, String text) {
    output.Reserve(output.size + text.size);
    auto const progress = WidenInto(output.data + output.size, text);
    output.size += progress.written;
    if (!progress.valid) return HV_ERROR(TextEncodingInvalid, "Widen");
    return {};
}

Outcome<DynamicArray<WideChar>> Widen(String text) {
    DynamicArray<WideChar> result;
    HV_TRY(Widen(result, text));
    return result;
}

Outcome<void> Narrow(DynamicString& output, WideString text) {
    output.Reserve(output.size + text.size * 3);
    auto const progress = NarrowInto(output.data + output.size, text);
    output.size += progress.written;
    if (!progress.valid) return HV_ERROR(TextEncodingInvalid, "Narrow");
    return {};
}

Outcome<DynamicString> Narrow(WideString text) {
    DynamicString result;
    HV_TRY(Narrow(result, text));
    return result;
}

void CopyStringIntoBuffer(Span<char> destination, String source) {
    if (destination.size == 0) return;
    u64 const count = source.size < destination.size - 1 ? source.size : destination.size - 1;
    if (count) std::memcpy(destination.data, source.data, count);
    destination.data[count] = 0;
}

} // namespace HV
