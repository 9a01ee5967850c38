// Windows-only tests of hv_filesystem: the known folders, paths longer than 260 characters, the path forms
// Windows accepts, full paths, files held open by another, and reparse points treated as links. Checked against what the system says
// through its own calls, in real folders under the system's temporary folder.
#include <gtest/gtest.h>

#include <windows.h>

// <windows.h> names its A/W pairs with macros that would rename the library's functions.
#undef CreateDirectory
#undef DeleteFile
#undef MoveFile

#include <algorithm>
#include <string>
#include <vector>

#include "hv_libs/core/hv_file.h"
#include "hv_libs/core/hv_filesystem.h"
#include "hv_libs/core/hv_path.h"
#include "tests/support/test_files.h"
#include "tests/support/test_helpers.h"
#include "tests/support/test_platform.h"

namespace HV {
namespace {

using test::S;
using test::Text;

// Converts UTF-8 to UTF-16 in two passes: the first call, given no buffer, returns how many wide
// characters are needed, and the second fills a string of exactly that size. The length is passed
// explicitly, so no terminator is counted or stored. An empty input gives a size of 0 and an empty
// result.
std::wstring Wide(const std::string& text) {
    int const size = MultiByteToWideChar(CP_UTF8, 0, text.data(), (int)text.size(), nullptr, 0);
    std::wstring wide((size_t)size, L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), (int)text.size(), wide.data(), size);
    return wide;
}

// Works like Wide, in the other direction: it measures first, then fills a string sized to the
// byte count. For example, one wide "é" becomes two UTF-8 bytes.
std::string Utf8(const std::wstring& text) {
    int const size = WideCharToMultiByte(CP_UTF8, 0, text.data(), (int)text.size(), nullptr, 0, nullptr, nullptr);
    std::string narrow((size_t)size, '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), (int)text.size(), narrow.data(), size, nullptr, nullptr);
    return narrow;
}

// The unit's paths are compared in forward-slash form, so every path the system reports passes
// through here first. For example, "C:\Users\x" becomes "C:/Users/x".
std::string WithSlashes(std::string text) {
    for (char& c : text)
        if (c == '\\') c = '/';
    return text;
}

// A zero return, for an unset variable or a failed read, yields an empty string. Callers assert
// that the string is not empty before comparing against it.
std::string Environment(const wchar_t* name) {
    wchar_t value[32768];
    DWORD const size = GetEnvironmentVariableW(name, value, 32768);
    return size ? WithSlashes(Utf8(std::wstring(value, size))) : std::string();
}

// Asked of the system directly, through the long form, so that the check does not rest on the unit's own.
DWORD Attributes(const std::string& path) {
    std::wstring wide = L"\\\\?\\" + Wide(path);
    for (auto& c : wide)
        if (c == L'/') c = L'\\';
    // INVALID_FILE_ATTRIBUTES means the path could not be found or queried; Exists relies on
    // exactly that value.
    return GetFileAttributesW(wide.c_str());
}

// Gives readable text for a failure message. A success yields an empty string, so streaming it
// after a passing check adds nothing.
template <typename T>
std::string Describe(const Outcome<T>& outcome) {
    if (!outcome.HasError()) return {};
    return test::ErrorText(outcome.Error());
}

bool Exists(const std::string& path) { return Attributes(path) != INVALID_FILE_ATTRIBUTES; }

// A fresh folder below the system's temporary folder, deleted with everything in it at the end.
class WindowsFilesystemTest : public testing::Test {
  protected:
    // GetTempPathW returns the folder with a trailing separator, so base ends in "/" and the name
    // can be appended directly. CreateNewDirectory fails when the name already exists, so a folder
    // left by an earlier run with the same process id moves on to the next suffix. For example,
    // process 4242 tries hv-fs-4242-0, then hv-fs-4242-1. If all 100 attempts fail, root stays
    // empty and the assert below stops the test.
    void SetUp() override {
        wchar_t temporary[MAX_PATH + 1];
        DWORD const size = GetTempPathW(MAX_PATH + 1, temporary);
        ASSERT_GT(size, 0u);
        std::string const base = WithSlashes(Utf8(std::wstring(temporary, size)));
        for (int attempt = 0; attempt < 100 && root.empty(); ++attempt) {
            std::string const candidate = base + "hv-fs-" + std::to_string(GetCurrentProcessId()) + "-" +
                                          std::to_string(attempt);
            if (!CreateNewDirectory(S(candidate)).HasError()) root = candidate;
        }
        ASSERT_FALSE(root.empty());
    }
    // The folder is deleted only when SetUp made one. The result is discarded, so a failed
    // clean-up does not fail a test.
    void TearDown() override {
        if (!root.empty()) (void)DeleteFolderRecursive(S(root));
    }

    // The forward-slash path of the test's own folder; every test in this fixture builds its paths
    // under it.
    std::string root;
};

// The test programs point the known folders into their own home; these cases check the system's, read through
// SHGetKnownFolderPath, and create nothing there that they do not remove.
class WindowsKnownFolders : public testing::Test {
  protected:
    // An empty root sends known-folder lookups to the system. TearDown restores the redirection so
    // that later tests in the program again see the test home.
    void SetUp() override { SetKnownFoldersRootForTests({}); }
    void TearDown() override { test::RedirectUserFolders(test::TestHomeFolder()); }
};

// UserData is expected to resolve to the same folder as LocalAppData. Documents and Downloads are
// expected to sit directly under the profile.
TEST_F(WindowsKnownFolders, EachTypeIsTheSystemsFolder) {
    std::string const profile = Environment(L"USERPROFILE");
    ASSERT_FALSE(profile.empty());
    struct Case {
        KnownDirectoryType type;
        std::string expected;
    };
    Case const cases[] = {
        {KnownDirectoryType::LocalAppData, Environment(L"LOCALAPPDATA")},
        {KnownDirectoryType::UserData, Environment(L"LOCALAPPDATA")},
        {KnownDirectoryType::Public, Environment(L"PUBLIC")},
        {KnownDirectoryType::ProgramData, Environment(L"ProgramData")},
        {KnownDirectoryType::Documents, profile + "/Documents"},
        {KnownDirectoryType::Downloads, profile + "/Downloads"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.expected);
        ASSERT_FALSE(c.expected.empty());
        // With an empty subfolder, the folder itself comes back with no trailing slash, so it must
        // equal the environment value exactly.
        auto folder = KnownDirectory(c.type, ""_s);
        ASSERT_FALSE(folder.HasError());
        EXPECT_EQ(Text(folder.Value()), c.expected);
        EXPECT_TRUE(Attributes(c.expected) & FILE_ATTRIBUTE_DIRECTORY);
    }
    // 99 is not among the types listed above, and the lookup must reject it with InvalidArguments
    // rather than return a path.
    auto unknown = KnownDirectory(KnownDirectoryType(99), ""_s);
    ASSERT_TRUE(unknown.HasError());
    EXPECT_EQ(unknown.Error(), HVErrorType::InvalidArguments);
}

// Leading and trailing slashes in the subfolder argument are neither doubled nor kept: "/name/Two
// Levels/" must come out as PUBLIC + "/name/Two Levels". Both levels are created. The space in the
// name checks that such names pass through unchanged.
TEST_F(WindowsKnownFolders, SubfoldersAreAppendedWithSlashesAndCreated) {
    std::string const name = "hv-known-" + std::to_string(GetCurrentProcessId());
    std::string const expected = Environment(L"PUBLIC") + "/" + name + "/Two Levels";
    auto folder = KnownDirectory(KnownDirectoryType::Public, S("/" + name + "/Two Levels/"));
    ASSERT_FALSE(folder.HasError());
    EXPECT_EQ(Text(folder.Value()), expected);
    EXPECT_TRUE(Attributes(expected) & FILE_ATTRIBUTE_DIRECTORY);
    // Removes the top folder this test created under the public folder, which takes the inner
    // level with it.
    EXPECT_FALSE(DeleteFolderRecursive(S(Environment(L"PUBLIC") + "/" + name)).HasError());
}

// Windows paths come with either separator, or both: a merge given backslashes moves every item and loses none.
TEST_F(WindowsFilesystemTest, MoveIntoFolderTakesEitherSeparator) {
    auto backslashed = [](std::string path) {
        std::replace(path.begin(), path.end(), '/', '\\');
        return path;
    };
    struct Case {
        const char* description;
        std::string from, folder;
    };
    Case const cases[] = {
        {"backslashes", backslashed(root + "/A"), backslashed(root + "/B")},
        {"backslashes with one at the end", backslashed(root + "/A/"), backslashed(root + "/B/")},
        {"mixed", root + "/A", backslashed(root + "/B")},
    };
    // Each case rebuilds the tree under A because the previous case deleted both A and B. Files at
    // three depths check that the merge recurses. Afterwards A must still exist as a folder,
    // emptied of its items.
    for (auto const& c : cases) {
        SCOPED_TRACE(c.description);
        ASSERT_FALSE(CreateDirectory(S(root + "/A/sub/deeper")).HasError());
        test::WriteText(root + "/A/x", "x");
        test::WriteText(root + "/A/sub/y", "y");
        test::WriteText(root + "/A/sub/deeper/z", "z");
        auto result = MoveIntoFolder(S(c.from), S(c.folder));
        EXPECT_FALSE(result.HasError()) << Describe(result);
        EXPECT_EQ(test::ReadText(root + "/B/x"), "x");
        EXPECT_EQ(test::ReadText(root + "/B/sub/y"), "y");
        EXPECT_EQ(test::ReadText(root + "/B/sub/deeper/z"), "z");
        EXPECT_TRUE(Attributes(root + "/A") & FILE_ATTRIBUTE_DIRECTORY);
        EXPECT_FALSE(Exists(root + "/A/x"));
        ASSERT_FALSE(DeleteFolderRecursive(S(root + "/A")).HasError());
        ASSERT_FALSE(DeleteFolderRecursive(S(root + "/B")).HasError());
    }
}

// Every operation works on a path far longer than the 260 characters Windows allows without the long form.
TEST_F(WindowsFilesystemTest, PathsLongerThan260Characters) {
    // Appends 40-character levels named "aaa…", "bbb…" and so on until the length passes 300. With
    // a 40-character root, six levels reach 286, which is still ≤ 300, so a seventh is added,
    // giving 327.
    std::string deep = root;
    for (int level = 0; deep.size() <= 300; ++level)
        deep += "/" + std::string(40, char('a' + level));
    std::string const file = deep + "/file.bin";
    ASSERT_GT(file.size(), 300u);

    auto created = CreateDirectory(S(deep));
    ASSERT_FALSE(created.HasError());
    // True is expected because none of the levels existed before this call.
    EXPECT_TRUE(created.Value());
    EXPECT_TRUE(Attributes(deep) & FILE_ATTRIBUTE_DIRECTORY);
    {
        // The block closes the file before it is read, listed and moved.
        auto opened = OpenFile(S(file), "wb"_s);
        ASSERT_FALSE(opened.HasError());
        ASSERT_FALSE(opened.Value().Write("long content"_s).HasError());
    }
    auto type = GetFileType(S(file));
    ASSERT_FALSE(type.HasError());
    EXPECT_EQ(type.Value(), FileType::File);
    auto content = ReadEntireFile(S(file), DefaultAllocator());
    ASSERT_FALSE(content.HasError());
    EXPECT_EQ(Text(content.Value()), "long content");
    EXPECT_FALSE(LastModifiedTime(S(file)).HasError());

    {
        // Closed before the deletes below: Windows keeps a folder that a listing holds open.
        auto listing = CreateDirectoryIterator(S(deep), "*.bin"_s);
        ASSERT_FALSE(listing.HasError());
        ASSERT_FALSE(listing.Value().HasEnded());
        EXPECT_EQ(Text(listing.Value().Entry().path), file);
        // 12 is the byte length of "long content".
        EXPECT_EQ(listing.Value().Entry().size, 12u);
    }

    std::string const moved = deep + "/moved.bin";
    ASSERT_FALSE(MoveFile(S(file), S(moved)).HasError());
    EXPECT_FALSE(Exists(file));
    EXPECT_TRUE(Exists(moved));

    // Deleting the first level, "aaa…", removes the whole chain, including moved.bin.
    auto deleted = DeleteFolderRecursive(S(root + "/" + std::string(40, 'a')));
    ASSERT_FALSE(deleted.HasError()) << Describe(deleted);
    EXPECT_FALSE(Exists(root + "/" + std::string(40, 'a')));
}

// Every form below names the same folder: plain, backslashed, with a trailing backslash, the long
// form with either separator, with dot segments, and with a doubled separator. Each must be
// reported as a directory whose first listed entry is "sub", its only child.
TEST_F(WindowsFilesystemTest, PathFormsWindowsAccepts) {
    ASSERT_FALSE(CreateDirectory(S(root + "/folder/sub")).HasError());
    std::string backslashed = root;
    for (char& c : backslashed)
        if (c == '/') c = '\\';
    std::vector<std::string> const forms = {
        root + "/folder",
        backslashed + "\\folder",
        backslashed + "\\folder\\",
        "\\\\?\\" + backslashed + "\\folder",
        "//?/" + root + "/folder",
        root + "/folder/./sub/..",
        root + "//folder",
    };
    for (auto const& form : forms) {
        SCOPED_TRACE(form);
        auto type = GetFileType(S(form));
        ASSERT_FALSE(type.HasError());
        EXPECT_EQ(type.Value(), FileType::Directory);
        auto listing = CreateDirectoryIterator(S(form), "*"_s);
        ASSERT_FALSE(listing.HasError());
        ASSERT_FALSE(listing.Value().HasEnded());
        EXPECT_EQ(Path::Filename(listing.Value().Entry().path.Items()), "sub"_s);
    }
}

TEST(WindowsFullPaths, ConvertToAbsolutePath) {
    wchar_t current[MAX_PATH + 1];
    DWORD const size = GetCurrentDirectoryW(MAX_PATH + 1, current);
    ASSERT_GT(size, 0u);
    std::string cwd = WithSlashes(Utf8(std::wstring(current, size)));
    // The slash is trimmed unless the folder is a drive root such as "C:/", matching how the
    // expected results below write roots.
    if (cwd.size() > 3 && cwd.back() == '/') cwd.pop_back();
    struct Case {
        std::string path, expected;
    };
    // ".." at a drive root stays at the root. For a //server/share path the share acts as the
    // root, so only "a" is removed. "not/there" does not exist, so it must be resolved without
    // reading the disk.
    Case const cases[] = {
        {"C:/x/./y/../z/", "C:/x/z"},
        {"C:\\a\\b", "C:/a/b"},
        {"C:/..", "C:/"},
        {"C:/", "C:/"},
        {"//server/share/a/../b", "//server/share/b"},
        {"a/b", cwd + "/a/b"},
        {"not/there/..", cwd + "/not"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.path);
        auto absolute = ConvertToAbsolutePath(S(c.path));
        ASSERT_FALSE(absolute.HasError());
        EXPECT_EQ(Text(absolute.Value()), c.expected);
    }
    // A lone 0xFF byte can never occur in UTF-8, so the conversion must fail with
    // TextEncodingInvalid.
    auto bad = ConvertToAbsolutePath("C:/a\xFF"_s);
    ASSERT_TRUE(bad.HasError());
    EXPECT_EQ(bad.Error(), HVErrorType::TextEncodingInvalid);
}

TEST(WindowsFullPaths, ExecutableFileNameHasItsExtension) {
    auto name = ExecutableFileName();
    ASSERT_FALSE(name.HasError());
    // Only the file name is expected, with no folder, and the ".exe" extension must be kept.
    EXPECT_EQ(Text(name.Value()), "filesystem_windows_tests.exe");
}

// Windows refuses to delete a read-only file; POSIX deletes it when its folder allows, and so does this.
TEST_F(WindowsFilesystemTest, ReadOnlyFilesAreDeletedLikeAnyOther) {
    std::string const tree = root + "/tree";
    ASSERT_FALSE(CreateDirectory(S(tree + "/inner")).HasError());
    for (auto const& path : {root + "/alone.txt", tree + "/inner/locked.txt"}) {
        { ASSERT_FALSE(OpenFile(S(path), "wb"_s).HasError()); }
        // The long form is tried first, then the plain path, which accepts forward slashes. Either
        // call replaces the file's attributes with READONLY alone.
        ASSERT_TRUE(SetFileAttributesW((L"\\\\?\\" + Wide(path)).c_str(), FILE_ATTRIBUTE_READONLY) ||
                    SetFileAttributesW(Wide(path).c_str(), FILE_ATTRIBUTE_READONLY));
        ASSERT_TRUE(Attributes(path) & FILE_ATTRIBUTE_READONLY);
    }
    EXPECT_FALSE(DeleteFile(S(root + "/alone.txt")).HasError());
    EXPECT_FALSE(Exists(root + "/alone.txt"));
    // The read-only file two levels down must not stop the recursive delete.
    EXPECT_FALSE(DeleteFolderRecursive(S(tree)).HasError());
    EXPECT_FALSE(Exists(tree));
}

// Where POSIX refuses an ordinary user by permissions, Windows refuses every caller a file that another holder
// keeps open without sharing: deleting it, deleting its folder and moving it are denied, and nothing changes.
TEST_F(WindowsFilesystemTest, AFileHeldOpenWithoutSharingRefusesDeletesAndMoves) {
    std::string const tree = root + "/tree";
    std::string const held_path = tree + "/held.txt";
    ASSERT_FALSE(CreateDirectory(S(tree)).HasError());
    { ASSERT_FALSE(OpenFile(S(held_path), "wb"_s).HasError()); }
    // A share mode of 0 denies every other open of the file, including those the unit's delete and
    // move make.
    HANDLE const held = CreateFileW(Wide(held_path).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE) << GetLastError();
    struct Case {
        const char* description;
        Outcome<void> result;
    };
    // The three results are captured while the handle is held, and the assertions run only after
    // CloseHandle. A failing assertion therefore cannot leave the file open and block TearDown's
    // delete.
    Case const cases[] = {
        {"delete the file", DeleteFile(S(held_path))},
        {"delete its folder", DeleteFolderRecursive(S(tree))},
        {"move the file", MoveFile(S(held_path), S(root + "/moved.txt"))},
    };
    CloseHandle(held);
    for (auto const& c : cases) {
        SCOPED_TRACE(c.description);
        ASSERT_TRUE(c.result.HasError());
        EXPECT_EQ(c.result.Error(), HVErrorType::AccessDenied) << Describe(c.result);
    }
    // The refused operations must have changed nothing: the file remains, and no moved copy
    // appeared.
    EXPECT_TRUE(Exists(held_path));
    EXPECT_FALSE(Exists(root + "/moved.txt"));
}

// A symbolic link to a folder is followed when asked about, listed as what it is, and removed without its
// target being entered. Systems that cannot make one skip this.
TEST_F(WindowsFilesystemTest, ReparsePointsAreLinks) {
    std::string const target = root + "/target";
    std::string const tree = root + "/tree";
    ASSERT_FALSE(CreateDirectory(S(target)).HasError());
    ASSERT_FALSE(CreateDirectory(S(tree)).HasError());
    { ASSERT_FALSE(OpenFile(S(target + "/keep.txt"), "wb"_s).HasError()); }
    std::string const link = tree + "/link";
    std::wstring wide_link = Wide(link), wide_target = Wide(target);
    // Both paths are handed to the system with backslashes.
    for (auto* text : {&wide_link, &wide_target})
        for (auto& c : *text)
            if (c == L'/') c = L'\\';
    // The unprivileged flag lets creation succeed without administrator rights where the system
    // permits it. Where it does not, the test is skipped rather than failed.
    if (!CreateSymbolicLinkW(wide_link.c_str(), wide_target.c_str(),
                             SYMBOLIC_LINK_FLAG_DIRECTORY | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE))
        GTEST_SKIP() << "this system makes no symbolic links here (error " << GetLastError() << ")";
    // Wine 8 reports success without making anything.
    DWORD const link_attributes = Attributes(link);
    // Attributes reports on the link itself rather than its target, so the reparse flag shows
    // whether a link was really made.
    if (link_attributes == INVALID_FILE_ATTRIBUTES || !(link_attributes & FILE_ATTRIBUTE_REPARSE_POINT))
        GTEST_SKIP() << "this system reports a symbolic link made but makes none";

    auto type = GetFileType(S(link));
    ASSERT_FALSE(type.HasError()) << Describe(type);
    // Asked about directly, the link is followed and reported as its target's type, Directory.
    EXPECT_EQ(type.Value(), FileType::Directory);
    auto listing = CreateDirectoryIterator(S(tree), "*"_s);
    ASSERT_FALSE(listing.HasError());
    ASSERT_FALSE(listing.Value().HasEnded());
    // In a listing, the link entry is not followed: it is expected as File, not as the folder it
    // points to.
    EXPECT_EQ(listing.Value().Entry().type, FileType::File);

    ASSERT_FALSE(DeleteFolderRecursive(S(tree)).HasError());
    EXPECT_FALSE(Exists(tree));
    // The recursive delete removed the link without entering it, so the file in the target
    // survives.
    EXPECT_TRUE(Exists(target + "/keep.txt"));
}

} // namespace
} // namespace HV
