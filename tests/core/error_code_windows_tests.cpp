// Error texts that come from the system (FormatMessageW) and the runtime library (strerror_s) on Windows.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hv_libs/core/hv_dynamic_array.h"
#include "hv_libs/core/hv_error_code.h"
#include "tests/support/test_helpers.h"

using namespace HV;

namespace {

using test::ErrorText;

// The contact page between them is a build setting.
std::string const k_apology_start = "This is not the actual error message because something went wrong while trying "
                                    "to create the error message... Please report this to Halvorn at ";
std::string const k_not_found_end = ". FormatMessageW returned error code 317.";

bool Matches(const std::string& text, const std::string& accepted) {
    if (accepted != k_not_found_end) return text == accepted;
    return text.rfind(k_apology_start, 0) == 0 && text.size() > k_apology_start.size() + accepted.size() &&
           text.compare(text.size() - accepted.size(), accepted.size(), accepted) == 0;
}

} // namespace

// Windows and wine word the system's messages differently; either is the system's own text. The system's
// texts end in a line break, which is trimmed before the full stop.
TEST(ErrorCode, Win32TextsFromFormatMessage) {
    struct Case {
        s64 number;
        std::vector<std::string> accepted; // each followed by the code line
    };
    Case const cases[] = {
        {87, {"The parameter is incorrect.", "Invalid parameter."}},
        {6, {"The handle is invalid.", "Invalid handle."}},
        {112, {"There is not enough space on the disk.", "Disk full."}},
        // WinHTTP's numbers without a text of ours are not in the system's table (they are in winhttp.dll's):
        // the apology names what FormatMessageW said, ERROR_MR_MID_NOT_FOUND.
        {12003, {k_not_found_end}},
        {0x7fffffff, {k_not_found_end}},
    };
    for (auto const& c : cases) {
        std::string const code_line = "\nError code: WN-" + std::to_string(c.number) + ".";
        std::string const text = ErrorText(Win32ErrorCode(c.number, nullptr), ErrorTextFlagsDefault);
        bool const has_code_line = text.size() > code_line.size() &&
                                   text.compare(text.size() - code_line.size(), code_line.size(), code_line) == 0;
        std::string const message = has_code_line ? text.substr(0, text.size() - code_line.size()) : text;
        bool matched = false;
        for (auto const& accepted : c.accepted)
            matched = matched || (has_code_line && Matches(message, accepted));
        EXPECT_TRUE(matched) << c.number << ": " << text;
    }
}

TEST(ErrorCode, ErrnoTextsFromStrerror) {
    struct Case {
        ErrorCode error;
        u32 flags;
        const char* expected;
    };
    Case const cases[] = {
        // The runtime library has one text for every number it does not know.
        {ErrnoErrorCode(100000, nullptr), ErrorTextFlagsMessage, "Unknown error."},
        {ErrnoErrorCode(-5, nullptr), ErrorTextFlagsDefault, "Unknown error.\nError code: PX--5."},
    };
    for (auto const& c : cases)
        EXPECT_EQ(ErrorText(c.error, c.flags), c.expected);
}
