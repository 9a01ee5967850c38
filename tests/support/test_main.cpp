// The main function of every test program. Before any test runs, the user's folders (HOME and every XDG_* folder
// variable on Linux, the known folders on Windows) point into a fresh temporary folder, so no test touches the
// real ones; the folder is removed at the end.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/support/test_helpers.h"
#include "tests/support/test_platform.h"

namespace {

std::string g_test_home;
// False in a test program started again as another's child process: the folder is its parent's.
bool g_owns_test_home = true;

void RedirectHomeFolders() {
    if (char const* inherited = std::getenv(HV::test::k_inherited_test_home_variable)) {
        g_test_home = inherited;
        g_owns_test_home = false;
    } else {
        g_test_home = HV::test::MakeTemporaryFolder("hv-test-home-");
    }
    if (g_test_home.empty()) std::abort();
    HV::test::RedirectUserFolders(g_test_home);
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
    if (g_owns_test_home) std::filesystem::remove_all(g_test_home, ignored);
    return result;
}
