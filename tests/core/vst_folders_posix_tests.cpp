// Tests of VST2 folder discovery on POSIX: the candidates start in the user's home folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "hv_libs/core/hv_vst_folders.h"
#include "tests/support/test_files.h"
#include "tests/support/test_helpers.h"

namespace HV {
namespace {

namespace fs = std::filesystem;

using test::S;
using test::Text;

TEST(VstFolders, ThePlatformListStartsInTheUsersHomeAndAnyOtherWordSizeMeans64) {
    std::string const home = test::TestHomeFolder();
    struct Case {
        int bits;
        std::string plugin_name;
        std::string user_folder;
        int candidates_bits;
    };
    std::vector<Case> const cases = {
        {64, "sabrel64.so", home + "/.vst", 64},
        {32, "sabrel32.so", home + "/.vst32", 32},
        {16, "sabrel64.so", home + "/.vst", 64},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.bits);
        auto const candidates = platform::VstFolderCandidates(c.candidates_bits, DefaultAllocator());
        ASSERT_GE(candidates.size, 1u);
        EXPECT_EQ(Text(candidates[0]), c.user_folder);

        // Whatever the system folders hold, a user folder with our plug-in in it is the one proposed.
        fs::create_directories(c.user_folder);
        std::ofstream(c.user_folder + "/" + c.plugin_name) << "plug-in";
        EXPECT_EQ(Text(DefaultVstFolder(c.bits, S(c.plugin_name))), c.user_folder);
        fs::remove_all(c.user_folder);
    }
    EXPECT_EQ(Text(platform::LastResortVstFolder(DefaultAllocator())), home + "/.vst");
}

} // namespace
} // namespace HV
