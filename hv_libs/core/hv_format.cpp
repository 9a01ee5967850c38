// The formatting engine: reads a "{}" pattern once, printing each argument through its routine.
#include "hv_libs/core/hv_format.h"

#include <charconv>
#include <cstring>

namespace HV {

namespace {

// Most pieces of a formatted text (a literal run, a number, a short word) are a few bytes long, and the
// output usually has room already; copying them inline instead of calling memmove for each is a large share
// of the formatter's speed. Sources never overlap the free space they are copied into.
inline void AppendBytes(DynamicString& out, const char* source, u64 count) {
    if (out.size + count > out.capacity) return Append(out, String {source, count});
    char* const destination = out.data + out.size;
    out.size += count;
    if (count >= 8 && count <= 16) {
        std::memcpy(destination, source, 8);
        std::memcpy(destination + count - 8, source + count - 8, 8);
    } else if (count >= 4 && count < 8) {
        std::memcpy(destination, source, 4);
        std::memcpy(destination + count - 4, source + count - 4, 4);
    } else if (count && count < 4) {
        destination[0] = source[0];
        destination[count / 2] = source[count / 2];
        destination[count - 1] = source[count - 1];
    } else if (count) {
        std::memcpy(destination, source, count);
    }
}

inline void AppendBytes(DynamicString& out, String text) { AppendBytes(out, text.data, text.size); }

constexpr bool IsDigit(char c) { return c >= '0' && c <= '9'; }
constexpr bool IsPatternSpace(char c) { return c == '\r' || c == '\n' || c == '\t' || c == ' '; }

// Integers are converted here: the texts are those of "%d", "%u" and "%x", and they come several times quicker
// than through a general conversion.

// Writes the digits of `value` ending at `end` and returns where they start.
char* WriteDecimal(char* end, u64 value) {
    do {
        *--end = char('0' + value % 10);
        value /= 10;
    } while (value);
    return end;
}

char* WriteHex(char* end, u64 value) {
    do {
        *--end = "0123456789abcdef"[value & 15];
        value >>= 4;
    } while (value);
    return end;
}

void AppendUnsigned(DynamicString& out, u64 value, bool hex) {
    char buffer[24];
    char* const end = buffer + sizeof(buffer);
    char* const start = hex ? WriteHex(end, value) : WriteDecimal(end, value);
    AppendBytes(out, start, u64(end - start));
}

// Negative numbers stay decimal even with "x".
void AppendSigned(DynamicString& out, s64 value, bool hex) {
    if (value >= 0) return AppendUnsigned(out, (u64)value, hex);
    char buffer[24];
    char* const end = buffer + sizeof(buffer);
    char* const start = WriteDecimal(end, 0 - (u64)value) - 1;
    *start = '-';
    AppendBytes(out, start, u64(end - start));
}

// Floating-point numbers give exactly the text of printf's "%.Nf" and "%.Ng" in the C locale, whatever the
// process's locale: std::to_chars converts the exact binary value, so a tie such as 1.125 to two decimals goes
// to the even digit as printf's does ("1.12"), and long precisions show the value's real digits. "inf",
// "-inf" and "nan" are printf's words too.

// A precision of any length is read without overflow: 400 is past every digit a double can show in fixed
// form (309 before the point, the rest zeros), so the visible 127 characters are the same as with the
// precision written.
constexpr u64 k_max_float_precision = 400;
// The general form must keep its exponent within the 127 characters: a sign, the digits, the point and
// "e-308" take the precision plus 7.
constexpr u64 k_max_general_precision = 120;

int FloatPrecision(const FormatOptions& options) {
    // printf's default when no precision is written.
    if (options.precision.size < 2) return 6;
    u64 precision = 0;
    for (char c : options.precision.SubSpan(1)) {
        precision = precision * 10 + u64(c - '0');
        if (precision > k_max_float_precision) {
            precision = k_max_float_precision;
            break;
        }
    }
    if (options.auto_float && precision > k_max_general_precision) precision = k_max_general_precision;
    return (int)precision;
}

// The longest text a double can give here: a sign, 309 digits, the point and the clamped precision (the
// general form is shorter). The text kept is then cut to the 127 characters one number may take.
constexpr int k_float_buffer_size = 1 + 309 + 1 + (int)k_max_float_precision + 16;
constexpr int k_max_number_text = 127;

} // namespace

void PrintSigned32(DynamicString& out, s32 value, const FormatOptions& options) { AppendSigned(out, value, options.hex); }
void PrintSigned64(DynamicString& out, s64 value, const FormatOptions& options) { AppendSigned(out, value, options.hex); }
void PrintUnsigned32(DynamicString& out, u32 value, const FormatOptions& options) { AppendUnsigned(out, value, options.hex); }
void PrintUnsigned64(DynamicString& out, u64 value, const FormatOptions& options) { AppendUnsigned(out, value, options.hex); }

void PrintFloat(DynamicString& out, f64 value, const FormatOptions& options) {
    char buffer[k_float_buffer_size];
    auto const format = options.auto_float ? std::chars_format::general : std::chars_format::fixed;
    auto const result = std::to_chars(buffer, buffer + sizeof(buffer), value, format, FloatPrecision(options));
    // The buffer holds the longest text; a failure could only come from a broken library, and prints nothing.
    if (result.ec != std::errc()) return;
    u64 length = u64(result.ptr - buffer);
    if (length > (u64)k_max_number_text) length = k_max_number_text;
    AppendBytes(out, buffer, length);
}

void PrintPointer(DynamicString& out, const void* value, const FormatOptions&) {
    AppendBytes(out, "0x"_s);
    AppendUnsigned(out, (u64)(uintptr_t)value, true);
}

// A null pointer prints nothing rather than crashing the error path that is usually printing it.
void PrintNullTerminated(DynamicString& out, const char* value, const FormatOptions&) {
    if (value) AppendBytes(out, FromNullTerminated(value));
}

void PrintText(DynamicString& out, String value, const FormatOptions&) { AppendBytes(out, value); }

void PrintErrorCode(DynamicString& out, const ErrorCode& value, const FormatOptions& options) {
    // The error text trims the whole string it is given, so it is made apart and then appended. It is kept off
    // the scratch allocator: a temporary from there could be released under a caller whose result string itself
    // lives in scratch memory.
    FixedSizeAllocator<512> text_allocator(&GeneralPurposeAllocator::Instance());
    DynamicString text(text_allocator);
    AppendErrorText(text, value, options.error_flags);
    Append(out, text.Items());
}

void PrintTextList(DynamicString& out, Span<const String> value, const FormatOptions&) {
    out.Append('{');
    for (u64 i = 0; i < value.size; ++i) {
        if (i) AppendBytes(out, ", "_s);
        AppendBytes(out, value[i]);
    }
    out.Append('}');
}

void detail::PrintCharacterArray(DynamicString& out, const void* value, const FormatOptions& options) {
    AppendBytes(out, (const char*)value, options.array_length);
}

void detail::PrintCharacterBuffer(DynamicString& out, const void* value, const FormatOptions& options) {
    AppendBytes(out, (const char*)value, strnlen((const char*)value, options.array_length + 1));
}

namespace {

struct Placeholder {
    FormatOptions options;
    u64 width = 0;
    char fill = ' ';
};

// Reads the text between the braces: fill, width, then option letters.
Outcome<void> ParsePlaceholder(String text, Placeholder& placeholder) {
    if (text.size && text.data[0] == '0') placeholder.fill = '0';

    u64 pos = 0;
    while (pos < text.size && IsPatternSpace(text.data[pos]))
        ++pos;
    u64 const digits_start = pos;
    u64 width = 0;
    bool width_fits = true;
    for (; pos < text.size && IsDigit(text.data[pos]); ++pos) {
        width = width * 10 + u64(text.data[pos] - '0');
        if (width > k_max_format_width) width_fits = false;
    }
    // Without a usable number the letters start at the very beginning, so spaces or digits there are unknown.
    if (pos == digits_start || !width_fits)
        pos = 0;
    else
        placeholder.width = width;

    u32 error_flags = 0;
    while (pos < text.size) {
        char const letter = text.data[pos++];
        switch (letter) {
            case '.': {
                u64 const start = pos - 1;
                while (pos < text.size && IsDigit(text.data[pos]))
                    ++pos;
                if (pos == start + 1)
                    return HV_ERROR(InvalidFormatString, "Expected numbers after . in format string.");
                placeholder.options.precision = text.SubSpan(start, pos - start);
                break;
            }
            // Repeating a letter does not change which parts of an error are printed.
            case 'f': error_flags |= ErrorTextFlagsMessage; break;
            case 's': error_flags |= ErrorTextFlagsSummary; break;
            case 'c': error_flags |= ErrorTextFlagsCode; break;
            case 'd': error_flags |= ErrorTextFlagsContext; break;
            case 'g': placeholder.options.auto_float = true; break;
            case 'x': placeholder.options.hex = true; break;
            default: return HV_ERROR(InvalidFormatString, "Unknown options inside {}.");
        }
    }
    placeholder.options.error_flags = error_flags ? error_flags : (u32)ErrorTextFlagsDefault;
    return {};
}

// Right-aligns the text printed from `start` on within `width` bytes.
void PadField(DynamicString& out, u64 start, u64 width, char fill) {
    u64 const printed = out.size - start;
    if (printed >= width) return;
    u64 const gap = width - printed;
    out.Resize(out.size + gap);
    std::memmove(out.data + start + gap, out.data + start, printed);
    std::memset(out.data + start, fill, gap);
}

Outcome<void> PrintArgument(DynamicString& out, String options_text, const FormatArg& arg) {
    Placeholder placeholder;
    HV_TRY(ParsePlaceholder(options_text, placeholder));
    if (arg.array_length) {
        placeholder.options.has_array_length = true;
        placeholder.options.array_length = arg.array_length - 1;
    }
    u64 const start = out.size;
    arg.print(out, arg.value, placeholder.options);
    PadField(out, start, placeholder.width, placeholder.fill);
    return {};
}

} // namespace

Outcome<void> FormatEngine(DynamicString& out, String pattern, Span<const FormatArg> args) {
    // Most results are the pattern plus a few short numbers or words; one reservation up front saves a fresh
    // string the chain of small growth steps.
    out.Reserve(out.size + pattern.size + 8 * args.size);
    u64 args_used = 0;
    char const* p = pattern.data;
    char const* const end = pattern.data + pattern.size;
    while (p != end) {
        char const* const run = p;
        while (p != end && *p != '{' && *p != '}')
            ++p;
        AppendBytes(out, run, u64(p - run));
        if (p == end) break;

        if (*p == '}') {
            if (p + 1 == end || p[1] != '}') return HV_ERROR(InvalidFormatString, "Mismatched }.");
            out.Append('}');
            p += 2;
            continue;
        }
        if (p + 1 == end) return HV_ERROR(InvalidFormatString, "Mismatched {}.");
        if (p[1] == '{') {
            out.Append('{');
            p += 2;
            continue;
        }
        if (args_used == args.size) return HV_ERROR(InvalidFormatString, "More {} than args.");
        // Options are a few characters: a plain loop beats a call to memchr here.
        char const* close = p + 1;
        while (close != end && *close != '}')
            ++close;
        if (close == end) return HV_ERROR(InvalidFormatString, "Mismatched {}.");
        HV_TRY(PrintArgument(out, String {p + 1, u64(close - p - 1)}, args[args_used++]));
        p = close + 1;
    }
    if (args_used != args.size) return HV_ERROR(InvalidFormatString, "More args than {}.");
    return {};
}

Outcome<void> detail::FormatThroughStack(DynamicString& out, String pattern, Span<const FormatArg> args, bool replace) {
    constexpr u64 k_stack_text_size = 256;
    FixedSizeAllocator<k_stack_text_size> text_allocator(&GeneralPurposeAllocator::Instance());
    DynamicString text(text_allocator);
    text.Reserve(k_stack_text_size);
    auto outcome = FormatEngine(text, pattern, args);
    if (replace) out.Clear();
    Append(out, text.Items());
    return outcome;
}

} // namespace HV
