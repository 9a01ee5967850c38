// Error categories, the mapping of system error numbers onto the library's own codes, and error texts.
#include "hv_libs/core/hv_error_code.h"

#include <cerrno>

#include "hv_libs/core/hv_dynamic_array.h"
#include "hv_libs/core/hv_format.h"

namespace HV {

namespace {

struct HVErrorTexts {
    String summary;
    String message;
};

// Indexed by HVErrorType.
constexpr HVErrorTexts k_hv_error_texts[] = {
    {"Text encoding invalid"_s,
     "The text or filepath is corrupt somehow. Ensure that the text or filepath you have inserted is correct and retry."_s},
    {"Buffer too small"_s, "A miscalculation was made regarding how much memory something should need."_s},
    {"Invalid format string"_s, "Internal error."_s},
    {"Unknown Dll"_s, "Internal error."_s},
    {"Number too large"_s, "Internal error."_s},
    {"Not a number"_s, "Internal error."_s},
    {"Operation cancelled"_s, "Internal error."_s},
    {"Invalid arguments"_s, "Internal error."_s},
    {"Cannot find exe path"_s, "Internal error."_s},
    {"Clipboard unavailable"_s, "Internal error."_s},
    {"JSON error"_s,
     "We cannot understand the contents of the file or data received. It does not appear to be in the JSON format. If you have manually edited a file, please ensure it is valid JSON."_s},
    {"Does not exist"_s, "The file or folder does not exist."_s},
    {"Already exists"_s, "The file or folder already exists."_s},
    {"Too many files open"_s,
     "There are too many files open. Try closing all other programs and/or restarting your computer."_s},
    {"Too many files in folder"_s,
     "The folder that we are searching contains too many files. Try choosing a different folder."_s},
    {"Access denied"_s,
     "You do not have access to the file or folder. This may be because the file/folder is only accesible to certain users, programs or the operating system. It could also be due to the file/folder already being used by another program. Try closing all other programs and/or restarting your computer."_s},
    {"Already a file"_s,
     "We were expecting the path to be a folder, however it already exists as a file. Try renaming the file and retrying."_s},
    {"Already a folder"_s,
     "We were expecting the path to be a file, however it already exists as a folder. Try renaming the folder and retrying."_s},
    {"Unknown file type"_s, "The path is not the type that we expected it - a standard file or a folder."_s},
    {"Failed writing file"_s,
     "We could not save data to the file. Try closing all other programs and/or restarting your computer."_s},
    {"Failed reading file"_s,
     "We could not load information from the file. Try closing all other programs and/or restarting your computer."_s},
    {"Checksum mismatch"_s,
     "The downloaded file is damaged: its checksum does not match the one the server gave. Try again later."_s},
    {"Program failed"_s, "The program that was started ended reporting a failure."_s},
};
// Keeps the table the same length as the enumeration, so adding a value after ProgramFailed
// without a row, or a row without a value, stops the build. Row order is not checked: each row
// must sit at the index equal to its enumerator's number.
static_assert(sizeof(k_hv_error_texts) / sizeof(k_hv_error_texts[0]) == (u64)HVErrorType::ProgramFailed + 1);

// Numbers outside the enumeration are not library errors; they get no text rather than a neighbour's.
const HVErrorTexts* FindHVErrorTexts(s64 code) {
    // Example: code -1 or 23 gives nullptr, so WriteMessage and WriteSummary append nothing and
    // AppendErrorText is left with only the full stop it adds.
    if (code < 0 || code > (s64)HVErrorType::ProgramFailed) return nullptr;
    return &k_hv_error_texts[code];
}

struct WinHttpText {
    s64 code;
    String text;
};

// Searched front to back by WinHttpErrorText, so the first row with a number wins. Every text
// already ends in a full stop, so AppendErrorText adds none after it.
constexpr WinHttpText k_winhttp_texts[] = {
    {12001, "Out of handles."_s},
    {12002, "Timeout."_s},
    {12004, "Internal error."_s},
    {12005, "Invalid url."_s},
    {12006, "Unrecognized scheme."_s},
    {12007, "Name not resolved."_s},
    {12009, "Invalid option."_s},
    {12011, "Option not settable."_s},
    {12012, "Shutdown."_s},
    {12015, "Login failure."_s},
    {12017, "Operation cancelled."_s},
    {12018, "Incorrect handle type."_s},
    {12019, "Incorrect handle state."_s},
    {12029, "Cannot connect."_s},
    {12030, "Connection error."_s},
    {12032, "Resend request."_s},
    {12037, "Secure cert date invalid."_s},
    {12038, "Secure cert cn invalid."_s},
    {12044, "Client auth cert needed."_s},
    {12045, "Secure invalid ca."_s},
    {12057, "Secure cert rev failed."_s},
    {12100, "Cannot call before open."_s},
    {12101, "Cannot call before send."_s},
    {12102, "Cannot call after send."_s},
    {12103, "Cannot call after open."_s},
    {12150, "Header not found."_s},
    {12152, "Invalid server response."_s},
    {12153, "Invalid header."_s},
    {12154, "Invalid query request."_s},
    {12155, "Header already exists."_s},
    {12156, "Redirect failed."_s},
    {12157, "Secure channel error."_s},
    {12166, "Bad auto proxy script."_s},
    {12167, "Unable to download script."_s},
    {12169, "Secure invalid cert."_s},
    {12170, "Secure cert revoked."_s},
    {12172, "Not initialized."_s},
    {12175, "Secure failure."_s},
    {12176, "Unhandled script type."_s},
    {12177, "Script execution error."_s},
    {12178, "Auto proxy service error."_s},
    {12179, "Secure cert wrong usage."_s},
    {12180, "Autodetection failed."_s},
    {12181, "Header count exceeded."_s},
    {12182, "Header size overflow."_s},
    {12183, "Chunked encoding header size overflow."_s},
    {12184, "Response drain overflow."_s},
    {12185, "Client cert no private key."_s},
    {12186, "Client cert no access private key."_s},
    {12187, "Client auth cert needed proxy."_s},
    {12188, "Secure failure proxy."_s},
    {12189, "Reserved 189."_s},
    {12190, "Http protocol mismatch."_s},
};

// Only these four characters count as space; other control characters and non-ASCII spaces are
// kept.
constexpr bool IsTrimmedSpace(char c) { return c == '\r' || c == '\n' || c == '\t' || c == ' '; }

// Works on a view: the front is dropped by moving the start forward and the back by lowering the
// size, so nothing is copied. Text made only of spaces ends with size 0.
String TrimSpace(String text) {
    while (text.size && IsTrimmedSpace(text.data[0]))
        text = text.SubSpan(1);
    while (text.size && IsTrimmedSpace(text.Last()))
        --text.size;
    return text;
}

// Trims `out` in place; its buffer stays.
void TrimSpaceInPlace(DynamicString& out) {
    // The view points into out's own buffer, so it has to be used before out is resized.
    String const trimmed = TrimSpace(out.Items());
    // Source and destination overlap when leading space was cut, hence memmove. When nothing was
    // cut at the front the text already sits in place. Example: "  ab " gives a view at out.data+2
    // of size 2, moved to the start, then the resize leaves "ab".
    if (trimmed.size && trimmed.data != out.data) std::memmove(out.data, trimmed.data, trimmed.size);
    out.Resize(trimmed.size);
}

// A context without an operation to name starts with ". File: "; that lone "." would follow the full stop
// already written, so it is dropped.
String PlaceOfContext(const char* context) {
    // Example: the context ". File: unit. Line: 12." from HV_ERROR_CONTEXT("") becomes "File:
    // unit. Line: 12.", while "Open. File: unit. Line: 12." is kept whole.
    String text = TrimSpace(FromNullTerminated(context));
    if (text.size && text.data[0] == '.') text = text.SubSpan(1);
    return TrimSpace(text);
}

} // namespace

// A linear scan over the table. Any other number gives an empty text, which
// Win32ErrorCodeType::WriteMessage takes as the signal to ask the platform for the system text
// instead.
String WinHttpErrorText(s64 code) {
    for (auto const& entry : k_winhttp_texts)
        if (entry.code == code) return entry.text;
    return {};
}

// These two-letter ids appear in the code line AppendErrorText writes, as in "Error code: HV-11.".
String HVErrorCodeType::CategoryId() const { return "HV"_s; }

void HVErrorCodeType::WriteMessage(s64 code, DynamicString& out) const {
    // A number outside the enumeration appends nothing here; no fallback text is written.
    if (auto texts = FindHVErrorTexts(code)) Append(out, texts->message);
}

void HVErrorCodeType::WriteSummary(s64 code, DynamicString& out) const {
    if (auto texts = FindHVErrorTexts(code)) Append(out, texts->summary);
}

String ErrnoErrorCodeType::CategoryId() const { return "PX"_s; }

// This category has no summary of its own, so a summary request reaches this message through the
// base class's WriteSummary.
void ErrnoErrorCodeType::WriteMessage(s64 code, DynamicString& out) const { platform::AppendErrnoMessage(code, out); }

String Win32ErrorCodeType::CategoryId() const { return "WN"_s; }

void Win32ErrorCodeType::WriteMessage(s64 code, DynamicString& out) const {
    // WinHTTP numbers are tried first, and their texts take precedence over whatever the platform
    // would give for the same number.
    String const winhttp_text = WinHttpErrorText(code);
    if (winhttp_text.size) {
        Append(out, winhttp_text);
        return;
    }
    platform::AppendSystemErrorMessage(code, out);
}

String HttpErrorCodeType::CategoryId() const { return "HT"_s; }

// Example: 404 gives "HTTP status 404", and AppendErrorText then adds the full stop.
void HttpErrorCodeType::WriteMessage(s64 code, DynamicString& out) const { AppendFormat(out, "HTTP status {}"_s, code); }

namespace {
// These objects last for the whole program. ErrorCode holds bare pointers to them, and both
// equality operators compare those addresses.
constexpr HVErrorCodeType k_hv_error_category;
constexpr ErrnoErrorCodeType k_errno_error_category;
constexpr Win32ErrorCodeType k_win32_error_category;
constexpr HttpErrorCodeType k_http_error_category;
} // namespace

// Exported as references to the base type, so other units see only the interface.
const ErrorCodeType& hv_error_category = k_hv_error_category;
const ErrorCodeType& errno_error_category = k_errno_error_category;
const ErrorCodeType& win32_error_category = k_win32_error_category;
const ErrorCodeType& http_error_category = k_http_error_category;

ErrorCode Win32ErrorCode(s64 error, const char* context) {
    // Mapped numbers become codes of the library's own category, so a test such as ==
    // HVErrorType::DoesNotExist behaves the same whether the failure came from Win32 or errno. The
    // original number is not kept for these.
    switch (error) {
        case 2: // ERROR_FILE_NOT_FOUND
        case 3: // ERROR_PATH_NOT_FOUND
            return {HVErrorType::DoesNotExist, context};
        case 4: return {HVErrorType::TooManyFilesOpen, context}; // ERROR_TOO_MANY_OPEN_FILES
        case 5: // ERROR_ACCESS_DENIED
        case 32: // ERROR_SHARING_VIOLATION
            return {HVErrorType::AccessDenied, context};
        case 183: return {HVErrorType::AlreadyExists, context}; // ERROR_ALREADY_EXISTS
        case 1223: return {HVErrorType::OperationCancelled, context}; // ERROR_CANCELLED
        // Example: 12002 keeps its number in the Win32 category and is later described as
        // "Timeout." through WinHttpErrorText.
        default: return {error, &win32_error_category, context};
    }
}

// The runtime libraries of every platform share these errno names, so one table gives callers the same library
// codes wherever they run.
ErrorCode ErrnoErrorCode(s64 error, const char* context) {
    // Example: ENOTDIR, where a part of the path is not a folder, is reported as DoesNotExist, the
    // same as ENOENT.
    switch (error) {
        case ENOENT:
        case ENOTDIR: return {HVErrorType::DoesNotExist, context};
        case EACCES:
        case EPERM:
        case EROFS: return {HVErrorType::AccessDenied, context};
        case EEXIST: return {HVErrorType::AlreadyExists, context};
        case EMFILE:
        case ENFILE: return {HVErrorType::TooManyFilesOpen, context};
        // Unmapped values keep their number; their text comes from the platform's
        // AppendErrnoMessage.
        default: return {error, &errno_error_category, context};
    }
}

// Callers append the failing call and its result after this text, each starting with ". ".
void detail::AppendUndescribedErrorApology(DynamicString& out) {
    Append(out, "This is not the actual error message because something went wrong while trying to create the "
                "error message... Please report this to Halvorn at " HV_CONTACT_PAGE_ADDRESS ""_s);
}

void AppendErrorText(DynamicString& out, ErrorCode error, u32 flags) {
    // A default-constructed code has no category; it still gets a code line instead of a crash.
    if (error.type) {
        // The summary flag takes precedence: with both Summary and Message set, only the summary
        // is written.
        if (flags & ErrorTextFlagsSummary)
            error.type->WriteSummary(error.code, out);
        else if (flags & ErrorTextFlagsMessage)
            error.type->WriteMessage(error.code, out);
    }

    // Removes the line breaks and spaces that platform texts may end with, so the full stop added
    // next directly follows the words.
    TrimSpaceInPlace(out);
    // Text that is empty, because there was no category, an unknown number or no text flag,
    // becomes a lone ".".
    if (out.size == 0 || out.Last() != '.') out.Append('.');

    if (flags & ErrorTextFlagsCode)
        AppendFormat(out, "\nError code: {}-{}."_s, error.type ? error.type->CategoryId() : "??"_s, error.code);

    // Example: the context "Open. File: unit. Line: 7." makes the text end "Error code: HV-11.
    // Open. File: unit. Line: 7.".
    if ((flags & ErrorTextFlagsContext) && error.context) AppendFormat(out, " {}"_s, PlaceOfContext(error.context));
}

} // namespace HV
