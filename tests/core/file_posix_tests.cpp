// Tests of hv_file that rest on POSIX permissions: files out of an ordinary user's reach.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "hv_libs/core/hv_file.h"
#include "tests/support/test_files.h"
#include "tests/support/test_helpers.h"
#include "tests/support/test_platform.h"

namespace HV {
namespace {

namespace fs = std::filesystem;

using test::S;
using test::WriteText;
using test::ExpectContext;

class FileTest : public test::FolderTest {
  protected:
    FileTest() : FolderTest("file-") {}
};

TEST_F(FileTest, FilesOutOfTheUsersReachAreAccessDenied) {
    // The folder belongs to root and only root may enter it; the operations run as an ordinary user.
    fs::permissions(folder, fs::perms::owner_all);
    std::string const path = At("private.txt");
    WriteText(path, "secret");
    std::string const new_path = At("new.txt");
    struct Case {
        const char* description;
        Function<Outcome<void>()> operation;
    };
    Case cases[] = {
        {"reading", [&]() -> Outcome<void> { HV_TRY(ReadEntireFile(S(path), DefaultAllocator())); return {}; }},
        {"writing", [&]() -> Outcome<void> { HV_TRY(OpenFile(S(new_path), "wb"_s)); return {}; }},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.description);
        auto result = test::RunAsUnprivilegedUser(std::move(c.operation));
        ASSERT_TRUE(result.ran) << "could not become an unprivileged user";
        ASSERT_TRUE(result.failed);
        EXPECT_EQ(result.error, HVErrorType::AccessDenied);
        ExpectContext(result.error, "fopen", "hv_libs/core/hv_file");
    }
    EXPECT_FALSE(fs::exists(new_path));
}
} // namespace
} // namespace HV
