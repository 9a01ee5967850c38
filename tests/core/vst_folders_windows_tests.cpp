// Windows-only tests of VST2 folder discovery: the real candidate folders under the program-files folders
// are made, filled with plug-in files and scored, then removed again. Folders that existed before the test
// are never touched: the test is skipped on a system that has them.
#include <gtest/gtest.h>

#include <windows.h>

#undef CreateDirectory
#undef DeleteFile

#include <map>
#include <string>
#include <vector>

#include "hv_libs/core/hv_file.h"
#include "hv_libs/core/hv_filesystem.h"
#include "hv_libs/core/hv_path.h"
#include "hv_libs/core/hv_string.h"
#include "hv_libs/core/hv_vst_folders.h"
#include "tests/support/test_files.h"

namespace HV {
namespace {

using test::S;
using test::Text;

std::string Environment(const wchar_t* name) {
    wchar_t value[32768];
    DWORD const size = GetEnvironmentVariableW(name, value, 32768);
    if (!size) return {};
    DynamicString text;
    if (Narrow(text, {value, size}).HasError()) return {};
    std::string result = Text(text);
    for (char& c : result)
        if (c == '\\') c = '/';
    return result;
}

bool Exists(const std::string& path) { return !GetFileType(S(path)).HasError(); }

class WindowsVstFoldersTest : public testing::Test {
  protected:
    void SetUp() override {
        program_files = Environment(L"ProgramW6432");
        program_files_x86 = Environment(L"ProgramFiles(x86)");
        ASSERT_FALSE(program_files.empty());
        ASSERT_FALSE(program_files_x86.empty());
        candidates_64 = {program_files + "/VSTPlugins", "C:/Program Files/Steinberg/VSTPlugins",
                         "C:/Program Files/Common Files/VST2", "C:/Program Files/Common Files/Steinberg/VST2"};
        candidates_32 = {program_files_x86 + "/VSTPlugins", "C:/Program Files (x86)/Steinberg/VstPlugins"};
        for (auto const* list : {&candidates_64, &candidates_32})
            for (auto const& candidate : *list)
                if (Exists(candidate)) GTEST_SKIP() << candidate << " exists on this system already";
    }
    void TearDown() override { RemoveMade(); }

    // Makes `folder` holding `files`, remembering the highest folder this made so that it can go again.
    void Make(const std::string& folder, const std::vector<std::string>& files) {
        std::string highest_missing = folder;
        for (String parent = Path::Directory(S(folder)); parent.size > 3 && !Exists(Text(parent));
             parent = Path::Directory(parent))
            highest_missing = Text(parent);
        if (!Exists(highest_missing)) made.push_back(highest_missing);
        ASSERT_FALSE(CreateDirectory(S(folder)).HasError());
        for (auto const& file : files) {
            auto opened = OpenFile(S(folder + "/" + file), "wb"_s);
            ASSERT_FALSE(opened.HasError());
        }
    }
    void RemoveMade() {
        for (auto it = made.rbegin(); it != made.rend(); ++it)
            EXPECT_FALSE(DeleteFolderRecursive(S(*it)).HasError()) << *it;
        made.clear();
    }

    std::string program_files, program_files_x86;
    std::vector<std::string> candidates_64, candidates_32;
    std::vector<std::string> made;
};

TEST_F(WindowsVstFoldersTest, TheCandidatesAreTheUsualFolders) {
    struct Case {
        int bits;
        const std::vector<std::string>* expected;
    };
    Case const cases[] = {{64, &candidates_64}, {32, &candidates_32}};
    for (auto const& c : cases) {
        SCOPED_TRACE(c.bits);
        auto const candidates = platform::VstFolderCandidates(c.bits, DefaultAllocator());
        std::vector<std::string> listed;
        for (auto const& candidate : candidates)
            listed.push_back(Text(candidate));
        EXPECT_EQ(listed, *c.expected);
    }
    EXPECT_EQ(Text(platform::LastResortVstFolder(DefaultAllocator())), "C:/Program Files/Steinberg/VSTPlugins");
}

TEST_F(WindowsVstFoldersTest, TheBestScoredRealFolderIsProposed) {
    struct Case {
        const char* description;
        int bits;
        std::map<int, std::vector<std::string>> folders; // by index into the word size's candidates
        int expected;
    };
    Case const cases[] = {
        {"no candidate exists: the program-files folder's", 64, {}, 0},
        {"only the Steinberg folder exists, with three plug-ins", 64, {{1, {"a.dll", "b.dll", "c.dll"}}}, 1},
        {"an empty first folder loses to the VST2 folder with one plug-in", 64, {{0, {}}, {2, {"other.dll"}}}, 2},
        {"our plug-in beats many others elsewhere", 64,
         {{0, {"1.dll", "2.dll", "3.dll", "4.dll", "5.dll"}}, {3, {"sabrel64.dll"}}}, 3},
        {"our name in another case is one more plug-in", 64, {{0, {"Sabrel64.dll"}}, {1, {"1.dll", "2.dll"}}}, 1},
        {"only names ending in .dll count", 64, {{0, {"a.dll", "b.txt", "c.DLL"}}, {1, {"1.dll", "2.dll"}}}, 1},
        {"two empty folders: the earlier", 64, {{1, {}}, {2, {}}}, 1},
        {"any other word size is 64", 16, {{2, {"sabrel64.dll"}}}, 2},
        {"32-bit: the Steinberg folder with our plug-in", 32, {{0, {"1.dll"}}, {1, {"sabrel32.dll"}}}, 1},
        {"32-bit: no candidate exists", 32, {}, 0},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.description);
        auto const& candidates = c.bits == 32 ? candidates_32 : candidates_64;
        for (auto const& [index, files] : c.folders)
            Make(candidates[(size_t)index], files);
        String const name = c.bits == 32 ? "sabrel32.dll"_s : "sabrel64.dll"_s;
        EXPECT_EQ(Text(DefaultVstFolder(c.bits, name)), candidates[(size_t)c.expected]);
        RemoveMade();
        for (auto const& candidate : candidates)
            EXPECT_FALSE(Exists(candidate)) << candidate;
    }
}

} // namespace
} // namespace HV
