// The operating-system side of error codes on POSIX: errno texts.
#include <cerrno>
#include <climits>
#include <cstring>

#include "hv_libs/core/hv_dynamic_array.h"
#include "hv_libs/core/hv_error_code.h"
#include "hv_libs/core/hv_format.h"

namespace HV::platform {

namespace {

// strerror_r comes in two shapes. The XSI one returns 0 or an error number (older C libraries return -1 and
// set errno) and writes into the buffer; the GNU one returns the text, which may be a static string instead
// of the buffer, and cannot fail. Overloading on the return type picks the right reading for whichever the
// C library declared.
struct StrerrorResult {
    const char* text;
    int error;
};

[[maybe_unused]] StrerrorResult ReadStrerrorResult(int result, const char* buffer) {
    if (result == 0) return {buffer, 0};
    return {nullptr, result == -1 ? errno : result};
}

[[maybe_unused]] StrerrorResult ReadStrerrorResult(char* result, const char*) {
    if (result) return {result, 0};
    return {nullptr, -1};
}

} // namespace

void AppendErrnoMessage(s64 code, DynamicString& out) {
    char buffer[200];
    buffer[0] = 0;
    // A number beyond int is no errno value; asking about INT_MAX instead gets the C library's "unknown" text.
    int const number = (code < INT_MIN || code > INT_MAX) ? INT_MAX : (int)code;
    int const saved_errno = errno;
    StrerrorResult const result = ReadStrerrorResult(strerror_r(number, buffer, sizeof(buffer)), buffer);
    errno = saved_errno;
    if (result.text) {
        // Both forms end the text with a zero; inside the buffer it is looked for no further than the buffer.
        u64 const length = result.text == buffer ? strnlen(buffer, sizeof(buffer)) : strlen(result.text);
        Append(out, String {result.text, length});
        return;
    }
    detail::AppendUndescribedErrorApology(out);
    AppendFormat(out, ". strerror_r returned code {}."_s, (s64)result.error);
}

// There is no system table of Windows error numbers here. Numbers that reach this point come from code that
// reports failures in Windows terms on every platform (the HTTP client maps its failures onto WinHTTP numbers,
// which all have texts of their own), so an honest text names the number rather than pretending to know more
// and rather than the apology, which would claim that something went wrong while describing it.
void AppendSystemErrorMessage(s64 code, DynamicString& out) { AppendFormat(out, "Windows error {}"_s, code); }

} // namespace HV::platform
