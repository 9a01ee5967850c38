// The folders this process made and left empty, deleted at its end: the rule on real folders (only empty ones,
// deepest first, never one that was there or that the configuration names), and the real preparer's sign-in,
// whose install, presets and settings folders go again when nothing was installed into them.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "hv_libs/core/hv_filesystem.h"
#include "installer/created_folders.h"
#include "installer/installer.h"
#include "installer/preparer.h"
#include "sabrel/code/plugin_infrastructure/sabrel_config_file.h"
#include "tests/installer/installer_test_support.h"
#include "tests/support/test_files.h"
#include "tests/support/test_helpers.h"
#include "tests/support/test_platform.h"
#include "tests/support/test_server.h"

using namespace HV;
using HV::test::S;
using HV::test::Text;

namespace fs = std::filesystem;

namespace {

// Every folder below `root`, relative to it with "/" between the parts; but the test server's, which records the
// requests there.
std::set<std::string> FoldersBelow(const std::string& root) {
    std::set<std::string> folders;
    for (auto const& entry : fs::recursive_directory_iterator(root)) {
        std::string const relative = entry.path().lexically_relative(root).generic_string();
        if (entry.is_directory() && !entry.is_symlink() && relative.rfind("hv-test-server", 0) != 0)
            folders.insert(relative);
    }
    return folders;
}

DynamicArray<DynamicString> Paths(const std::string& root, const std::vector<std::string>& relative) {
    DynamicArray<DynamicString> paths(GeneralPurposeAllocator::Instance());
    for (auto const& path : relative)
        paths.Emplace(S(path.empty() ? root : root + "/" + path), GeneralPurposeAllocator::Instance());
    return paths;
}

class DeleteEmptyFoldersTest : public test::FolderTest {
  protected:
    DeleteEmptyFoldersTest() : FolderTest("created-") {}
};

// Each case makes its folders below a fresh root: `made` (as this process would have recorded them, in any order)
// and `there` (the user's, not recorded), puts the `files`, and names the `kept` folders. What is left must be
// exactly `left`.
TEST_F(DeleteEmptyFoldersTest, OnlyEmptyFoldersThisProcessMadeGoDeepestFirst) {
    struct Case {
        const char* name;
        std::vector<std::string> made;
        std::vector<std::string> there;
        std::vector<std::string> files;
        std::vector<std::string> kept;
        std::set<std::string> left;
    };
    std::vector<Case> const cases = {
        {"a chain made for nothing goes as a whole, listed in the order made", {"a", "a/b", "a/b/c"}, {}, {}, {}, {}},
        {"the same listed parents last", {"a/b/c", "a/b", "a"}, {}, {}, {}, {}},
        {"the same listed in no order, one of them twice", {"a/b", "a", "a/b/c", "a/b"}, {}, {}, {}, {}},
        {"a file keeps its folder and the folders above it", {"a", "a/b", "a/b/c", "a/d"}, {}, {"a/b/c/sample.wav"}, {},
         {"a", "a/b", "a/b/c"}},
        {"a folder of the user's inside keeps the made one", {"a", "a/b"}, {"a/b/mine"}, {}, {}, {"a", "a/b", "a/b/mine"}},
        {"an empty folder that was there stays, and so does its parent", {"a"}, {"a/b", "empty"}, {}, {},
         {"a", "a/b", "empty"}},
        {"the configuration's folders stay, empty or not", {"presets", "libraries", "libraries/Strings"}, {}, {},
         {"presets", "libraries/Strings"}, {"presets", "libraries", "libraries/Strings"}},
        {"a kept folder is known by another spelling too", {"presets"}, {}, {}, {"presets/", "presets/../presets"},
         {"presets"}},
        {"a made folder that is gone or is a file now is passed over", {"gone", "now a file", "a"}, {}, {"now a file"},
         {}, {}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        std::string const root = At(std::string("case ") + std::to_string(&c - cases.data()));
        fs::create_directories(root);
        for (auto const& group : {c.made, c.there})
            for (auto const& folder : group)
                if (folder != "gone" && folder != "now a file") fs::create_directories(root + "/" + folder);
        for (auto const& file : c.files)
            test::WriteText(root + "/" + file, "the user's");

        DeleteEmptyFolders(Paths(root, c.made).Items(), Paths(root, c.kept).Items());

        EXPECT_EQ(FoldersBelow(root), c.left);
        for (auto const& file : c.files)
            EXPECT_EQ(test::ReadText(root + "/" + file), "the user's");
    }
}

TEST_F(DeleteEmptyFoldersTest, ALinkWhereAFolderWasMadeIsNeitherRemovedNorFollowed) {
    fs::create_directories(At("target"));
    if (!test::MakeLink(At("target"), At("made"), true)) GTEST_SKIP() << test::k_no_links_reason;
    DeleteEmptyFolders(Paths(folder, {"made"}).Items(), {});
    EXPECT_TRUE(fs::is_symlink(At("made")));
    EXPECT_TRUE(fs::is_directory(At("target")));
}

// The real preparer against the test server, in this program's own home: sign-in makes the folders it proposes
// and the configuration's; at the end of a process that installed nothing they all go, and the home holds exactly
// the folders it held before. Once the configuration has been written, the presets folder it names stays, empty
// as it is, and so does the settings folder with the file in it.
class SignInFoldersTest : public test::ServerTest {
  protected:
    void SetUp() override {
        ServerTest::SetUp();
        installer_test::SignInAt(*server);
        server->WriteConfig("{}");
        installer_test::ResetProcessState();
    }

    void SignIn() {
        installer_test::ResetProcessState();
        Preparer preparer;
        Assign(preparer.ticket, "TICKET-1234"_s);
        StartPreparer(preparer, {installer_test::CountUpdate, nullptr});
        auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (preparer.state.load() == WorkerState::Running && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        ASSERT_EQ(preparer.state.load(), WorkerState::Succeeded) << ::testing::PrintToString(installer_test::Errors());
        installer_test::AwaitPreparerThreadEnd();
    }

    std::string home = test::TestHomeFolder();
};

TEST_F(SignInFoldersTest, TheEndLeavesNoFolderThatWasNotThereButWhatTheConfigurationNames) {
    std::set<std::string> const before = FoldersBelow(home);
    StartRecordingCreatedFolders();

    ASSERT_NO_FATAL_FAILURE(SignIn());
    std::set<std::string> const signed_in = FoldersBelow(home);
    std::string const presets = Text(install_locations[(u32)ComponentKind::Presets].Value());
    std::string const plugins = Text(install_locations[(u32)ComponentKind::Vst2_64bit].Value());
    ASSERT_TRUE(fs::is_directory(presets));
    ASSERT_TRUE(fs::is_directory(plugins));
    // Something to delete: otherwise this proves nothing.
    EXPECT_GT(signed_in.size(), before.size());
    DeleteFoldersThisProcessLeftEmpty();
    EXPECT_EQ(FoldersBelow(home), before);

    ASSERT_NO_FATAL_FAILURE(SignIn());
    Sabrel::ConfigFile& config = Sabrel::ProcessConfigFile();
    ASSERT_FALSE(config.path.HasError());
    // The configuration keeps the path it found when the process first loaded it; the folder went with the end
    // above, which a real process does not outlive.
    fs::create_directories(fs::path(Text(config.path.Value())).parent_path());
    auto const unwritten = UpdatePluginConfig(InstalledRecord {});
    ASSERT_FALSE(unwritten.HasValue()) << Text(unwritten.Value());
    DeleteFoldersThisProcessLeftEmpty();
    EXPECT_TRUE(fs::is_directory(presets) && fs::is_empty(presets));
    EXPECT_TRUE(fs::is_regular_file(Text(config.path.Value())));
    if (fs::path(plugins).parent_path().string().rfind(home, 0) == 0) {
        EXPECT_FALSE(fs::exists(plugins));
    }
}

} // namespace
