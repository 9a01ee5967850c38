// Windows-only tests of VST2 folder discovery. A test program's program-files folders lie below its own known
// folders' root; there the candidate folders are made, filled with plug-in files and scored, then removed again.
// The system's own candidates are only listed.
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

// The expected candidates: each word size's VSTPlugins folder first, then the usual folders below the program-files
// folders `program_files` (64-bit) and `program_files_x86` (32-bit).
struct Candidates {
    std::vector<std::string> bits_64, bits_32;
    std::string last_resort;
};

Candidates CandidatesIn(const std::string& program_files_vst, const std::string& program_files,
                        const std::string& program_files_x86_vst, const std::string& program_files_x86) {
    return {{program_files_vst, program_files + "/Steinberg/VSTPlugins", program_files + "/Common Files/VST2",
             program_files + "/Common Files/Steinberg/VST2"},
            {program_files_x86_vst, program_files_x86 + "/Steinberg/VstPlugins"},
            program_files + "/Steinberg/VSTPlugins"};
}

class WindowsVstFoldersTest : public testing::Test {
  protected:
    void SetUp() override {
        std::string const root = Text(KnownFoldersRootForTests());
        ASSERT_FALSE(root.empty());
        std::string const program_files = root + "/Program Files", program_files_x86 = root + "/Program Files (x86)";
        own = CandidatesIn(program_files + "/VSTPlugins", program_files, program_files_x86 + "/VSTPlugins",
                           program_files_x86);
        for (auto const* list : {&own.bits_64, &own.bits_32})
            for (auto const& candidate : *list)
                ASSERT_FALSE(Exists(candidate)) << candidate << " was left by an earlier test";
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

    Candidates own;
    std::vector<std::string> made;
};

TEST_F(WindowsVstFoldersTest, TheCandidatesAreTheUsualFolders) {
    std::string const root = Text(KnownFoldersRootForTests());
    std::string const program_files = Environment(L"ProgramW6432");
    std::string const program_files_x86 = Environment(L"ProgramFiles(x86)");
    ASSERT_FALSE(program_files.empty());
    ASSERT_FALSE(program_files_x86.empty());
    struct Case {
        const char* description;
        std::string root;
        Candidates expected;
    };
    Case const cases[] = {
        {"the system's: the known folders, then the usual literal paths", "",
         CandidatesIn(program_files + "/VSTPlugins", "C:/Program Files", program_files_x86 + "/VSTPlugins",
                      "C:/Program Files (x86)")},
        {"a test program's, below its own root", root, own},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.description);
        SetKnownFoldersRootForTests(S(c.root));
        for (int const bits : {64, 32}) {
            SCOPED_TRACE(bits);
            auto const candidates = platform::VstFolderCandidates(bits, DefaultAllocator());
            std::vector<std::string> listed;
            for (auto const& candidate : candidates)
                listed.push_back(Text(candidate));
            EXPECT_EQ(listed, bits == 32 ? c.expected.bits_32 : c.expected.bits_64);
        }
        EXPECT_EQ(Text(platform::LastResortVstFolder(DefaultAllocator())), c.expected.last_resort);
    }
    SetKnownFoldersRootForTests(S(root));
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
        auto const& candidates = c.bits == 32 ? own.bits_32 : own.bits_64;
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
