// The main function of every test program. Before any test runs, HOME and every XDG_* folder variable point
// into a fresh temporary folder, so no test touches the real home folder; the folder is removed at the end.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/support/test_helpers.h"
#include "tests/support/test_platform.h"

namespace {

std::string g_test_home;

void RedirectHomeFolders() {
    g_test_home = HV::test::MakeTemporaryFolder("hv-test-home-");
    if (g_test_home.empty()) std::abort();
    auto set = [](const char* name, const std::string& value) {
        std::filesystem::create_directories(value);
        HV::test::SetEnvironment(name, value);
    };
    set("HOME", g_test_home);
    set("XDG_DATA_HOME", g_test_home + "/.local/share");
    set("XDG_CONFIG_HOME", g_test_home + "/.config");
    set("XDG_CACHE_HOME", g_test_home + "/.cache");
    set("XDG_STATE_HOME", g_test_home + "/.local/state");
    set("XDG_RUNTIME_DIR", g_test_home + "/.run");
    for (auto const* name : {"XDG_DOCUMENTS_DIR", "XDG_DOWNLOAD_DIR", "XDG_CONFIG_DIRS", "XDG_DATA_DIRS"})
        HV::test::SetEnvironment(name, std::nullopt);
}

} // namespace

namespace HV::test {
std::string TestHomeFolder() { return g_test_home; }
} // namespace HV::test

// Tests reach the "malloc failed" path with requests no machine can satisfy; the sanitizer's allocator must
// then return null like the system heap does instead of stopping the program.
extern "C" const char* __asan_default_options() { return "allocator_may_return_null=1"; }

int main(int argc, char** argv) {
    RedirectHomeFolders();
    testing::InitGoogleTest(&argc, argv);
    int const result = RUN_ALL_TESTS();
    std::error_code ignored;
    std::filesystem::remove_all(g_test_home, ignored);
    return result;
}
