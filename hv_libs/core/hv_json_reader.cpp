// The JSON reader: one pass of a scanner and a small state machine that turns text into handler events.
#include "hv_libs/core/hv_json_reader.h"

#include <bit>
#include <cstring>

#include "hv_libs/core/hv_allocators.h"
#include "hv_libs/core/hv_assert.h"
#include "hv_libs/core/hv_format.h"
#include "hv_libs/core/hv_string.h"

// SSE2 is part of every x86-64 processor; elsewhere the byte loops do the same work.
#if defined(__SSE2__)
#include <emmintrin.h>
#define HV_JSON_HAS_SSE2 1
#else
#define HV_JSON_HAS_SSE2 0
#endif

namespace HV::JSON {

// ---------------------------------------------------------------------------------------------------------
// Byte scanners

namespace {

constexpr bool IsJsonWhitespace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

const char* SkipWhitespacePortable(const char* cursor, const char* end) {
    while (cursor != end && IsJsonWhitespace(*cursor))
        ++cursor;
    return cursor;
}

const char* FindQuoteOrBackslashPortable(const char* cursor, const char* end) {
    while (cursor != end && *cursor != '"' && *cursor != '\\')
        ++cursor;
    return cursor;
}

#if HV_JSON_HAS_SSE2

// Sixteen tabs, spaces, line feeds and carriage returns: one comparison vector per whitespace byte.
alignas(64) constexpr char k_whitespace_vectors[64] = {
    '\t', '\t', '\t', '\t', '\t', '\t', '\t', '\t', '\t', '\t', '\t', '\t', '\t', '\t', '\t', '\t',
    ' ',  ' ',  ' ',  ' ',  ' ',  ' ',  ' ',  ' ',  ' ',  ' ',  ' ',  ' ',  ' ',  ' ',  ' ',  ' ',
    '\n', '\n', '\n', '\n', '\n', '\n', '\n', '\n', '\n', '\n', '\n', '\n', '\n', '\n', '\n', '\n',
    '\r', '\r', '\r', '\r', '\r', '\r', '\r', '\r', '\r', '\r', '\r', '\r', '\r', '\r', '\r', '\r',
};

// Whole blocks of 16 bytes are tested at once; the last bytes that do not fill a block go one at a time.
const char* SkipWhitespaceSse2(const char* cursor, const char* end) {
    __m128i const tabs = _mm_load_si128((const __m128i*)(k_whitespace_vectors + 0));
    __m128i const spaces = _mm_load_si128((const __m128i*)(k_whitespace_vectors + 16));
    __m128i const line_feeds = _mm_load_si128((const __m128i*)(k_whitespace_vectors + 32));
    __m128i const returns = _mm_load_si128((const __m128i*)(k_whitespace_vectors + 48));
    while (end - cursor >= 16) {
        __m128i const block = _mm_loadu_si128((const __m128i*)cursor);
        __m128i const matches = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(block, tabs), _mm_cmpeq_epi8(block, spaces)),
                                             _mm_or_si128(_mm_cmpeq_epi8(block, line_feeds), _mm_cmpeq_epi8(block, returns)));
        u32 const others = ~(u32)_mm_movemask_epi8(matches) & 0xFFFF;
        if (others) return cursor + std::countr_zero(others);
        cursor += 16;
    }
    return SkipWhitespacePortable(cursor, end);
}

const char* FindQuoteOrBackslashSse2(const char* cursor, const char* end) {
    __m128i const quotes = _mm_set1_epi8('"');
    __m128i const backslashes = _mm_set1_epi8('\\');
    while (end - cursor >= 16) {
        __m128i const block = _mm_loadu_si128((const __m128i*)cursor);
        __m128i const matches = _mm_or_si128(_mm_cmpeq_epi8(block, quotes), _mm_cmpeq_epi8(block, backslashes));
        u32 const found = (u32)_mm_movemask_epi8(matches);
        if (found) return cursor + std::countr_zero(found);
        cursor += 16;
    }
    return FindQuoteOrBackslashPortable(cursor, end);
}

constexpr detail::ByteScanners k_scanners[] = {
    {"sse2", &SkipWhitespaceSse2, &FindQuoteOrBackslashSse2},
    {"portable", &SkipWhitespacePortable, &FindQuoteOrBackslashPortable},
};

const char* SkipWhitespace(const char* cursor, const char* end) { return SkipWhitespaceSse2(cursor, end); }
const char* FindQuoteOrBackslash(const char* cursor, const char* end) { return FindQuoteOrBackslashSse2(cursor, end); }

#else

constexpr detail::ByteScanners k_scanners[] = {
    {"portable", &SkipWhitespacePortable, &FindQuoteOrBackslashPortable},
};

const char* SkipWhitespace(const char* cursor, const char* end) { return SkipWhitespacePortable(cursor, end); }
const char* FindQuoteOrBackslash(const char* cursor, const char* end) { return FindQuoteOrBackslashPortable(cursor, end); }

#endif

} // namespace

Span<const detail::ByteScanners> detail::AllByteScanners() { return {k_scanners, sizeof(k_scanners) / sizeof(k_scanners[0])}; }

// ---------------------------------------------------------------------------------------------------------
// Tokens

namespace {

enum class Token : u8 {
    Colon,
    OpenBracket,
    CloseBracket,
    OpenBrace,
    CloseBrace,
    Comma,
    String,
    Scalar, // a number, true, false or null
    Comment,
    EndOfInput,
    Error,
};

// Parser states, one bit each so that the test for whether a token may stand here is one mask test.
constexpr u8 k_object_expects_key_or_end = 0x01;
constexpr u8 k_object_after_value = 0x02;
constexpr u8 k_array_after_value = 0x04;
constexpr u8 k_object_expects_colon = 0x08;
constexpr u8 k_object_expects_value = 0x10;
constexpr u8 k_array_expects_value_or_end = 0x20;
constexpr u8 k_top_level = 0x40;
// The top level once its container has closed: nothing but the end may follow.
constexpr u8 k_document_ended = 0x80;

constexpr u8 k_value_may_stand = k_object_expects_value | k_array_expects_value_or_end;
constexpr u8 k_container_may_open = k_value_may_stand | k_top_level;

enum class ContainerKind : u8 { Object, Array };

struct NestingEntry {
    ContainerKind kind;
    u8 state;
};

// Character classes for the number and word runs.
constexpr u8 k_number_char = 0x01; // 0-9 . e E - +
constexpr u8 k_float_marker = 0x02; // + . e E
constexpr u8 k_minus = 0x04;
constexpr u8 k_word_char = 0x08; // A-Z a-z 0-9 _
constexpr u8 k_letter = 0x10; // A-Z a-z: the start of a word

struct CharClasses {
    u8 of[256] {};
};

constexpr CharClasses MakeCharClasses() {
    CharClasses classes;
    for (int c = '0'; c <= '9'; ++c)
        classes.of[c] = k_number_char | k_word_char;
    for (int c = 'a'; c <= 'z'; ++c)
        classes.of[c] = k_word_char | k_letter;
    for (int c = 'A'; c <= 'Z'; ++c)
        classes.of[c] = k_word_char | k_letter;
    classes.of[(u8)'_'] = k_word_char;
    classes.of[(u8)'.'] = k_number_char | k_float_marker;
    classes.of[(u8)'+'] = k_number_char | k_float_marker;
    classes.of[(u8)'e'] |= k_number_char | k_float_marker;
    classes.of[(u8)'E'] |= k_number_char | k_float_marker;
    classes.of[(u8)'-'] = k_number_char | k_minus;
    return classes;
}

constexpr CharClasses k_char_classes = MakeCharClasses();

constexpr u8 ClassOf(char c) { return k_char_classes.of[(u8)c]; }

// Unsigned numbers from the largest signed value up, that value included, are reported as UInt.
constexpr u64 k_smallest_uint_event = 9223372036854775807ull;

constexpr int HexDigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

constexpr bool IsDigit(char c) { return c >= '0' && c <= '9'; }

constexpr f64 k_exact_powers_of_ten[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                         1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// The common short decimals ("-12.5", "3e-4") without the general conversion. When the digits form an integer
// of at most 2^53 and the power of ten is at most 22 either way, both are exact doubles, so one correctly
// rounded multiplication or division gives the correctly rounded value the general conversion gives. Anything
// else, including every malformed text, returns false and goes to the general conversion.
bool ReadShortDecimal(String run, f64& value) {
    const char* p = run.data;
    const char* const end = run.data + run.size;
    bool const negative = p != end && *p == '-';
    if (negative) ++p;

    u64 mantissa = 0;
    int digits = 0;
    int scale = 0;
    const char* const integer_start = p;
    for (; p != end && IsDigit(*p); ++p, ++digits)
        mantissa = mantissa * 10 + (u64)(*p - '0');
    if (p == integer_start) return false;
    if (p != end && *p == '.') {
        const char* const fraction_start = ++p;
        for (; p != end && IsDigit(*p); ++p, ++digits, --scale)
            mantissa = mantissa * 10 + (u64)(*p - '0');
        if (p == fraction_start) return false;
    }
    if (p != end && (*p == 'e' || *p == 'E')) {
        ++p;
        bool const negative_exponent = p != end && *p == '-';
        if (p != end && (*p == '-' || *p == '+')) ++p;
        const char* const exponent_start = p;
        int exponent = 0;
        for (; p != end && IsDigit(*p) && exponent < 1000; ++p)
            exponent = exponent * 10 + (*p - '0');
        if (p == exponent_start) return false;
        scale += negative_exponent ? -exponent : exponent;
    }
    // Past 19 digits the mantissa may have wrapped; such texts are never taken here.
    if (p != end || digits > 19 || mantissa > (1ull << 53) || scale < -22 || scale > 22) return false;

    f64 const magnitude = scale < 0 ? (f64)mantissa / k_exact_powers_of_ten[-scale] : (f64)mantissa * k_exact_powers_of_ten[scale];
    value = negative ? -magnitude : magnitude;
    return true;
}

// Decodes the content of a string with escapes into `out`, which has room for content.size bytes (no escape
// makes its text longer). Each \u escape is encoded on its own; surrogate pairs are not joined. Returns the
// decoded size, or -1 for an escape that is not valid.
s64 DecodeEscapes(String content, char* out) {
    char* const out_start = out;
    const char* p = content.data;
    const char* const end = content.data + content.size;
    while (p != end) {
        const char* const backslash = (const char*)std::memchr(p, '\\', (usize)(end - p));
        const char* const run_end = backslash ? backslash : end;
        std::memcpy(out, p, (usize)(run_end - p));
        out += run_end - p;
        if (!backslash) break;
        // The closing quote was found by skipping the byte after every backslash, so one follows here.
        char const escaped = backslash[1];
        p = backslash + 2;
        switch (escaped) {
            case '"': *out++ = '"'; break;
            case '\\': *out++ = '\\'; break;
            case '/': *out++ = '/'; break;
            case 'b': *out++ = '\b'; break;
            case 'f': *out++ = '\f'; break;
            case 'n': *out++ = '\n'; break;
            case 'r': *out++ = '\r'; break;
            case 't': *out++ = '\t'; break;
            case 'u': {
                if (end - p < 4) return -1;
                u32 code_point = 0;
                for (int i = 0; i < 4; ++i) {
                    int const digit = HexDigitValue(p[i]);
                    if (digit < 0) return -1;
                    code_point = code_point * 16 + (u32)digit;
                }
                p += 4;
                if (code_point <= 0x7F) {
                    *out++ = (char)code_point;
                } else if (code_point <= 0x7FF) {
                    *out++ = (char)(0xC0 | (code_point >> 6));
                    *out++ = (char)(0x80 | (code_point & 0x3F));
                } else {
                    *out++ = (char)(0xE0 | (code_point >> 12));
                    *out++ = (char)(0x80 | ((code_point >> 6) & 0x3F));
                    *out++ = (char)(0x80 | (code_point & 0x3F));
                }
                break;
            }
            default: return -1;
        }
    }
    return out - out_start;
}

constexpr bool IsContainerStart(EventType type) { return type == EventType::ObjectStart || type == EventType::ArrayStart; }
constexpr bool IsContainerEnd(EventType type) { return type == EventType::ObjectEnd || type == EventType::ArrayEnd; }

// An event that neither starts nor ends a container goes to the top handler unless it is skipping. Nothing
// follows the call either way: the depth cannot have reached the skip depth while the handler is called.
inline void DispatchValue(DynamicArray<EventHandler>& stack, const Event& event) {
    EventHandler& top = stack.data[stack.size - 1];
    if (top.depth < top.skip_depth) (void)top.handler(stack, event);
}

// ---------------------------------------------------------------------------------------------------------
// The reader

class Reader {
  public:
    Reader(String text, ReaderSettings settings, DynamicArray<EventHandler>& handlers,
           DynamicArray<NestingEntry>& nesting)
        : m_cursor(text.data), m_end(text.data + text.size), m_settings(settings), m_handlers(handlers),
          m_nesting(nesting) {}

    Outcome<void> Run();

  private:
    Token Scan();
    Token ScanString();
    Token ScanNumber();
    Token ScanWord();
    Token ScanComment();
    Token Fail(ErrorCode error) {
        m_error = error;
        return Token::Error;
    }

    u8 State() const { return m_nesting.size ? m_nesting.data[m_nesting.size - 1].state : m_top_state; }
    void SetState(u8 state) { m_nesting.data[m_nesting.size - 1].state = state; }

    // The stack empties only when the top-level container closes, and nothing may be read after that.
    void Emit(String key, EventType type, EventValue value) {
        if (m_handlers.size == 0) return;
        Event const event {key, type, value};
        m_handlers.data[m_handlers.size - 1].Dispatch(m_handlers, event);
    }
    // Values are most of the events, and of the stack's rules only the skip test applies to them.
    void EmitValue(EventType type, EventValue value) {
        if (m_handlers.size == 0) return;
        DispatchValue(m_handlers, Event {m_pending_key, type, value});
    }
    void Open(ContainerKind kind);
    void Close(EventType type);

    const char* m_cursor;
    const char* const m_end;
    ReaderSettings const m_settings;
    DynamicArray<EventHandler>& m_handlers;
    DynamicArray<NestingEntry>& m_nesting;
    u8 m_top_state = k_top_level;
    Token m_last_significant = Token::EndOfInput;
    String m_pending_key {};
    // The text of the last string token, or the event of the last scalar token.
    String m_token_text {};
    EventType m_scalar_type = EventType::Null;
    EventValue m_scalar_value {};
    ErrorCode m_error {};
};

// Whitespace runs are skipped here rather than handed to the parser loop, which would only skip them.
Token Reader::Scan() {
    for (;;) {
        if (m_cursor == m_end) return Token::EndOfInput;
        switch (*m_cursor) {
            case ' ':
            case '\t':
            case '\n':
            case '\r': m_cursor = SkipWhitespace(m_cursor, m_end); continue;
            case '"': return ScanString();
            case ',': ++m_cursor; return Token::Comma;
            case ':': ++m_cursor; return Token::Colon;
            case '[': ++m_cursor; return Token::OpenBracket;
            case ']': ++m_cursor; return Token::CloseBracket;
            case '{': ++m_cursor; return Token::OpenBrace;
            case '}': ++m_cursor; return Token::CloseBrace;
            case '/':
                if (m_settings.allow_comments) return ScanComment();
                return Fail(HV_ERROR(JsonError, "Unexpected character."));
            case '-':
            case '0':
            case '1':
            case '2':
            case '3':
            case '4':
            case '5':
            case '6':
            case '7':
            case '8':
            case '9': return ScanNumber();
            default:
                if (ClassOf(*m_cursor) & k_letter) return ScanWord();
                return Fail(HV_ERROR(JsonError, "Unexpected character."));
        }
    }
}

Token Reader::ScanString() {
    const char* const start = m_cursor + 1;
    const char* p = start;
    bool has_escape = false;
    for (;;) {
        p = FindQuoteOrBackslash(p, m_end);
        if (p == m_end) return Fail(HV_ERROR(JsonError, "Expected quote at end of string."));
        if (*p == '"') break;
        // A backslash hides the next byte from the search for the closing quote.
        has_escape = true;
        if (m_end - p < 2) return Fail(HV_ERROR(JsonError, "Expected quote at end of string."));
        p += 2;
    }
    String const content {start, (u64)(p - start)};
    m_cursor = p + 1;
    if (!has_escape) {
        m_token_text = content;
        return Token::String;
    }

    // Decoded text lives in the thread's scratch memory and is released with the caller's scratch scope.
    auto const buffer = ScratchAllocator().Allocate(content.size, 1);
    s64 const decoded = DecodeEscapes(content, (char*)buffer.data);
    if (decoded < 0) return Fail(HV_ERROR(JsonError, "Invalid escape characters."));
    m_token_text = {(const char*)buffer.data, (u64)decoded};
    return Token::String;
}

Token Reader::ScanNumber() {
    const char* p = m_cursor;
    u8 seen = 0;
    u64 digits_value = 0;
    while (p != m_end && (ClassOf(*p) & k_number_char)) {
        seen |= ClassOf(*p);
        digits_value = digits_value * 10 + (u64)(u8)(*p - '0');
        ++p;
    }
    String const run {m_cursor, (u64)(p - m_cursor)};
    m_cursor = p;
    m_scalar_value = {};

    // Up to 18 digits cannot overflow, so the value gathered on the way is the parser's, and it is an Int.
    if (!(seen & (k_float_marker | k_minus)) && run.size <= 18) {
        m_scalar_type = EventType::Int;
        m_scalar_value.as_int = (s64)digits_value;
        return Token::Scalar;
    }
    if (!(seen & k_float_marker) && run.size >= 2 && run.size <= 19 && run.data[0] == '-') {
        u64 magnitude = 0;
        u64 i = 1;
        for (; i < run.size && IsDigit(run.data[i]); ++i)
            magnitude = magnitude * 10 + (u64)(run.data[i] - '0');
        if (i == run.size) {
            m_scalar_type = EventType::Int;
            m_scalar_value.as_int = -(s64)magnitude;
            return Token::Scalar;
        }
    }

    u64 num_chars_read;
    if (seen & k_float_marker) {
        m_scalar_type = EventType::Double;
        if (ReadShortDecimal(run, m_scalar_value.as_double)) return Token::Scalar;
        auto parsed = StringToDouble(run);
        if (parsed.HasError()) return Fail(parsed.Error());
        m_scalar_type = EventType::Double;
        m_scalar_value.as_double = parsed.Value().value;
        num_chars_read = parsed.Value().num_chars_read;
    } else if (seen & k_minus) {
        auto parsed = StringToSigned(run);
        if (parsed.HasError()) return Fail(parsed.Error());
        m_scalar_type = EventType::Int;
        m_scalar_value.as_int = parsed.Value().value;
        num_chars_read = parsed.Value().num_chars_read;
    } else {
        auto parsed = StringToUnsigned(run);
        if (parsed.HasError()) return Fail(parsed.Error());
        u64 const value = parsed.Value().value;
        if (value < k_smallest_uint_event) {
            m_scalar_type = EventType::Int;
            m_scalar_value.as_int = (s64)value;
        } else {
            m_scalar_type = EventType::UInt;
            m_scalar_value.as_uint = value;
        }
        num_chars_read = parsed.Value().num_chars_read;
    }
    if (num_chars_read != run.size) return Fail(HV_ERROR(JsonError, "The number is not in a correct format."));
    return Token::Scalar;
}

Token Reader::ScanWord() {
    const char* p = m_cursor;
    while (p != m_end && (ClassOf(*p) & k_word_char))
        ++p;
    String const word {m_cursor, (u64)(p - m_cursor)};
    m_cursor = p;
    m_scalar_value = {};
    if (word == "true"_s) {
        m_scalar_type = EventType::Bool;
        m_scalar_value.as_bool = true;
    } else if (word == "false"_s) {
        m_scalar_type = EventType::Bool;
    } else if (word == "null"_s) {
        m_scalar_type = EventType::Null;
    } else {
        return Fail(HV_ERROR(JsonError, "Unknown alphanumeric value."));
    }
    return Token::Scalar;
}

// A line comment leaves its line break to the whitespace run, so one must follow before the end of the text.
Token Reader::ScanComment() {
    if (m_end - m_cursor < 3) return Fail(HV_ERROR(JsonError, "No end of comment."));
    char const kind = m_cursor[1];
    const char* p = m_cursor + 2;
    if (kind == '/') {
        while (p != m_end && *p != '\n' && *p != '\r')
            ++p;
        if (p == m_end) return Fail(HV_ERROR(JsonError, "No end of comment."));
        m_cursor = p;
        return Token::Comment;
    }
    if (kind == '*') {
        for (; m_end - p >= 2; ++p) {
            if (p[0] == '*' && p[1] == '/') {
                m_cursor = p + 2;
                return Token::Comment;
            }
        }
        return Fail(HV_ERROR(JsonError, "No end of comment."));
    }
    return Fail(HV_ERROR(JsonError, "Unexpected character."));
}

void Reader::Open(ContainerKind kind) {
    Emit(m_pending_key, kind == ContainerKind::Object ? EventType::ObjectStart : EventType::ArrayStart, {});
    m_nesting.Append({kind, kind == ContainerKind::Object ? k_object_expects_key_or_end : k_array_expects_value_or_end});
    m_pending_key = {};
}

void Reader::Close(EventType type) {
    Emit({}, type, {});
    m_nesting.RemoveLast();
    if (m_nesting.size == 0)
        m_top_state = k_document_ended;
    else
        SetState(m_nesting.Last().kind == ContainerKind::Object ? k_object_after_value : k_array_after_value);
    m_pending_key = {};
}

Outcome<void> Reader::Run() {
    for (;;) {
        Token const token = Scan();
        u8 const state = State();
        switch (token) {
            case Token::Comment: continue;
            case Token::Error: return m_error;
            case Token::EndOfInput:
                if (state & (k_top_level | k_document_ended)) return {};
                return HV_ERROR(JsonError, "Unexpected end of file.");
            case Token::OpenBrace:
                if (!(state & k_container_may_open)) return HV_ERROR(JsonError, "Unexpected open brace.");
                Open(ContainerKind::Object);
                break;
            case Token::OpenBracket:
                if (!(state & k_container_may_open)) return HV_ERROR(JsonError, "Unexpected open bracket.");
                Open(ContainerKind::Array);
                break;
            case Token::CloseBrace:
                if (!(state & (k_object_expects_key_or_end | k_object_after_value)))
                    return HV_ERROR(JsonError, "Unexpected close brace.");
                if (m_last_significant == Token::Comma && !m_settings.allow_trailing_commas)
                    return HV_ERROR(JsonError, "Trailing commas are not allowed.");
                Close(EventType::ObjectEnd);
                break;
            case Token::CloseBracket:
                if (!(state & (k_array_after_value | k_array_expects_value_or_end)))
                    return HV_ERROR(JsonError, "Unexpected close bracket.");
                if (m_last_significant == Token::Comma && !m_settings.allow_trailing_commas)
                    return HV_ERROR(JsonError, "Trailing commas are not allowed.");
                Close(EventType::ArrayEnd);
                break;
            case Token::Comma:
                if (!(state & (k_object_after_value | k_array_after_value))) return HV_ERROR(JsonError, "Unexpected comma.");
                SetState(state == k_object_after_value ? k_object_expects_key_or_end : k_array_expects_value_or_end);
                m_pending_key = {};
                break;
            case Token::Colon:
                if (state != k_object_expects_colon) return HV_ERROR(JsonError, "Unexpected colon.");
                SetState(k_object_expects_value);
                break;
            case Token::String:
                if (state == k_object_expects_key_or_end) {
                    m_pending_key = m_token_text;
                    SetState(k_object_expects_colon);
                    break;
                }
                if (!(state & k_value_may_stand)) return HV_ERROR(JsonError, "Unexpected string.");
                {
                    EventValue value;
                    value.as_string = m_token_text;
                    EmitValue(EventType::String, value);
                }
                SetState(state == k_object_expects_value ? k_object_after_value : k_array_after_value);
                break;
            case Token::Scalar:
                if (!(state & k_value_may_stand)) return HV_ERROR(JsonError, "Unexpected value.");
                EmitValue(m_scalar_type, m_scalar_value);
                SetState(state == k_object_expects_value ? k_object_after_value : k_array_after_value);
                break;
        }
        m_last_significant = token;
    }
}

} // namespace

constexpr u64 k_inline_stack_bytes = 760;
constexpr u64 k_initial_handlers = 10;
constexpr u64 k_initial_nesting = 20;
static_assert(k_initial_handlers * sizeof(EventHandler) + k_initial_nesting * sizeof(NestingEntry) + alignof(EventHandler) <=
                  k_inline_stack_bytes,
              "both stacks start inside the reader's inline buffer");

Outcome<void> Parse(String text, HandlerFunction handler, ReaderSettings settings) {
    // Both stacks live in this frame until they outgrow it; only deep documents reach the scratch memory.
    FixedSizeAllocator<k_inline_stack_bytes> stack_memory(&ScratchAllocator());
    DynamicArray<EventHandler> handlers(stack_memory);
    handlers.Reserve(k_initial_handlers);
    DynamicArray<NestingEntry> nesting(stack_memory);
    nesting.Reserve(k_initial_nesting);
    handlers.Emplace(static_cast<HandlerFunction&&>(handler));

    // On an error the entries still on the stack are destroyed with it, without another event.
    Reader reader(text, settings, handlers, nesting);
    return reader.Run();
}

// ---------------------------------------------------------------------------------------------------------
// The handler stack

namespace {

Event MadeUpEvent(EventType type) {
    Event event;
    event.type = type;
    return event;
}

} // namespace

void EventHandler::Dispatch(DynamicArray<EventHandler>& stack, const Event& event) {
    // Work through the index: a handler may push onto the stack, which can move every entry.
    HV_ASSERT(stack.size && this == &stack.Last(), "events go to the top of the handler stack");
    u64 const index = stack.size - 1;

    if (!IsContainerStart(event.type) && !IsContainerEnd(event.type)) return DispatchValue(stack, event);
    if (IsContainerStart(event.type)) {
        if (depth++ == 0) {
            (void)handler(stack, MadeUpEvent(EventType::HandlingStarted));
            return;
        }
        // Room for the entry the handler may push, so the function being called is not moved under itself.
        stack.Reserve(stack.size + 1);
    } else {
        if (--depth == 0) {
            (void)handler(stack, MadeUpEvent(EventType::HandlingEnded));
            HV_ASSERT(stack.size == index + 1, "a handler pushed an entry without a container to own");
            stack.RemoveLast();
            if (stack.size) stack.Last().Dispatch(stack, event);
            return;
        }
    }

    EventHandler* self = &stack[index];
    if (self->depth < self->skip_depth) {
        bool const used = self->handler(stack, event);
        self = &stack[index];
        if (!used) {
            // Refusing a nested container skips it whole; its end brings the depth back to skip_depth.
            if (IsContainerStart(event.type)) self->skip_depth = self->depth - 1;
            return;
        }
    }
    if (self->depth == self->skip_depth) self->skip_depth = k_no_skip_depth;
}

namespace {

bool Matches(const Event& event, EventType container_type, String key) {
    // Only a container can have a handler of its own: its end is what removes the handler again.
    return IsContainerStart(container_type) && event.type == container_type && event.key == key;
}

// The handler is built in its place on the stack from `function`, whatever kind of callable it is.
template <typename F>
void PushHandler(DynamicArray<EventHandler>& stack, const Event& event, F&& function) {
    stack.Emplace(static_cast<F&&>(function));
    stack.Last().Dispatch(stack, event);
}

} // namespace

bool PushHandlerIfMatching(DynamicArray<EventHandler>& stack, const Event& event, EventType container_type, String key,
                           HandlerFunction handler) {
    if (!Matches(event, container_type, key)) return false;
    PushHandler(stack, event, static_cast<HandlerFunction&&>(handler));
    return true;
}

bool SetIfMatchingArray(DynamicArray<EventHandler>& stack, const Event& event, String key,
                        DynamicArray<DynamicArray<char>>& out, Allocator& allocator) {
    if (!Matches(event, EventType::ArrayStart, key)) return false;
    PushHandler(stack, event, [out = &out, allocator = &allocator](DynamicArray<EventHandler>&, const Event& element) {
        if (element.type != EventType::String) return false;
        out->Emplace(element.value.as_string, *allocator);
        return true;
    });
    return true;
}

bool SetIfMatching(const Event& event, String key, Optional<Version>& out) {
    if (event.type != EventType::String || !(event.key == key)) return false;
    out = ParseVersionString(event.value.as_string);
    return true;
}

bool SetIfMatching(const Event& event, String key, bool& out) {
    if (event.type != EventType::Bool || !(event.key == key)) return false;
    out = event.value.as_bool;
    return true;
}

bool SetIfMatching(const Event& event, String key, s32& out) {
    if (event.type != EventType::Int || !(event.key == key)) return false;
    if (event.value.as_int < -2147483648ll || event.value.as_int > 2147483647ll) return false;
    out = (s32)event.value.as_int;
    return true;
}

bool SetIfMatching(const Event& event, String key, u64& out) {
    if (!(event.key == key)) return false;
    if (event.type == EventType::UInt) {
        out = event.value.as_uint;
        return true;
    }
    if (event.type == EventType::Int && event.value.as_int >= 0) {
        out = (u64)event.value.as_int;
        return true;
    }
    return false;
}

bool SetIfMatching(const Event& event, String key, DynamicString& out) {
    if (event.type != EventType::String || !(event.key == key)) return false;
    Assign(out, event.value.as_string);
    return true;
}

} // namespace HV::JSON

// ---------------------------------------------------------------------------------------------------------
// Versions

namespace HV {

namespace {

String TrimStart(String text) {
    while (text.size && IsWhitespace(text.data[0]))
        text = text.SubSpan(1);
    return text;
}

String TrimEnd(String text) {
    while (text.size && IsWhitespace(text.data[text.size - 1]))
        --text.size;
    return text;
}

// Only a run of decimal digits is a version part; larger values than 255 keep their low 8 bits.
Optional<u8> VersionPart(String text) {
    if (text.size == 0) return {};
    for (char const c : text)
        if (c < '0' || c > '9') return {};
    auto parsed = StringToUnsigned(text);
    if (parsed.HasError()) return {};
    return (u8)(parsed.Value().value & 0xFF);
}

} // namespace

Optional<Version> ParseVersionString(String text) {
    s64 const first_dot = Find(text, '.');
    if (first_dot < 0) return {};
    s64 const second_dot = Find(text, '.', (u64)first_dot + 1);
    if (second_dot < 0 || Find(text, '.', (u64)second_dot + 1) >= 0) return {};

    String const major_text = text.SubSpan(0, (u64)first_dot);
    String const minor_text = text.SubSpan((u64)first_dot + 1, (u64)(second_dot - first_dot - 1));
    String const rest = text.SubSpan((u64)second_dot + 1);
    if (rest.size == 0) return {};

    constexpr String k_beta_marker = "-Beta"_s;
    String patch_text = rest;
    String beta_text {};
    bool has_beta = false;
    for (u64 i = 0; i + k_beta_marker.size <= rest.size; ++i) {
        if (rest.SubSpan(i).StartsWith(k_beta_marker)) {
            patch_text = rest.SubSpan(0, i);
            beta_text = rest.SubSpan(i + k_beta_marker.size);
            has_beta = true;
            break;
        }
    }

    auto const major = VersionPart(TrimEnd(TrimStart(major_text)));
    auto const minor = VersionPart(TrimEnd(TrimStart(minor_text)));
    auto const patch = VersionPart(TrimEnd(TrimStart(patch_text)));
    if (!major || !minor || !patch) return {};
    Version version {*major, *minor, *patch, {}};
    if (has_beta) {
        // The beta number is trimmed only in front: nothing may follow it.
        auto const beta = VersionPart(TrimStart(beta_text));
        if (!beta) return {};
        version.beta = *beta;
    }
    return version;
}

DynamicString FormatVersion(Version version, Allocator& allocator) {
    DynamicString text(allocator);
    AppendFormat(text, "{}.{}.{}"_s, version.major, version.minor, version.patch);
    if (version.beta) AppendFormat(text, "-Beta{}"_s, *version.beta);
    return text;
}

} // namespace HV
