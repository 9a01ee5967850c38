// ErrorCode: a number, the category that gives it meaning, and the place in the source that raised it.
#pragma once

#include "hv_libs/core/hv_base.h"
#include "hv_libs/core/hv_span.h"

namespace HV {

template <typename T>
class DynamicArray;
using DynamicString = DynamicArray<char>;

class ErrorCodeType {
  public:
    virtual String CategoryId() const = 0;
    virtual void WriteMessage(s64 code, DynamicString& out) const = 0;
    virtual void WriteSummary(s64 code, DynamicString& out) const { WriteMessage(code, out); }

  protected:
    ~ErrorCodeType() = default;
};

enum class HVErrorType : s64 {
    TextEncodingInvalid = 0,
    BufferTooSmall = 1,
    InvalidFormatString = 2,
    UnknownDll = 3,
    NumberTooLargeForType = 4,
    StringIsNotANumber = 5,
    OperationCancelled = 6,
    InvalidArguments = 7,
    CannotFindExePath = 8,
    ClipboardUnavailable = 9,
    JsonError = 10,
    DoesNotExist = 11,
    AlreadyExists = 12,
    TooManyFilesOpen = 13,
    TooManyFilesInFolder = 14,
    AccessDenied = 15,
    AlreadyAFile = 16,
    AlreadyAFolder = 17,
    UnknownFileType = 18,
    FailedWritingFile = 19,
    FailedReadingFile = 20,
    ChecksumMismatch = 21,
    ProgramFailed = 22,
};

// The library's own numbers (HVErrorType), with a short summary and a user-facing message for each.
class HVErrorCodeType final : public ErrorCodeType {
  public:
    String CategoryId() const override;
    void WriteMessage(s64 code, DynamicString& out) const override;
    void WriteSummary(s64 code, DynamicString& out) const override;
};

// Runtime-library errno values, described by the runtime library.
class ErrnoErrorCodeType final : public ErrorCodeType {
  public:
    String CategoryId() const override;
    void WriteMessage(s64 code, DynamicString& out) const override;
};

// Operating-system error numbers (GetLastError values); WinHTTP numbers have texts of our own.
class Win32ErrorCodeType final : public ErrorCodeType {
  public:
    String CategoryId() const override;
    void WriteMessage(s64 code, DynamicString& out) const override;
};

// HTTP status codes of failed requests.
class HttpErrorCodeType final : public ErrorCodeType {
  public:
    String CategoryId() const override;
    void WriteMessage(s64 code, DynamicString& out) const override;
};

// The four categories. Each is one constant object; codes of one category point to the same object.
extern const ErrorCodeType& hv_error_category;
extern const ErrorCodeType& errno_error_category;
extern const ErrorCodeType& win32_error_category;
extern const ErrorCodeType& http_error_category;

struct ErrorCode {
    s64 code = 0;
    const ErrorCodeType* type = nullptr;
    const char* context = nullptr;

    constexpr ErrorCode() = default;
    constexpr ErrorCode(s64 c, const ErrorCodeType* t, const char* ctx) : code(c), type(t), context(ctx) {}
    ErrorCode(HVErrorType e, const char* ctx) : code((s64)e), type(&hv_error_category), context(ctx) {}

    friend bool operator==(const ErrorCode& a, HVErrorType e) {
        return a.type == &hv_error_category && a.code == (s64)e;
    }
    // Two codes are the same failure when number and category match; where they came from does not matter.
    friend bool operator==(const ErrorCode& a, const ErrorCode& b) { return a.type == b.type && a.code == b.code; }
};

inline ErrorCode HttpErrorCode(s64 status, const char* context) { return {status, &http_error_category, context}; }

// Implemented once (hv_error_code.cpp)

// Operating-system error numbers (GetLastError values) and runtime-library errno values. A few of them
// become the library's own codes so that callers can test for them on every platform.
ErrorCode Win32ErrorCode(s64 error, const char* context);
ErrorCode ErrnoErrorCode(s64 error, const char* context);

enum ErrorTextFlags : u32 {
    ErrorTextFlagsMessage = 1,
    ErrorTextFlagsSummary = 2,
    ErrorTextFlagsCode = 4,
    ErrorTextFlagsContext = 8,
    ErrorTextFlagsDefault = ErrorTextFlagsMessage | ErrorTextFlagsCode | ErrorTextFlagsContext,
};

// Appends the text of `error` selected by `flags`. The whole of `out` is trimmed, so pass a fresh string.
void AppendErrorText(DynamicString& out, ErrorCode error, u32 flags = ErrorTextFlagsDefault);

// The WinHTTP text for `code`, or an empty text when the number is not a WinHTTP error.
String WinHttpErrorText(s64 code);

namespace detail {
// The start of the text shown when the system could not describe an error: an apology and where to report
// it. The platform unit adds which call failed and what it returned.
void AppendUndescribedErrorApology(DynamicString& out);

// The context text "<operation>. File: <unit>. Line: <line>." is built at compile time from the real
// place in the source. __FILE__ is made relative to the repository root by the build
// (-ffile-prefix-map); the extension is dropped so the text names the unit.
constexpr u64 UnitNameEnd(const char* file) {
    u64 const size = NullTerminatedSize(file);
    for (u64 i = size; i-- > 0;) {
        if (file[i] == '.') return i;
        if (file[i] == '/' || file[i] == '\\') break;
    }
    return size;
}

constexpr u64 DecimalDigits(s64 line) {
    u64 digits = 1;
    while (line >= 10) {
        line /= 10;
        ++digits;
    }
    return digits;
}

constexpr u64 ContextTextSize(const char* operation, const char* file, s64 line) {
    return NullTerminatedSize(operation) + 8 + UnitNameEnd(file) + 8 + DecimalDigits(line) + 1;
}

template <u64 N>
struct ContextText {
    char chars[N + 1] {};
};

template <u64 N>
constexpr ContextText<N> MakeContextText(const char* operation, const char* file, s64 line) {
    ContextText<N> result;
    u64 pos = 0;
    auto append = [&](const char* text, u64 size) {
        for (u64 i = 0; i < size; ++i)
            result.chars[pos++] = text[i];
    };
    append(operation, NullTerminatedSize(operation));
    append(". File: ", 8);
    append(file, UnitNameEnd(file));
    append(". Line: ", 8);
    u64 const digits = DecimalDigits(line);
    for (u64 i = 0; i < digits; ++i) {
        result.chars[pos + digits - 1 - i] = char('0' + line % 10);
        line /= 10;
    }
    pos += digits;
    result.chars[pos++] = '.';
    result.chars[pos] = 0;
    return result;
}

} // namespace detail

} // namespace HV

// A constant, null-terminated context text naming `operation` (a string literal, "" when there is no
// single call to name) and the place of this macro in the source.
#define HV_ERROR_CONTEXT(operation)                                                                         \
    ([]() -> const char* {                                                                                  \
        static constexpr auto k_context_text =                                                              \
            ::HV::detail::MakeContextText<::HV::detail::ContextTextSize(operation, __FILE__, __LINE__)>(    \
                operation, __FILE__, __LINE__);                                                             \
        return k_context_text.chars;                                                                        \
    }())

// An error of the library's own category raised here.
#define HV_ERROR(hv_error_type, operation) ::HV::ErrorCode(::HV::HVErrorType::hv_error_type, HV_ERROR_CONTEXT(operation))

// Implemented per platform (hv_error_code_posix.cpp, hv_error_code_windows.cpp).
namespace HV::platform {
// Appends the runtime library's text for an errno value.
void AppendErrnoMessage(s64 code, DynamicString& out);
// Appends the system's text for an operating-system error number that has no WinHTTP text.
void AppendSystemErrorMessage(s64 code, DynamicString& out);
} // namespace HV::platform
