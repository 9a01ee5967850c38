// Tests of VST2 folder discovery: scores and the choice among candidates, on real temporary folders, so that
// nothing depends on which plug-in folders this machine happens to have.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "hv_libs/core/hv_vst_folders.h"
#include "tests/support/test_files.h"
#include "tests/support/test_helpers.h"
#include "tests/support/test_platform.h"

namespace HV {
namespace {

namespace fs = std::filesystem;

using test::S;
std::string Text(const DynamicString& text) { return std::string(text.data, text.size); }

// The plug-in files' extension on this platform, and the other platform's, which does not count here.
std::string const k_ext = test::ByPlatform<std::string>(".so", ".dll");
std::string const k_other_ext = test::ByPlatform<std::string>(".dll", ".so");
std::string Plugin(const std::string& stem) { return stem + k_ext; }

// What a candidate folder holds: missing, a file in its place, or a folder with these items (a name
// ending in "/" is a subfolder).
struct Folder {
    enum class Kind { Missing, File, Folder } kind = Kind::Missing;
    std::vector<std::string> items {};
};

const Folder k_missing {};
const Folder k_file_in_place {Folder::Kind::File};
Folder Holding(std::vector<std::string> items) { return {Folder::Kind::Folder, std::move(items)}; }

class VstFoldersTest : public testing::Test {
  protected:
    void SetUp() override {
        // Below the system's temporary folder rather than the test home, which only its owner may enter:
        // the unprivileged case needs to reach its folder.
        root = test::MakeTemporaryFolder("hv-vst-");
        ASSERT_FALSE(root.empty());
        fs::permissions(root, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    }
    void TearDown() override {
        std::error_code ignored;
        for (auto const& entry : fs::recursive_directory_iterator(root, ignored))
            fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add, ignored);
        fs::remove_all(root, ignored);
    }

    std::string Make(const std::string& name, const Folder& folder) {
        std::string const path = root + "/" + name;
        fs::remove_all(path);
        if (folder.kind == Folder::Kind::File) std::ofstream(path) << "not a folder";
        if (folder.kind != Folder::Kind::Folder) return path;
        fs::create_directories(path);
        for (auto const& item : folder.items) {
            if (item.back() == '/')
                fs::create_directories(path + "/" + item);
            else
                std::ofstream(path + "/" + item) << "plug-in";
        }
        return path;
    }

    std::string root;
};

TEST_F(VstFoldersTest, ScoresCountPlugInFilesAndRecogniseOurOwn) {
    struct Case {
        const char* description;
        Folder folder;
        std::string suffix;
        s32 expected;
    };
    std::string upper_ext = k_ext;
    for (auto& c : upper_ext)
        c = (char)std::toupper((unsigned char)c);
    std::vector<Case> const cases = {
        {"a missing folder", k_missing, "", 0},
        {"a file where the folder should be", k_file_in_place, "", 0},
        {"an existing empty folder", Holding({}), "", 1},
        {"three plug-ins", Holding({Plugin("a"), Plugin("b"), Plugin("c")}), "", 4},
        {"only names ending in the plug-in extension count",
         Holding({Plugin("a"), "readme.txt", Plugin("b") + ".bak", "c" + k_other_ext, k_ext.substr(1), "d" + upper_ext}), "", 2},
        {"a folder named like a plug-in counts as an item", Holding({Plugin("bundle") + "/", Plugin("a")}), "", 3},
        {"our own plug-in beats everything", Holding({Plugin("a"), Plugin("sabrel64"), Plugin("b")}), "",
         k_vst_folder_holds_plugin},
        {"our name in another case is just one more plug-in", Holding({Plugin("Sabrel64")}), "", 2},
        {"a trailing separator on the folder", Holding({Plugin("a")}), "/", 2},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.description);
        std::string const folder = Make("candidate", c.folder) + c.suffix;
        auto score = ScoreVstFolder(S(folder), S(Plugin("sabrel64")));
        ASSERT_FALSE(score.HasError());
        EXPECT_EQ(score.Value(), c.expected);
    }
}

TEST_F(VstFoldersTest, TheBestScoreWinsAndTheEarlierCandidateOnATie) {
    struct Case {
        const char* description;
        std::map<std::string, Folder> folders; // by candidate name; the others are missing
        std::string plugin_name;
        std::string expected;
    };
    std::string const k_invalid_utf8 = Plugin("sabrel64\xff");
    std::vector<Case> const cases = {
        {"no candidate exists: the first", {}, Plugin("sabrel64"), "a"},
        {"only the second exists, with plug-ins", {{"b", Holding({Plugin("x"), Plugin("y"), Plugin("z")})}}, Plugin("sabrel64"), "b"},
        {"an empty first folder loses to one that holds a plug-in",
         {{"a", Holding({})}, {"c", Holding({Plugin("other")})}}, Plugin("sabrel64"), "c"},
        {"our plug-in beats many others, earlier",
         {{"a", Holding({Plugin("sabrel64")})}, {"b", Holding({Plugin("1"), Plugin("2"), Plugin("3"), Plugin("4"), Plugin("5")})}}, Plugin("sabrel64"), "a"},
        {"our plug-in beats many others, later",
         {{"a", Holding({Plugin("1"), Plugin("2"), Plugin("3"), Plugin("4"), Plugin("5")})}, {"d", Holding({Plugin("sabrel64")})}}, Plugin("sabrel64"), "d"},
        {"our name in another case does not count as ours",
         {{"a", Holding({Plugin("Sabrel64")})}, {"b", Holding({Plugin("1"), Plugin("2")})}}, Plugin("sabrel64"), "b"},
        {"two empty folders: the earlier", {{"b", Holding({})}, {"c", Holding({})}}, Plugin("sabrel64"), "b"},
        {"equal plug-in counts: the earlier", {{"c", Holding({Plugin("1")})}, {"d", Holding({Plugin("2")})}}, Plugin("sabrel64"), "c"},
        {"a name that is not UTF-8 scores nothing: the first", {{"b", Holding({Plugin("1")})}}, k_invalid_utf8, "a"},
        {"the 32-bit plug-in's name", {{"a", Holding({Plugin("1"), Plugin("2")})}, {"c", Holding({Plugin("sabrel32")})}}, Plugin("sabrel32"), "c"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.description);
        DynamicArray<DynamicString> candidates;
        for (std::string const name : {"a", "b", "c", "d"}) {
            auto const found = c.folders.find(name);
            candidates.Emplace(S(Make(name, found == c.folders.end() ? k_missing : found->second)));
        }
        auto const chosen = ChooseVstFolder(candidates.Items(), S(c.plugin_name), "/last/resort"_s);
        EXPECT_EQ(test::WithSlashes(Text(chosen)), test::WithSlashes(root + "/" + c.expected));
    }
}

TEST_F(VstFoldersTest, TheResultIsAbsoluteWithoutATrailingSeparator) {
    std::string const folder = Make("plugins", Holding({Plugin("a")}));
    struct Case {
        const char* description;
        std::vector<std::string> candidates;
        std::string expected;
    };
    std::vector<Case> const cases = {
        {"trailing separators are trimmed", {folder + "//"}, folder},
        {"a relative candidate is made absolute", {"relative/vst"}, fs::current_path().generic_string() + "/relative/vst"},
        {"no candidates: the last resort", {}, "/last/resort"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.description);
        DynamicArray<DynamicString> candidates;
        for (auto const& candidate : c.candidates)
            candidates.Emplace(S(candidate));
        EXPECT_EQ(test::WithSlashes(Text(ChooseVstFolder(candidates.Items(), S(Plugin("sabrel64")), "/last/resort"_s))),
                  test::WithSlashes(c.expected));
    }
}

TEST_F(VstFoldersTest, AFolderThatCannotBeListedLosesEvenToAMissingOne) {
    if (!test::CanRunAsAnotherUser()) GTEST_SKIP() << "this system cannot run an operation as another user";
    // The folder can be seen but not read by an ordinary user.
    std::string const unlistable = Make("unlistable", Holding({"sabrel64.so"}));
    fs::permissions(unlistable, fs::perms::owner_write | fs::perms::owner_exec | fs::perms::others_exec);
    std::string const missing = Make("missing", k_missing);

    auto result = test::RunAsUnprivilegedUser([&]() -> Outcome<void> {
        auto score = ScoreVstFolder(S(unlistable), "sabrel64.so"_s);
        if (!score.HasError()) return HV_ERROR(InvalidArguments, "listing an unreadable folder succeeded");
        if (!(score.Error() == HVErrorType::AccessDenied)) return score.Error();
        DynamicArray<DynamicString> candidates;
        candidates.Emplace(S(unlistable));
        candidates.Emplace(S(missing));
        auto const chosen = ChooseVstFolder(candidates.Items(), "sabrel64.so"_s, "/last/resort"_s);
        if (!(chosen.Items() == S(missing))) return HV_ERROR(InvalidArguments, "the unlistable folder was chosen");
        return {};
    });
    ASSERT_TRUE(result.ran) << "could not become an unprivileged user";
    EXPECT_FALSE(result.failed) << (result.error.context ? result.error.context : "");
}

} // namespace
} // namespace HV
