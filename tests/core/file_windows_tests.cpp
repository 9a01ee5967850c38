// Tests of hv_file on Windows: a file that another holder keeps open without sharing is out of reach.
#include <gtest/gtest.h>

#include <windows.h>

#include <filesystem>
#include <string>

#include "hv_libs/core/hv_file.h"
#include "hv_libs/core/hv_scope_guard.h"
#include "tests/support/test_files.h"
#include "tests/support/test_helpers.h"
#include "tests/support/test_platform.h"

namespace HV {
namespace {

namespace fs = std::filesystem;

using test::S;
using test::ReadText;
using test::WriteText;
using test::ExpectContext;

// Where POSIX shuts an ordinary user out with permissions, Windows shuts out every opener of a file that is
// held open without sharing: reading and writing are both refused, and the content stays.
TEST(WindowsFileTest, AFileHeldOpenWithoutSharingIsAccessDenied) {
    test::TemporaryFolder const folder("file-", test::TestHomeFolder());
    ASSERT_FALSE(folder.path.empty());
    std::string const path = folder.At("held.txt");
    WriteText(path, "secret");
    HANDLE const held = CreateFileW(fs::path(path).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    {
        HV_DEFER { CloseHandle(held); };
        struct Case {
            const char* description;
            Function<Outcome<void>()> operation;
        };
        Case cases[] = {
            {"reading", [&]() -> Outcome<void> { HV_TRY(ReadEntireFile(S(path), DefaultAllocator())); return {}; }},
            {"writing", [&]() -> Outcome<void> { HV_TRY(OpenFile(S(path), "wb"_s)); return {}; }},
        };
        for (auto& c : cases) {
            SCOPED_TRACE(c.description);
            auto const result = c.operation();
            ASSERT_TRUE(result.HasError());
            EXPECT_EQ(result.Error(), HVErrorType::AccessDenied);
            ExpectContext(result.Error(), "_wfopen_s", "hv_libs/core/hv_file");
        }
    }
    EXPECT_EQ(ReadText(path), "secret");
}

} // namespace
} // namespace HV
