// Tests of the configuration file on Windows: a file that another holder keeps open without sharing.
#include <gtest/gtest.h>

#include <windows.h>

#include <filesystem>
#include <memory>
#include <string>

#include "hv_libs/core/hv_scope_guard.h"
#include "sabrel/code/plugin_infrastructure/sabrel_config_file.h"
#include "tests/support/test_files.h"
#include "tests/support/test_helpers.h"
#include "tests/support/test_platform.h"

namespace Sabrel {
namespace {

using namespace HV;
namespace fs = std::filesystem;
using InitType = ConfigFile::InitType;

using test::S;
using test::ReadText;
using test::WriteText;

// Where POSIX shuts an ordinary user out with permissions, Windows shuts out every reader of a file that another
// holder keeps open without sharing (the plug-in's host, say): the file is reported unreadable, writing is
// refused with that error, and the file keeps its content.
TEST(WindowsConfigFile, AFileHeldOpenWithoutSharingIsAccessDeniedAndNeverOverwritten) {
    test::TemporaryFolder const folder("config-", test::TestHomeFolder());
    ASSERT_FALSE(folder.path.empty());
    std::string const path = folder.At("sabrel.json");
    std::string const content = "{\"GUISize\": 5}";
    WriteText(path, content);
    HANDLE const held = CreateFileW(fs::path(path).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE) << GetLastError();
    {
        HV_DEFER { CloseHandle(held); };
        std::unique_ptr<ConfigFile> config(
            new ConfigFile(DefaultAllocator(), Outcome<DynamicString>(DynamicString(S(path)))));
        EXPECT_EQ(config->init_type, InitType::ReadingFileFailed);
        ASSERT_TRUE(config->error);
        EXPECT_EQ(*config->error, HVErrorType::AccessDenied) << (config->error->context ? config->error->context : "");
        auto const written = config->WriteFile();
        ASSERT_TRUE(written.HasError());
        EXPECT_EQ(written.Error(), *config->error);
    }
    EXPECT_EQ(ReadText(path), content);
    for (auto const& entry : fs::directory_iterator(folder.path))
        EXPECT_EQ(entry.path().filename().string(), "sabrel.json");
}

} // namespace
} // namespace Sabrel
