// Tests of hv_filesystem in real temporary folders: folder chains, deletes that never follow links, moves
// within and across file systems, merges, times, absolute paths, well-known folders and listings.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "hv_libs/core/hv_filesystem.h"
#include "hv_libs/core/hv_optional.h"
#include "tests/support/test_files.h"
#include "tests/support/test_helpers.h"
#include "tests/support/test_platform.h"

namespace HV {
namespace {

namespace fs = std::filesystem;

using test::S;
using test::Text;
using test::WriteText;
using test::ReadText;
using test::ExpectContext;
using test::TemporaryFolder;
using test::ErrorText;
using test::WithSlashes;

// Builds an error carrying a raw errno value with no context. Cases expect it where the library
// passes a system error through unchanged: EISDIR, ENOTEMPTY and EXDEV.
ErrorCode ErrnoCode(int number) { return {number, &errno_error_category, nullptr}; }

// Every path below `root`, relative to it, with "/" after folders, the content of files and the target of
// links (which are never followed, not even to name them).
std::map<std::string, std::string> Snapshot(const std::string& root) {
    std::map<std::string, std::string> result;
    // recursive_directory_iterator does not follow links to folders by default, so a link's target
    // is never listed as part of the tree.
    for (auto const& entry : fs::recursive_directory_iterator(root)) {
        // generic_string gives "/" separators on every platform, so keys match the hand-written
        // maps the tests compare against.
        std::string const relative = entry.path().lexically_relative(root).generic_string();
        // is_symlink is tested first because is_directory follows the link. Without that order, a
        // link to a folder would be recorded as a folder and its target would be read.
        if (entry.is_symlink())
            result[relative] = "-> " + fs::read_symlink(entry.path()).generic_string();
        else if (entry.is_directory())
            result[relative + "/"] = "";
        else
            result[relative] = ReadText(entry.path().string());
    }
    return result;
}

// Makes the items of a Snapshot-shaped map under `root`: a name ending in "/" is a folder, a content
// starting with "-> " a link to the rest (kept as written, so relative targets stay relative). False when a link
// could not be made.
[[nodiscard]] bool MakeTree(const std::string& root, const std::map<std::string, std::string>& items) {
    // Parents are created for every item, so an entry such as "A/x" needs no separate "A/" entry.
    // A failed link stops at once, leaving a partial tree the caller must not use.
    for (auto const& [name, content] : items) {
        std::string const path = root + "/" + name;
        fs::create_directories(fs::path(path).parent_path());
        if (name.back() == '/')
            fs::create_directories(path);
        else if (content.rfind("-> ", 0) == 0) {
            std::string const target = content.substr(3);
            // A relative target is resolved from the link's own folder, as the link will resolve
            // it. MakeLink is told whether that names a folder at the moment the link is made.
            bool const to_folder = fs::is_directory(fs::path(path).parent_path() / target);
            if (!test::MakeLink(target, path, to_folder)) return false;
        } else {
            WriteText(path, content);
        }
    }
    return true;
}

// Each test gets its own temporary folder, which the tests use through `temp`, `folder` and
// At(name) for paths inside it.
class FilesystemTest : public test::FolderTest {
  protected:
    FilesystemTest() : FolderTest("fs-") {}
};

// ---------------------------------------------------------------------------------------------------------
// Asking what a path is

TEST_F(FilesystemTest, TypesOfPaths) {
    fs::create_directory(At("folder"));
    WriteText(At("file.txt"), "x");
    bool const links = test::MakeLink(At("folder"), At("folder link"), true) &&
                       test::MakeLink(At("file.txt"), At("file link"), false);
    struct Case {
        std::string path;
        Optional<FileType> type; // none: GetFileType fails with `error`
        ErrorCode error;
        ErrorCode check_error; // CheckDirectoryExists; a null category means success
    };
    // A default ErrorCode has a null category, which the checks below read as "success expected".
    ErrorCode const ok {};
    std::vector<Case> cases = {
        {At("folder"), FileType::Directory, ok, ok},
        {At("folder/"), FileType::Directory, ok, ok},
        {At("file.txt"), FileType::File, ok, {HVErrorType::AlreadyAFile, nullptr}},
        {At("missing"), k_nullopt, {HVErrorType::DoesNotExist, nullptr}, {HVErrorType::DoesNotExist, nullptr}},
        {At("file.txt/below"), k_nullopt, {HVErrorType::DoesNotExist, nullptr}, {HVErrorType::DoesNotExist, nullptr}},
        {At("bad\xE0\x80\x80"), k_nullopt, {HVErrorType::TextEncodingInvalid, nullptr},
         {HVErrorType::TextEncodingInvalid, nullptr}},
    };
    // GetFileType follows links, so a link reports the type of its target. CheckDirectoryExists
    // therefore accepts a link to a folder and refuses a link to a file.
    if (links) {
        cases.push_back({At("folder link"), FileType::Directory, ok, ok});
        cases.push_back({At("file link"), FileType::File, ok, {HVErrorType::AlreadyAFile, nullptr}});
    }
    for (auto const& c : cases) {
        SCOPED_TRACE(c.path);
        auto type = GetFileType(S(c.path));
        if (c.type) {
            ASSERT_FALSE(type.HasError());
            EXPECT_EQ(type.Value(), c.type.Value());
        } else {
            ASSERT_TRUE(type.HasError());
            EXPECT_EQ(type.Error(), c.error);
        }
        auto check = CheckDirectoryExists(S(c.path));
        // Compares whether an error occurred with whether the expected code is non-null; the code
        // itself is compared only when both agree that it failed.
        EXPECT_EQ(check.HasError(), c.check_error.type != nullptr);
        if (check.HasError()) {
            EXPECT_EQ(check.Error(), c.check_error);
        }
    }
    auto missing = GetFileType(S(At("missing")));
    // The context names the failing system call for each platform and the source file it came
    // from.
    ExpectContext(missing.Error(), test::ByPlatform("stat", "GetFileAttributesW"), "hv_libs/core/hv_filesystem");
    auto file = CheckDirectoryExists(S(At("file.txt")));
    // Refusing a file as a folder involves no failed system call, so the call name in the context
    // is empty.
    ExpectContext(file.Error(), "", "hv_libs/core/hv_filesystem");
    if (!links) GTEST_SKIP() << test::k_no_links_reason << ": the links' cases did not run";
}

// ---------------------------------------------------------------------------------------------------------
// Creating folders

TEST_F(FilesystemTest, CreateDirectoryMakesTheMissingLevelsOnce) {
    // Only "one" exists beforehand, so the call must make "two" and "three". It returns true
    // because it made at least one level; the second call makes none and returns false.
    std::string const path = At("one/two/three");
    fs::create_directory(At("one"));
    auto first = CreateDirectory(S(path));
    ASSERT_FALSE(first.HasError());
    EXPECT_TRUE(first.Value());
    EXPECT_TRUE(fs::is_directory(path));
    auto second = CreateDirectory(S(path));
    ASSERT_FALSE(second.HasError());
    EXPECT_FALSE(second.Value());
}

TEST_F(FilesystemTest, CreateDirectoryPathForms) {
    fs::create_directory(At("real"));
    bool const links = test::MakeLink(At("real"), At("linked"), true);
    struct Case {
        std::string path;
        std::string made; // what must exist as a folder afterwards
    };
    // Paths are normalized before folders are made: trailing and doubled separators collapse, and
    // "." and ".." are resolved, so "dots/./b/../c" must make "dots/c". Below a link, the folders
    // appear inside the link's target.
    std::vector<Case> cases = {
        {At("trailing/separators//"), At("trailing/separators")},
        {At("doubled//separators"), At("doubled/separators")},
        {At("dots/./b/../c"), At("dots/c")},
    };
    if (links) cases.push_back({At("linked/inside/a/link"), At("real/inside/a/link")});
    for (auto const& c : cases) {
        SCOPED_TRACE(c.path);
        auto created = CreateDirectory(S(c.path));
        ASSERT_FALSE(created.HasError());
        EXPECT_TRUE(created.Value());
        EXPECT_TRUE(fs::is_directory(c.made));
    }
    if (!links) GTEST_SKIP() << test::k_no_links_reason << ": the link's case did not run";
}

TEST_F(FilesystemTest, CreateDirectoryRefusals) {
    WriteText(At("file"), "x");
    struct Case {
        std::string path;
        ErrorCode expected;
    };
    // A file anywhere along the path, or the path itself being a file, gives AlreadyAFile. An
    // empty path gives DoesNotExist.
    Case const cases[] = {
        {At("file/child/grandchild"), {HVErrorType::AlreadyAFile, nullptr}},
        {At("file"), {HVErrorType::AlreadyAFile, nullptr}},
        {At("bad\xED\xA0\x80/child"), {HVErrorType::TextEncodingInvalid, nullptr}},
        {"", {HVErrorType::DoesNotExist, nullptr}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.path);
        auto created = CreateDirectory(S(c.path));
        ASSERT_TRUE(created.HasError());
        EXPECT_EQ(created.Error(), c.expected);
    }
    auto below_file = CreateDirectory(S(At("file/child")));
    ExpectContext(below_file.Error(), "", "hv_libs/core/hv_filesystem");
    // Only "file" remains, so no refused call left a partly made folder behind, including the one
    // with the bad encoding.
    EXPECT_EQ(Snapshot(temp.path).size(), 1u);
}

// The process tells its own folders from those that were there before: once recording has started, exactly the
// folders a call made are listed, in the order made, and none that existed, that a failure left unmade or that were
// made before recording started.
TEST_F(FilesystemTest, CreatedFoldersAreTheOnesThisProcessMade) {
    // The Documents folder lies outside the temporary folder. Naming the test folder below it
    // gives `known`, a path this test alone creates there, which the filter at the end also keeps.
    auto documents = KnownDirectory(KnownDirectoryType::Documents, ""_s);
    ASSERT_FALSE(documents.HasError());
    std::string const known = Text(documents.Value().Items()) + "/" + fs::path(folder).filename().string();
    fs::create_directory(At("there"));
    WriteText(At("file"), "x");
    // Made before recording starts, so "before/start" must not be listed even though this process
    // made it.
    ASSERT_FALSE(CreateDirectory(S(At("before/start"))).HasError());

    // Expected order: the first call records "there/a" and "there/a/b", and the repeated call
    // records nothing. "before/start/inside" follows, then "there/new" once, since its second
    // creation fails. The failure below the file adds nothing, the known folder adds two levels,
    // and re-creating "there/new" after removing it lists that path a second time.
    StartRecordingCreatedFolders();
    ASSERT_FALSE(CreateDirectory(S(At("there/a/b/"))).HasError());
    ASSERT_FALSE(CreateDirectory(S(At("there/a/b"))).HasError());
    ASSERT_FALSE(CreateDirectory(S(At("before/start/inside"))).HasError());
    ASSERT_FALSE(CreateNewDirectory(S(At("there/new"))).HasError());
    EXPECT_TRUE(CreateNewDirectory(S(At("there/new"))).HasError());
    EXPECT_TRUE(CreateDirectory(S(At("file/below"))).HasError());
    ASSERT_FALSE(KnownDirectory(KnownDirectoryType::Documents, S(fs::path(folder).filename().string() + "/c")).HasError());
    fs::remove(At("there/new"));
    ASSERT_FALSE(CreateDirectory(S(At("there/new"))).HasError());

    std::vector<std::string> listed;
    // The record is process-wide and may hold folders from other tests, so only paths under this
    // test's folder or under `known` are kept.
    for (auto const& created : CreatedFolders(GeneralPurposeAllocator::Instance())) {
        // WithSlashes gives both sides the same separators, so paths compare equal on Windows too.
        std::string const path = WithSlashes(Text(created.Items()));
        if (path.rfind(WithSlashes(folder), 0) == 0 || path.rfind(WithSlashes(known), 0) == 0) listed.push_back(path);
    }
    std::vector<std::string> const expected = {
        At("there/a"), At("there/a/b"), At("before/start/inside"), At("there/new"), known, known + "/c", At("there/new")};
    std::vector<std::string> expected_with_slashes;
    for (auto const& path : expected)
        expected_with_slashes.push_back(WithSlashes(path));
    EXPECT_EQ(listed, expected_with_slashes);
}

TEST_F(FilesystemTest, CreateDirectoryToleratesRacingCreators) {
    std::string const path = At("r1/r2/r3/r4/r5/r6");
    // All eight threads spin on `go` and are then released together, so they race to create the
    // same six levels.
    constexpr int k_threads = 8;
    std::atomic<int> errors {0};
    std::atomic<int> created {0};
    std::atomic<bool> go {false};
    std::vector<std::thread> threads;
    for (int i = 0; i < k_threads; ++i)
        threads.emplace_back([&] {
            while (!go.load())
                std::this_thread::yield();
            // No thread may fail, even when another thread creates a level between this one's
            // check and its own creation.
            auto result = CreateDirectory(S(path));
            if (result.HasError())
                ++errors;
            else if (result.Value())
                ++created;
        });
    go = true;
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(errors.load(), 0);
    // At least one thread must report creating something. Others may report true too, when they
    // won the race for different levels.
    EXPECT_GE(created.load(), 1);
    EXPECT_TRUE(fs::is_directory(path));
}

// ---------------------------------------------------------------------------------------------------------
// Deleting

TEST_F(FilesystemTest, SingleDeletes) {
    WriteText(At("file"), "x");
    fs::create_directory(At("empty"));
    fs::create_directories(At("full/inner"));
    struct Case {
        const char* description;
        Outcome<void> (*operation)(String);
        std::string path;
        ErrorCode expected; // a null category means success
        bool exists_after;
    };
    // Cases run in order and share files. The second case finds the file the first deleted, and "a
    // missing folder" finds the folder that "an empty folder" removed.
    Case const cases[] = {
        {"a file", DeleteFile, At("file"), {}, false},
        {"a missing file", DeleteFile, At("file"), {HVErrorType::DoesNotExist, nullptr}, false},
        {"a folder as a file", DeleteFile, At("empty"), ErrnoCode(EISDIR), true},
        {"an empty folder", DeleteEmptyFolder, At("empty/"), {}, false},
        {"a folder with content", DeleteEmptyFolder, At("full"), ErrnoCode(ENOTEMPTY), true},
        {"a missing folder", DeleteEmptyFolder, At("empty"), {HVErrorType::DoesNotExist, nullptr}, false},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.description);
        auto result = c.operation(S(c.path));
        EXPECT_EQ(result.HasError(), c.expected.type != nullptr);
        if (result.HasError()) {
            EXPECT_EQ(result.Error(), c.expected);
        }
        // symlink_status does not follow links, so a dangling link or a link still in place counts
        // as existing.
        EXPECT_EQ(fs::exists(fs::symlink_status(c.path)), c.exists_after);
    }
}

TEST_F(FilesystemTest, DeleteFolderRecursiveNeverFollowsLinks) {
    fs::create_directories(At("outside/deep"));
    WriteText(At("outside/keep.txt"), "keep");
    WriteText(At("outside/deep/keep too.txt"), "keep too");
    WriteText(At("outside file.txt"), "outside");

    fs::create_directories(At("tree/a/b/c"));
    WriteText(At("tree/top.txt"), "1");
    WriteText(At("tree/a/b/c/bottom.txt"), "2");
    WriteText(At("tree/a/read-only.txt"), "3");
    // The read-only file must still be removed as part of the tree.
    fs::permissions(At("tree/a/read-only.txt"), fs::perms::owner_read);
    // The tree holds a link to a folder outside it, a link to a file outside it and a dangling
    // link. Removing the tree must remove only the links themselves.
    if (!test::MakeLink(At("outside"), At("tree/a/link to folder"), true) ||
        !test::MakeLink(At("outside file.txt"), At("tree/a/b/link to file"), false) ||
        !test::MakeLink(test::ByPlatform("/nowhere/at/all", "Q:/nowhere/at/all"), At("tree/dangling"), true))
        GTEST_SKIP() << test::k_no_links_reason;
    // Taken before the delete so that any change under "outside" shows up as a difference after
    // it.
    auto const outside_before = Snapshot(At("outside"));

    auto result = DeleteFolderRecursive(S(At("tree/")));
    ASSERT_FALSE(result.HasError());
    EXPECT_FALSE(fs::exists(fs::symlink_status(At("tree"))));
    EXPECT_EQ(Snapshot(At("outside")), outside_before);
    EXPECT_EQ(ReadText(At("outside file.txt")), "outside");
}

TEST_F(FilesystemTest, DeleteFolderRecursiveOfALinkRemovesOnlyTheLink) {
    fs::create_directory(At("target"));
    WriteText(At("target/stays.txt"), "stays");
    // Called on a link to a folder, the delete removes the link and leaves the target folder and
    // its content.
    if (!test::MakeLink(At("target"), At("link"), true)) GTEST_SKIP() << test::k_no_links_reason;
    auto result = DeleteFolderRecursive(S(At("link")));
    ASSERT_FALSE(result.HasError());
    EXPECT_FALSE(fs::exists(fs::symlink_status(At("link"))));
    EXPECT_EQ(ReadText(At("target/stays.txt")), "stays");
}

TEST_F(FilesystemTest, DeleteFolderRecursiveFailures) {
    WriteText(At("file"), "x");
    struct Case {
        std::string path;
        ErrorCode expected;
    };
    // A path that names a file is not a folder to delete, so it gives DoesNotExist and the file is
    // kept.
    Case const cases[] = {
        {At("missing"), {HVErrorType::DoesNotExist, nullptr}},
        {At("file"), {HVErrorType::DoesNotExist, nullptr}},
        {At("bad\xC0\xAF"), {HVErrorType::TextEncodingInvalid, nullptr}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.path);
        auto result = DeleteFolderRecursive(S(c.path));
        ASSERT_TRUE(result.HasError());
        EXPECT_EQ(result.Error(), c.expected);
    }
    EXPECT_EQ(ReadText(At("file")), "x");
}

// ---------------------------------------------------------------------------------------------------------
// Permissions, with the operations run by an ordinary user

TEST(FilesystemPermissionTest, ForbiddenOperationsAreAccessDeniedAndChangeNothing) {
    // The operations must run as another user, because the running user would be allowed to do
    // them all. Without that ability the test is skipped.
    if (!test::CanRunAsAnotherUser()) GTEST_SKIP() << "this system cannot run an operation as another user";
    // Under /tmp, because the test home folder is closed to other users as a whole.
    TemporaryFolder temp("fs-", "/tmp");
    ASSERT_FALSE(temp.path.empty());
    // The temporary folder is opened for reading and entering by everyone, so the unprivileged
    // user can reach "open" but not the owner-only "locked".
    fs::permissions(temp.path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                   fs::perms::others_read | fs::perms::others_exec);
    fs::create_directories(temp.At("locked/inner"));
    WriteText(temp.At("locked/secret.txt"), "secret");
    fs::permissions(temp.At("locked"), fs::perms::owner_all);
    fs::create_directories(temp.At("open/sub"));
    WriteText(temp.At("open/file.txt"), "file");
    WriteText(temp.At("open/sub/deep.txt"), "deep");
    auto const before = Snapshot(temp.path);

    std::string const locked = temp.At("locked");
    std::string const open = temp.At("open");
    struct Case {
        const char* description;
        Function<Outcome<void>()> operation;
        const char* call;
    };
    // Each case names the system call expected in the error context. Creating inside the closed
    // folder fails at stat while the existing levels are checked, before any mkdir. Creating in
    // the open folder fails at mkdir itself.
    Case cases[] = {
        {"type inside a closed folder", [&]() -> Outcome<void> { HV_TRY(GetFileType(S(locked + "/secret.txt"))); return {}; },
         "stat"},
        {"create inside a closed folder",
         [&]() -> Outcome<void> { HV_TRY(CreateDirectory(S(locked + "/new/deeper"))); return {}; }, "stat"},
        {"create in a folder of root's", [&]() -> Outcome<void> { HV_TRY(CreateDirectory(S(open + "/new"))); return {}; },
         "mkdir"},
        {"delete a file of root's", [&] { return DeleteFile(S(open + "/file.txt")); }, "unlink"},
        {"delete a tree of root's", [&] { return DeleteFolderRecursive(S(open)); }, "unlinkat"},
        {"rename a file of root's", [&] { return MoveFile(S(open + "/file.txt"), S(open + "/renamed.txt")); }, "rename"},
        {"list a closed folder", [&]() -> Outcome<void> { HV_TRY(CreateDirectoryIterator(S(locked), "*"_s)); return {}; },
         "open"},
        {"time inside a closed folder", [&]() -> Outcome<void> { HV_TRY(LastModifiedTime(S(locked + "/secret.txt"))); return {}; },
         "stat"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.description);
        // The operation is moved into the run. `ran` tells whether switching users worked, and
        // `failed` and `error` carry the operation's result back.
        auto result = test::RunAsUnprivilegedUser(std::move(c.operation));
        ASSERT_TRUE(result.ran) << "could not become an unprivileged user";
        ASSERT_TRUE(result.failed);
        EXPECT_EQ(result.error, HVErrorType::AccessDenied);
        ExpectContext(result.error, c.call, "hv_libs/core/hv_filesystem");
    }
    // Every refused operation must leave the whole tree exactly as it was.
    EXPECT_EQ(Snapshot(temp.path), before);
}

// ---------------------------------------------------------------------------------------------------------
// Moving

TEST_F(FilesystemTest, MoveFileRenamesAndReplaces) {
    WriteText(At("a.txt"), "new content");
    WriteText(At("b.txt"), "old content");
    fs::create_directories(At("folder/inside"));
    WriteText(At("folder/inside/x"), "x");
    struct Case {
        std::string from, to;
        std::string check_path, check_content; // content of a file that must be at check_path afterwards
    };
    // The cases chain. The first replaces b.txt with a.txt's content, the second moves that same
    // content into the folder, and the third renames a folder given with a trailing slash.
    Case const cases[] = {
        {At("a.txt"), At("b.txt"), At("b.txt"), "new content"},
        {At("b.txt"), At("folder/c.txt"), At("folder/c.txt"), "new content"},
        {At("folder/"), At("renamed folder"), At("renamed folder/inside/x"), "x"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.from + " -> " + c.to);
        auto result = MoveFile(S(c.from), S(c.to));
        ASSERT_FALSE(result.HasError());
        EXPECT_FALSE(fs::exists(c.from));
        EXPECT_EQ(ReadText(c.check_path), c.check_content);
    }
    // a.txt was moved away by the first case, so moving it again must fail with DoesNotExist.
    auto missing = MoveFile(S(At("a.txt")), S(At("d.txt")));
    ASSERT_TRUE(missing.HasError());
    EXPECT_EQ(missing.Error(), HVErrorType::DoesNotExist);
    ExpectContext(missing.Error(), test::ByPlatform("rename", "MoveFileWithProgressW"), "hv_libs/core/hv_filesystem");
}

TEST_F(FilesystemTest, MoveIntoFolderMergesATree) {
    fs::create_directories(At("A/s"));
    WriteText(At("A/x"), "x");
    WriteText(At("A/s/y"), "y");
    fs::create_directories(At("B/s"));
    WriteText(At("B/s/y"), "older y");
    WriteText(At("B/z"), "z");

    // The merge moves A's content into B, replacing B's older s/y and keeping B's z. A itself
    // stays behind as an empty folder.
    auto result = MoveIntoFolder(S(At("A")), S(At("B")));
    ASSERT_FALSE(result.HasError());
    std::map<std::string, std::string> const expected_b {{"s/", ""}, {"s/y", "y"}, {"x", "x"}, {"z", "z"}};
    EXPECT_EQ(Snapshot(At("B")), expected_b);
    EXPECT_TRUE(fs::is_directory(At("A")));
    EXPECT_TRUE(fs::is_empty(At("A")));
}

TEST_F(FilesystemTest, MoveIntoFolderCases) {
    struct Case {
        const char* description;
        std::map<std::string, std::string> files; // made before; a name ending in "/" is a folder
        std::string from, folder;
        Optional<HVErrorType> error;
        std::map<std::string, std::string> after; // the whole temporary folder afterwards
    };
    // Each case is built in a fresh root, and `after` is the whole root afterwards. A missing
    // destination is created with its parents. A file destination and a destination inside the
    // source are refused, and nothing changes.
    Case const cases[] = {
        {"a file under its own name",
         {{"f.txt", "f"}, {"B/", ""}},
         "f.txt", "B", k_nullopt,
         {{"B/", ""}, {"B/f.txt", "f"}}},
        {"a folder of files only into a missing folder",
         {{"A/", ""}, {"A/x", "x"}},
         "A", "new/B", k_nullopt,
         {{"A/", ""}, {"new/", ""}, {"new/B/", ""}, {"new/B/x", "x"}}},
        {"a folder into a file",
         {{"A/", ""}, {"A/x", "x"}, {"B", "b"}},
         "A", "B", HVErrorType::AlreadyAFile,
         {{"A/", ""}, {"A/x", "x"}, {"B", "b"}}},
        {"a folder into itself",
         {{"A/", ""}, {"A/x", "x"}},
         "A", "A/", HVErrorType::InvalidArguments,
         {{"A/", ""}, {"A/x", "x"}}},
        {"a folder into its own subfolder",
         {{"A/", ""}, {"A/x", "x"}, {"A/s/", ""}},
         "A", "A/s", HVErrorType::InvalidArguments,
         {{"A/", ""}, {"A/x", "x"}, {"A/s/", ""}}},
        {"a missing source",
         {{"B/", ""}},
         "missing", "B", HVErrorType::DoesNotExist,
         {{"B/", ""}}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.description);
        TemporaryFolder root("fs-", temp.path);
        ASSERT_TRUE(MakeTree(root.path, c.files));
        auto result = MoveIntoFolder(S(root.At(c.from)), S(root.At(c.folder)));
        // Checks only that an error happened when one was expected; its type is compared only when
        // both agree.
        EXPECT_EQ(result.HasError(), c.error.HasValue());
        if (result.HasError() && c.error) {
            EXPECT_EQ(result.Error(), c.error.Value());
        }
        EXPECT_EQ(Snapshot(root.path), c.after);
    }
}

// A merge that would write into its own source, however the paths reach it, is refused before anything is
// created or moved. Links inside the source are moved as links; their targets are never entered.
TEST_F(FilesystemTest, MoveIntoFolderComparesWhatPathsResolveTo) {
    std::map<std::string, std::string> const source {
        {"A/x", "x"}, {"A/sub/y", "y"}, {"A/sub/deeper/z", "z"}, {"outside/o", "o"}};
    // std::map::insert keeps keys that are already present, so a case's own entry wins over a
    // source entry with the same name.
    auto with = [&](std::map<std::string, std::string> more) {
        more.insert(source.begin(), source.end());
        return more;
    };
    // The state after A is merged into C: A is left empty, C holds A's tree, and "outside" is
    // untouched.
    std::map<std::string, std::string> const merged {
        {"A/", ""}, {"C/", ""}, {"C/x", "x"}, {"C/sub/", ""}, {"C/sub/y", "y"}, {"C/sub/deeper/", ""},
        {"C/sub/deeper/z", "z"}, {"outside/", ""}, {"outside/o", "o"}};
    auto merged_with = [&](std::map<std::string, std::string> more) {
        more.insert(merged.begin(), merged.end());
        return more;
    };
    struct Case {
        const char* description;
        std::map<std::string, std::string> items;
        std::string from, folder;
        Optional<HVErrorType> error;
        std::map<std::string, std::string> after; // the whole temporary folder after a merge that succeeds
    };
    // Each refused case reaches the source through a link, a ".." or a new subfolder, and the call
    // must see through it. In "the source sits in the destination where one of its own folders
    // would go", A/sub/sub would be moved onto A/sub, the source itself. Without that clash,
    // A/sub's content moves up into A and A/sub stays empty.
    Case const cases[] = {
        {"the destination is a link to the source", with({{"B", "-> A"}}), "A", "B",
         HVErrorType::InvalidArguments, {}},
        {"the destination is a link to a subfolder of the source", with({{"B", "-> A/sub"}}), "A", "B",
         HVErrorType::InvalidArguments, {}},
        {"the missing destination is below a link into the source", with({{"L", "-> A/sub/deeper"}}), "A",
         "L/B/C", HVErrorType::InvalidArguments, {}},
        {"the missing destination climbs out of a link into the source with \"..\"",
         with({{"L", "-> A/sub/deeper"}}), "A", "L/../new", HVErrorType::InvalidArguments, {}},
        {"the missing destination is a new subfolder of the source", source, "A", "A/new",
         HVErrorType::InvalidArguments, {}},
        {"the source is given through a link and the destination is inside it", with({{"LA", "-> A"}}), "LA",
         "A/sub/new", HVErrorType::InvalidArguments, {}},
        {"a subfolder of the destination is a link into the source", with({{"C/sub", "-> ../A/sub"}}), "A",
         "C", HVErrorType::InvalidArguments, {}},
        {"the source sits in the destination where one of its own folders would go",
         with({{"A/sub/sub/w", "w"}}), "A/sub", "A", HVErrorType::InvalidArguments, {}},
        {"the source sits in the destination without meeting itself", source, "A/sub", "A", k_nullopt,
         {{"A/", ""}, {"A/x", "x"}, {"A/y", "y"}, {"A/sub/", ""}, {"A/deeper/", ""}, {"A/deeper/z", "z"},
          {"outside/", ""}, {"outside/o", "o"}}},
        {"a distinct folder", with({{"C/c", "c"}}), "A", "C", k_nullopt, merged_with({{"C/c", "c"}})},
        {"a missing distinct folder", source, "A", "C", k_nullopt, merged},
        {"the destination is a link to a distinct folder", with({{"B", "-> C"}, {"C/", ""}}), "A", "B",
         k_nullopt, merged_with({{"B", "-> C"}})},
        {"links inside the source point outside it",
         with({{"A/sub/to folder", "-> ../../outside"}, {"A/to file", "-> ../outside/o"}}), "A", "C", k_nullopt,
         merged_with({{"C/sub/to folder", "-> ../../outside"}, {"C/to file", "-> ../outside/o"}})},
    };
    // Counts cases whose links could not be made. They are skipped one by one, and the whole test
    // is marked skipped at the end.
    int cases_without_links = 0;
    for (auto const& c : cases) {
        SCOPED_TRACE(c.description);
        TemporaryFolder root("fs-", temp.path);
        if (!MakeTree(root.path, c.items)) {
            ++cases_without_links;
            continue;
        }
        // A refused merge is compared with this snapshot, so it must not have created or moved
        // anything.
        auto const before = Snapshot(root.path);
        auto result = MoveIntoFolder(S(root.At(c.from)), S(root.At(c.folder)));
        EXPECT_EQ(result.HasError(), c.error.HasValue());
        if (c.error) {
            if (result.HasError()) {
                EXPECT_EQ(result.Error(), c.error.Value());
            }
            EXPECT_EQ(Snapshot(root.path), before);
        } else {
            EXPECT_EQ(Snapshot(root.path), c.after);
        }
    }
    if (cases_without_links)
        GTEST_SKIP() << test::k_no_links_reason << ": " << cases_without_links << " cases with links did not run";
}

// The files a move would replace are the files already where the source's files go, at any depth; a folder or a link
// in such a place is not, nor is anything the source has no file for. Asking changes nothing.
TEST_F(FilesystemTest, FilesMoveIntoFolderReplacesListsTheFilesAlreadyInTheirPlaces) {
    std::map<std::string, std::string> const tree {
        {"A/x", "x"}, {"A/s/y", "y"}, {"A/s/t/z", "z"}, {"A/new", "n"}, {"A/folder in the way", "f"}};
    auto with = [&](std::map<std::string, std::string> more) {
        more.insert(tree.begin(), tree.end());
        return more;
    };
    struct Case {
        const char* description;
        std::map<std::string, std::string> items;
        std::string from, folder;
        Optional<HVErrorType> error;
        std::set<std::string> replaced;
    };
    Case const cases[] = {
        {"a file onto one of its name", {{"f.txt", "new"}, {"B/f.txt", "old"}}, "f.txt", "B", k_nullopt, {"B/f.txt"}},
        {"a file into a folder without one", {{"f.txt", "new"}, {"B/g.txt", "g"}}, "f.txt", "B", k_nullopt, {}},
        {"a file into a missing folder", {{"f.txt", "new"}}, "f.txt", "B", k_nullopt, {}},
        {"a file onto a folder of its name", {{"f.txt", "new"}, {"B/f.txt/", ""}}, "f.txt", "B", k_nullopt, {}},
        {"a tree over files at every depth",
         with({{"B/x", "old"}, {"B/s/y", "old"}, {"B/s/t/z", "old"}, {"B/s/only here", "o"}}), "A", "B", k_nullopt,
         {"B/x", "B/s/y", "B/s/t/z"}},
        {"a tree where folders and files are the other way round",
         with({{"B/s", "a file where a folder goes"}, {"B/folder in the way/", ""}}), "A", "B", k_nullopt, {}},
        {"a tree into a missing folder", tree, "A", "B", k_nullopt, {}},
        {"a tree over a link where a file goes", with({{"B/x", "-> ../elsewhere"}, {"elsewhere", "e"}}), "A", "B",
         k_nullopt, {}},
        {"a missing source", {{"B/x", "old"}}, "missing", "B", HVErrorType::DoesNotExist, {}},
    };
    int cases_without_links = 0;
    for (auto const& c : cases) {
        SCOPED_TRACE(c.description);
        TemporaryFolder root("fs-", temp.path);
        if (!MakeTree(root.path, c.items)) {
            ++cases_without_links;
            continue;
        }
        auto const before = Snapshot(root.path);
        // Filled by the call with the full paths of files that a merge would overwrite.
        DynamicArray<DynamicString> replaced;
        auto const listed = FilesMoveIntoFolderReplaces(S(root.At(c.from)), S(root.At(c.folder)), replaced);
        EXPECT_EQ(listed.HasError(), c.error.HasValue());
        if (listed.HasError() && c.error) {
            EXPECT_EQ(listed.Error(), c.error.Value());
        }
        std::set<std::string> relative;
        // Each listed path must start with the root. std::min keeps substr in range even for a
        // path that failed that check.
        std::string const prefix = WithSlashes(root.path) + "/";
        for (auto const& path : replaced) {
            std::string const text = WithSlashes(Text(path));
            EXPECT_EQ(text.rfind(prefix, 0), 0u) << text;
            relative.insert(text.substr(std::min(prefix.size(), text.size())));
        }
        EXPECT_EQ(relative, c.replaced);
        // The set drops duplicates, so a size difference means the call listed some file twice.
        EXPECT_EQ(replaced.size, relative.size()) << "a file was listed twice";
        // Listing is a query only: the tree must be unchanged.
        EXPECT_EQ(Snapshot(root.path), before);
    }
    if (cases_without_links)
        GTEST_SKIP() << test::k_no_links_reason << ": " << cases_without_links << " cases with links did not run";
}

// ---------------------------------------------------------------------------------------------------------
// Moving across file systems: /dev/shm is a tmpfs, the test folder lives on the disk

class CrossFileSystemTest : public FilesystemTest {
  protected:
    // GTEST_SKIP in SetUp skips the test body as well. The skip is taken when /dev/shm is on the
    // same file system as the test folder, because then no cross-file-system copy would happen.
    void SetUp() override {
        FilesystemTest::SetUp();
        ASSERT_FALSE(other.path.empty()) << "cannot make a folder in /dev/shm";
        if (test::OnSameFileSystem(temp.path, other.path))
            GTEST_SKIP() << "/dev/shm and " << temp.path << " are on the same file system here";
    }
    // Names in `folder` left over from an interrupted copy.
    static std::vector<std::string> Leftovers(const std::string& folder) {
        // Left-over copies are named as in the resumed case: a dot, the file's name, then
        // ".moving".
        std::vector<std::string> names;
        for (auto const& entry : fs::directory_iterator(folder))
            if (entry.path().filename().string().ends_with(".moving"))
                names.push_back(entry.path().filename().string());
        return names;
    }

    // Initialized when the fixture is constructed, which is before SetUp checks it.
    TemporaryFolder other {"fs-", "/dev/shm"};
};

TEST_F(CrossFileSystemTest, AFileIsCopiedWholeAndTheSourceRemoved) {
    // 3 << 20 is 3145728 bytes, enough to need more than one read and write. Each byte is derived
    // from its index, so a missing, repeated or shifted block changes the content.
    std::string content(3 << 20, '\0');
    for (size_t i = 0; i < content.size(); ++i)
        content[i] = char((i * 2654435761u) >> 13);
    struct Case {
        std::string from, to;
        bool destination_exists;
        // What a copy that a crash cut off left beside the destination, to be replaced rather than kept forever.
        std::string leftover;
    };
    // Windows keeps no permission bits: a file without the read-only attribute shows every read and write bit.
    fs::perms const kept_permissions = test::ByPlatform(fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read,
                                                        fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                                            fs::perms::group_write | fs::perms::others_read | fs::perms::others_write);
    Case const cases[] = {
        {other.At("library.bin"), At("library.bin"), false, ""},
        {other.At("replacing.bin"), At("replacing.bin"), true, ""},
        {At("back.bin"), other.At("back.bin"), false, ""},
        {other.At("resumed.bin"), At("resumed.bin"), true, At(".resumed.bin.moving")},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.from + " -> " + c.to);
        WriteText(c.from, content);
        fs::permissions(c.from, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
        // A fixed whole-second time, set on the source so that the check below proves the copy
        // carries it over and does not keep its own write time.
        auto const modified = std::chrono::file_clock::from_sys(std::chrono::sys_seconds {std::chrono::seconds {1234567890}});
        fs::last_write_time(c.from, modified);
        if (c.destination_exists) WriteText(c.to, "an older, shorter file");
        // A partial copy of the first 1000 bytes, placed where an interrupted move leaves its
        // temporary file. The move must replace it and leave nothing with that name.
        if (!c.leftover.empty()) WriteText(c.leftover, content.substr(0, 1000));

        auto result = MoveFile(S(c.from), S(c.to));
        ASSERT_FALSE(result.HasError());
        EXPECT_FALSE(fs::exists(c.from));
        // EXPECT_TRUE is used instead of EXPECT_EQ so that a mismatch does not print both 3 MiB
        // strings.
        EXPECT_TRUE(ReadText(c.to) == content);
        EXPECT_EQ(fs::status(c.to).permissions(), kept_permissions);
        EXPECT_EQ(fs::last_write_time(c.to), modified);
        // No ".moving" file may remain in the destination folder after a completed move.
        EXPECT_TRUE(Leftovers(fs::path(c.to).parent_path().string()).empty());
    }
}

TEST_F(CrossFileSystemTest, WhatCannotBeCopiedStaysWhereItWas) {
    fs::create_directory(other.At("folder"));
    WriteText(other.At("folder/inside.txt"), "inside");
    WriteText(other.At("file.txt"), "file");
    fs::create_directory(At("occupied"));
    bool const links = test::MakeLink(other.At("file.txt"), other.At("link"), false);
    struct Case {
        const char* description;
        std::string from, to;
        ErrorCode expected;
    };
    // Across file systems only a single regular file is copied. A folder or a link gives EXDEV,
    // and a file onto an existing folder gives EISDIR.
    std::vector<Case> cases = {
        {"a folder", other.At("folder"), At("folder"), ErrnoCode(EXDEV)},
        {"a file onto a folder", other.At("file.txt"), At("occupied"), ErrnoCode(EISDIR)},
    };
    if (links) cases.push_back({"a link", other.At("link"), At("link"), ErrnoCode(EXDEV)});
    auto const other_before = Snapshot(other.path);
    auto const temp_before = Snapshot(temp.path);
    for (auto const& c : cases) {
        SCOPED_TRACE(c.description);
        auto result = MoveFile(S(c.from), S(c.to));
        ASSERT_TRUE(result.HasError());
        // The context is printed on failure to show which step produced the error.
        EXPECT_EQ(result.Error(), c.expected) << result.Error().context;
    }
    EXPECT_EQ(Snapshot(other.path), other_before);
    EXPECT_EQ(Snapshot(temp.path), temp_before);
    if (!links) GTEST_SKIP() << test::k_no_links_reason << ": the link's case did not run";
}

TEST_F(CrossFileSystemTest, MoveIntoFolderMergesAcross) {
    fs::create_directories(other.At("A/s"));
    WriteText(other.At("A/x"), "x");
    WriteText(other.At("A/s/y"), "y");
    // B does not exist yet, so it is created on the disk while A's files are copied from the
    // tmpfs; A is left empty.
    auto result = MoveIntoFolder(S(other.At("A")), S(At("B")));
    ASSERT_FALSE(result.HasError());
    std::map<std::string, std::string> const expected_b {{"s/", ""}, {"s/y", "y"}, {"x", "x"}};
    EXPECT_EQ(Snapshot(At("B")), expected_b);
    EXPECT_TRUE(fs::is_empty(other.At("A")));
}

// ---------------------------------------------------------------------------------------------------------
// Free space and volumes: a small volume of known size mounted inside the test folder

class VolumeTest : public FilesystemTest {
  protected:
    void SetUp() override {
        FilesystemTest::SetUp();
        // The mount point; the volume of k_volume_size bytes is mounted on it.
        fs::create_directory(At("small"));
        volume.emplace(At("small"), k_volume_size);
        // Mounting can be impossible on a given system, and the reason for the skip comes from the
        // volume.
        if (!volume->mounted) GTEST_SKIP() << volume->why_not;
    }
    // Unmounted before the test folder is removed.
    void TearDown() override { volume.reset(); }

    // 4 << 20 is 4194304 bytes.
    static constexpr u64 k_volume_size = 4 << 20;
    // Optional so that SetUp can create the volume after the folder exists, and TearDown can
    // destroy it before the fixture removes the folder.
    std::optional<test::SmallVolume> volume;
};

// A path is measured where it is, or would be made: on the volume of its nearest existing folder, through links.
TEST_F(VolumeTest, FreeSpaceIsTheRoomLeftOnTheVolumeOfAPathOrOfWhereItWouldBe) {
    auto const empty = FreeSpaceOfVolume(S(At("small")));
    ASSERT_FALSE(empty.HasError()) << ErrorText(empty.Error());
    // An image's own records take a little of it.
    EXPECT_LE(empty.Value(), k_volume_size);
    // At least half of the 4 MiB must remain free on the empty volume.
    EXPECT_GT(empty.Value(), k_volume_size / 2);

    constexpr u64 written = 1 << 20;
    WriteText(At("small/a.bin"), std::string(written, 'a'));
    fs::create_directory(At("small/sub"));
    bool const links = test::MakeLink(At("small/sub"), At("link"), true);
    // Paths that do not exist yet, including one below a file, are measured at their nearest
    // existing folder. The link is measured at its target on the small volume.
    std::vector<std::string> paths = {
        At("small"),           At("small/"),          At("small/a.bin"), At("small/sub"),
        At("small/not/yet"),   At("small/a.bin/below"),
    };
    if (links) paths.push_back(At("link/not/yet"));
    for (auto const& path : paths) {
        SCOPED_TRACE(path);
        auto const free = FreeSpaceOfVolume(S(path));
        ASSERT_FALSE(free.HasError()) << ErrorText(free.Error());
        // What was written, and on an image at most a few blocks of its records.
        EXPECT_GE(empty.Value() - free.Value(), written);
        // Each path must show the 1 MiB written as used, plus at most 64 KiB of the file system's
        // own records.
        EXPECT_LE(empty.Value() - free.Value(), written + (64 << 10));
    }

    // The test folder around it is on another, larger volume.
    auto const outside = FreeSpaceOfVolume(S(At("beside/not/yet")));
    ASSERT_FALSE(outside.HasError()) << ErrorText(outside.Error());
    EXPECT_GT(outside.Value(), k_volume_size);
    if (!links) GTEST_SKIP() << test::k_no_links_reason << ": the link's case did not run";
}

TEST_F(VolumeTest, OnSameVolumeComparesWhereThePathsAreOrWouldBe) {
    WriteText(At("small/a.bin"), "a");
    WriteText(At("b.bin"), "b");
    bool const links = test::MakeLink(At("small"), At("link"), true);
    struct Case {
        std::string a, b;
        bool same;
    };
    // Paths that do not exist are compared at their nearest existing folder, so "not/yet" is on
    // the same volume as b.bin but not as "small/not/yet". Through the link, a path counts as
    // being on the small volume.
    std::vector<Case> cases = {
        {At("small"), At("small/a.bin"), true},
        {At("small/not/yet"), At("small"), true},
        {At("b.bin"), At("not/yet"), true},
        {temp.path, At("small"), false},
        {At("b.bin"), At("small/a.bin"), false},
        {At("not/yet"), At("small/not/yet"), false},
    };
    if (links) {
        cases.push_back({At("link/a.bin"), At("small"), true});
        cases.push_back({At("link/not/yet"), temp.path, false});
    }
    for (auto const& c : cases) {
        SCOPED_TRACE(c.a + " and " + c.b);
        auto const same = OnSameVolume(S(c.a), S(c.b));
        ASSERT_FALSE(same.HasError()) << ErrorText(same.Error());
        EXPECT_EQ(same.Value(), c.same);
    }
    if (!links) GTEST_SKIP() << test::k_no_links_reason << ": the links' cases did not run";
}

// A volume is named by the folder it is mounted at, found from any path on it, even one still to be made.
TEST_F(VolumeTest, VolumeFolderIsWhereTheVolumeIsMounted) {
    WriteText(At("small/a.bin"), "a");
    fs::create_directory(At("small/sub"));
    // canonical resolves any links above the test folder, so the result compares with what
    // VolumeFolder reports.
    std::string const mounted = WithSlashes(fs::canonical(At("small")).string());
    for (auto const& path : {At("small"), At("small/sub"), At("small/a.bin"), At("small/not/yet")}) {
        SCOPED_TRACE(path);
        auto const folder = VolumeFolder(S(path));
        ASSERT_FALSE(folder.HasError()) << ErrorText(folder.Error());
        EXPECT_EQ(Text(folder.Value()), mounted);
    }
    // The test folder's own volume is mounted above it.
    auto const outside = VolumeFolder(S(At("beside/not/yet")));
    ASSERT_FALSE(outside.HasError()) << ErrorText(outside.Error());
    std::string const above = Text(outside.Value());
    EXPECT_NE(above, mounted);
    // The outer volume's folder must be a leading part of the test folder's resolved path.
    EXPECT_EQ(WithSlashes(fs::canonical(temp.path).string()).rfind(above, 0), 0u) << above;
}

// ---------------------------------------------------------------------------------------------------------
// Times, absolute paths, the program's name

TEST_F(FilesystemTest, LastModifiedTimeInUnixSeconds) {
    using namespace std::chrono;
    struct Case {
        milliseconds written;
        s64 expected;
    };
    // Written times are in milliseconds and read back in whole seconds, rounded toward negative
    // infinity: 1500 ms gives 1 and -1500 ms gives -2. 5000000000 is beyond the range of a 32-bit
    // count.
    Case const cases[] = {
        {seconds {86400}, 86400},
        {seconds {0}, 0},
        {milliseconds {1500}, 1},
        // Whole seconds round down, also before 1970.
        {milliseconds {-1500}, -2},
        {seconds {5000000000}, 5000000000},
    };
    std::string const path = At("dated.txt");
    WriteText(path, "dated");
    for (auto const& c : cases) {
        SCOPED_TRACE(c.expected);
        // Sets the time from a count of milliseconds.
        test::SetLastWriteTime(path, c.written.count());
        auto time = LastModifiedTime(S(path));
        ASSERT_FALSE(time.HasError());
        EXPECT_EQ(time.Value(), c.expected);
    }
    auto missing = LastModifiedTime(S(At("missing")));
    ASSERT_TRUE(missing.HasError());
    EXPECT_EQ(missing.Error(), HVErrorType::DoesNotExist);
}

TEST_F(FilesystemTest, AbsolutePaths) {
    std::string const cwd = fs::current_path().generic_string();
    // On Windows a path from the root is on the current folder's drive, and two separators at the start name
    // a server's share.
    std::string const root = test::ByPlatform<std::string>("", cwd.substr(0, 2));
    struct Case {
        std::string path, expected;
    };
    // Resolution is purely by text. A path that does not exist is still converted, and ".." at the
    // root stays at the root, so "/.." gives root + "/".
    std::vector<Case> cases = {
        {"a/b", cwd + "/a/b"},
        {".", cwd},
        {"./a/../b/", cwd + "/b"},
        {"/x/./y/../z/", root + "/x/z"},
        {"/..", root + "/"},
        {"/../..//a", root + "/a"},
        {"/", root + "/"},
        {"/not/there/at/all", root + "/not/there/at/all"},
    };
    if (platform::NativePathFormat() == PathFormat::Windows)
        cases.push_back({"C:\\x\\..\\y", "C:/y"});
    else
        cases.push_back({"//x//y", "/x/y"});
    for (auto const& c : cases) {
        SCOPED_TRACE(c.path);
        auto absolute = ConvertToAbsolutePath(S(c.path));
        ASSERT_FALSE(absolute.HasError());
        EXPECT_EQ(Text(absolute.Value().Items()), c.expected);
    }
    // Input that is not valid text is refused before any conversion.
    auto bad = ConvertToAbsolutePath("a\xFF"_s);
    ASSERT_TRUE(bad.HasError());
    EXPECT_EQ(bad.Error(), HVErrorType::TextEncodingInvalid);
}

TEST_F(FilesystemTest, MakeAbsoluteKeepsAnAbsolutePathAsItIs) {
    std::string const absolute_path = test::ByPlatform<std::string>("/a/../b/", "C:/a/../b/");
    DynamicString absolute(S(absolute_path));
    char const* buffer = absolute.data;
    // An absolute path is returned as it is: same buffer, and no normalization of ".." or of the
    // trailing slash.
    auto same = MakeAbsolute(std::move(absolute));
    ASSERT_FALSE(same.HasError());
    EXPECT_EQ(same.Value().data, buffer);
    EXPECT_EQ(Text(same.Value().Items()), absolute_path);

    // A relative path is joined to the current folder with "/".
    auto relative = MakeAbsolute(DynamicString("c/d"_s));
    ASSERT_FALSE(relative.HasError());
    EXPECT_EQ(Text(relative.Value().Items()), fs::current_path().generic_string() + "/c/d");
}

TEST(FilesystemProgramTest, ExecutableFileNameIsTheProgramsOwn) {
    auto name = ExecutableFileName();
    ASSERT_FALSE(name.HasError());
    // Only the file name is returned, with no folder, and ".exe" is kept on Windows.
    EXPECT_EQ(Text(name.Value().Items()), test::ByPlatform<std::string>("filesystem_tests", "filesystem_tests.exe"));
}

// ---------------------------------------------------------------------------------------------------------
// Listings

struct Listed {
    std::string path;
    u64 size;
    FileType type;
    // Orders by path only, which is what Sorted needs; equality compares path, size and type.
    bool operator<(const Listed& other) const { return path < other.path; }
    bool operator==(const Listed& other) const = default;
};

// Collects entries by reading Entry while the iterator has not ended, then advancing with Next. A
// failed creation gives an empty list plus a test failure, and a failed Next stops the loop with
// what was read so far.
template <typename Iterator>
std::vector<Listed> ListAll(Outcome<Iterator> created) {
    std::vector<Listed> result;
    EXPECT_FALSE(created.HasError());
    if (created.HasError()) return result;
    Iterator& iterator = created.Value();
    while (!iterator.HasEnded()) {
        auto const& entry = iterator.Entry();
        result.push_back({Text(entry.path.Items()), entry.size, entry.type});
        if (iterator.Next().HasError()) {
            ADD_FAILURE() << "Next failed";
            break;
        }
    }
    return result;
}

std::vector<Listed> Sorted(std::vector<Listed> entries) {
    std::sort(entries.begin(), entries.end());
    return entries;
}

TEST_F(FilesystemTest, FlatListings) {
    fs::create_directories(At("root/sub"));
    fs::create_directories(At("root/plugins.dll"));
    WriteText(At("root/a.dll"), "12345");
    WriteText(At("root/b.txt"), "12");
    WriteText(At("root/sub/hidden.dll"), "1");
    fs::create_directory(At("empty"));
    bool const links = test::MakeLink(At("root"), At("root link"), true);
    std::string const root = At("root");
    std::string const link = At("root link");
    struct Case {
        std::string folder;
        String wildcard;
        std::vector<Listed> expected;
    };
    // The wildcard matches folders as well as files, as "plugins.dll" shows, and is
    // case-sensitive, so "*.DLL" finds nothing. "?" matches exactly one character. Listed paths
    // are the folder as given plus one "/", even when the folder was given with "//".
    std::vector<Case> cases = {
        {root, "*"_s,
         {{root + "/a.dll", 5, FileType::File},
          {root + "/b.txt", 2, FileType::File},
          {root + "/plugins.dll", 0, FileType::Directory},
          {root + "/sub", 0, FileType::Directory}}},
        {root + "//", "*.dll"_s, {{root + "/a.dll", 5, FileType::File}, {root + "/plugins.dll", 0, FileType::Directory}}},
        {root, "?.txt"_s, {{root + "/b.txt", 2, FileType::File}}},
        {root, "*.DLL"_s, {}},
        {At("empty"), "*"_s, {}},
    };
    // Listing through a link to a folder gives paths under the link's own name, not its target.
    if (links) cases.push_back({link, "*.txt"_s, {{link + "/b.txt", 2, FileType::File}}});
    for (auto const& c : cases) {
        SCOPED_TRACE(c.folder + " " + Text(c.wildcard));
        auto listed = Sorted(ListAll(CreateDirectoryIterator(S(c.folder), c.wildcard)));
        for (auto& entry : listed)
            if (entry.type == FileType::Directory) entry.size = 0; // a folder's size is the file system's business
        EXPECT_EQ(listed, c.expected);
    }
    auto missing = CreateDirectoryIterator(S(At("missing")), "*"_s);
    ASSERT_TRUE(missing.HasError());
    EXPECT_EQ(missing.Error(), HVErrorType::DoesNotExist);
    if (!links) GTEST_SKIP() << test::k_no_links_reason << ": the link's case did not run";
}

TEST_F(FilesystemTest, RecursiveListingIsPreOrderAndFiltersFilesOnly) {
    for (auto const* folder : {"root/s/t", "root/u", "root/v.dll/w"})
        fs::create_directories(At(folder));
    for (auto const* file : {"root/a.dll", "root/b.txt", "root/s/c.dll", "root/s/d.txt", "root/s/t/e.dll",
                             "root/v.dll/w/f.txt", "root/v.dll/w/g.dll"})
        WriteText(At(file), "x");
    // A link to a folder elsewhere is listed as what it is, and never entered.
    fs::create_directories(At("elsewhere"));
    WriteText(At("elsewhere/never.dll"), "x");
    bool const links = test::MakeLink(At("elsewhere"), At("root/s/link.dll"), true) &&
                       test::MakeLink(At("elsewhere"), At("root/s/link"), true);

    std::string const root = At("root");
    // The wildcard filters files only: every folder is listed whatever its name. A link is not
    // entered and counts as a file, so "link.dll" is listed, while "link" is left out because it
    // does not match.
    auto const listed = ListAll(CreateRecursiveDirectoryIterator(S(root + "/"), "*.dll"_s));

    std::vector<std::string> paths;
    for (auto const& entry : listed)
        paths.push_back(entry.path.substr(root.size()));
    std::vector<std::string> sorted = paths;
    std::sort(sorted.begin(), sorted.end());
    std::vector<std::string> expected {"/a.dll", "/s", "/s/c.dll", "/s/t", "/s/t/e.dll",
                                       "/u", "/v.dll", "/v.dll/w", "/v.dll/w/g.dll"};
    // Inserted at index 3 to keep the sorted order, between "/s/c.dll" and "/s/t".
    if (links) expected.insert(expected.begin() + 3, "/s/link.dll");
    EXPECT_EQ(sorted, expected);

    // Each folder comes right before everything inside it, and nothing else is mixed in.
    for (size_t i = 0; i < listed.size(); ++i) {
        if (listed[i].type != FileType::Directory) continue;
        std::string const prefix = paths[i] + "/";
        // Finds the block right after folder i whose paths start with the folder's path. No path
        // outside that block may start with it.
        size_t end = i + 1;
        while (end < paths.size() && paths[end].rfind(prefix, 0) == 0)
            ++end;
        for (size_t k = 0; k < paths.size(); ++k)
            if (k <= i || k >= end) {
                EXPECT_NE(paths[k].rfind(prefix, 0), 0u) << paths[k] << " is apart from its folder " << paths[i];
            }
    }
    for (auto const& entry : listed)
        if (entry.path == root + "/s/link.dll") {
            EXPECT_EQ(entry.type, FileType::File);
        }

    // "elsewhere" holds only a .dll, so a "*.txt" listing of it is empty.
    EXPECT_TRUE(ListAll(CreateRecursiveDirectoryIterator(S(At("elsewhere")), "*.txt"_s)).empty());
    auto missing = CreateRecursiveDirectoryIterator(S(At("missing")), "*"_s);
    ASSERT_TRUE(missing.HasError());
    EXPECT_EQ(missing.Error(), HVErrorType::DoesNotExist);
    if (!links) GTEST_SKIP() << test::k_no_links_reason << ": the links' case did not run";
}

} // namespace
} // namespace HV
