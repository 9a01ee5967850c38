// Error texts that come from the C library on Linux.
#include <gtest/gtest.h>

#include <string>

#include "hv_libs/core/hv_dynamic_array.h"
#include "hv_libs/core/hv_error_code.h"
#include "tests/support/test_helpers.h"

using namespace HV;

namespace {

using test::ErrorText;

} // namespace

TEST(ErrorCode, SystemTextsOfThisPlatform) {
    struct Case {
        ErrorCode error;
        u32 flags;
        const char* expected;
    };
    Case const cases[] = {
        // Not a WinHTTP number: there is no system table of Windows numbers here, so the text names the number.
        {Win32ErrorCode(12003, nullptr), ErrorTextFlagsDefault, "Windows error 12003.\nError code: WN-12003."},
        // The C library names numbers it does not know instead of failing.
        {ErrnoErrorCode(100000, nullptr), ErrorTextFlagsMessage, "Unknown error 100000."},
        {ErrnoErrorCode(-5, nullptr), ErrorTextFlagsDefault, "Unknown error -5.\nError code: PX--5."},
    };
    for (auto const& c : cases)
        EXPECT_EQ(ErrorText(c.error, c.flags), c.expected);
}
