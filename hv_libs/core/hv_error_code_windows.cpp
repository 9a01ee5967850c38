// The operating-system side of error codes on Windows: FormatMessageW texts for system error numbers,
// strerror_s texts for errno values.
#include <windows.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "hv_libs/core/hv_dynamic_array.h"
#include "hv_libs/core/hv_error_code.h"
#include "hv_libs/core/hv_format.h"
#include "hv_libs/core/hv_string.h"

namespace HV::platform {

namespace {

// Both the system table and the runtime library's are asked into buffers of this size.
constexpr DWORD k_message_buffer_units = 200;

// LANG_NEUTRAL with SUBLANG_DEFAULT: the user's language, else the system's.
constexpr DWORD k_neutral_default_language = 1024;

} // namespace

void AppendErrnoMessage(s64 code, DynamicString& out) {
    char buffer[k_message_buffer_units];
    buffer[0] = 0;
    // A number beyond int is no errno value; asking about INT_MAX instead gets the runtime's "unknown" text.
    int const number = (code < INT_MIN || code > INT_MAX) ? INT_MAX : (int)code;
    errno_t const result = strerror_s(buffer, sizeof(buffer), number);
    if (result == 0) {
        Append(out, String {buffer, strnlen(buffer, sizeof(buffer))});
        return;
    }
    detail::AppendUndescribedErrorApology(out);
    AppendFormat(out, ". strerror_s returned code {}."_s, (s64)result);
}

void AppendSystemErrorMessage(s64 code, DynamicString& out) {
    WideChar buffer[k_message_buffer_units];
    DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, (DWORD)code,
                                  k_neutral_default_language, buffer, k_message_buffer_units, nullptr);
    // System texts end in a line break, which must not stand before the full stop added later.
    while (length > 0 && (buffer[length - 1] == L'\r' || buffer[length - 1] == L'\n' || buffer[length - 1] == L'\t' ||
                          buffer[length - 1] == L' '))
        --length;
    if (length > 0) {
        u64 const size_before = out.size;
        if (!Narrow(out, WideString {buffer, length}).HasError()) return;
        // The appending form keeps what it converted before the fault; a half text would mislead.
        out.Resize(size_before);
    }
    detail::AppendUndescribedErrorApology(out);
    AppendFormat(out, ". FormatMessageW returned error code {}."_s, (u64)GetLastError());
}

} // namespace HV::platform
