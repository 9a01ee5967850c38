// The file system as a whole: what a path is, folder chains, deleting, moving, times, absolute paths,
// well-known folders and folder listings. Paths are UTF-8 with "/"; paths handed back have no trailing "/".
#pragma once

#include "hv_libs/core/hv_base.h"
#include "hv_libs/core/hv_dynamic_array.h"
#include "hv_libs/core/hv_outcome.h"
#include "hv_libs/core/hv_span.h"

namespace HV {

namespace platform {
class FolderListing;
}

enum class FileType : u8 {
    File = 0,
    // A folder itself. A link is never a Directory in a listing, so recursion never passes through one.
    Directory = 1,
};

enum class KnownDirectoryType : u8 {
    LocalAppData = 0,
    Public = 1,
    Documents = 2,
    UserData = 3,
    ProgramData = 4,
    Downloads = 5,
};

struct DirectoryEntry {
    // The searched folder, "/" and the item's name.
    DynamicString path;
    u64 size = 0;
    FileType type = FileType::File;
};

// A flat listing of one folder. "." and ".." are never listed.
class DirectoryIterator {
  public:
    // Takes over `listing`; `folder` is the listed folder as entries should name it.
    DirectoryIterator(platform::FolderListing* listing, String folder);
    DirectoryIterator(DirectoryIterator&& other) noexcept;
    DirectoryIterator& operator=(DirectoryIterator&& other) noexcept;
    DirectoryIterator(const DirectoryIterator&) = delete;
    DirectoryIterator& operator=(const DirectoryIterator&) = delete;
    ~DirectoryIterator() { Close(); }

    Outcome<void> Next();
    bool HasEnded() const { return m_ended; }
    // The current item; meaningful only while the iteration has not ended.
    const DirectoryEntry& Entry() const { return m_entry; }

  private:
    void Close();

    platform::FolderListing* m_listing = nullptr;
    u64 m_prefix_size = 0;
    DirectoryEntry m_entry {};
    bool m_ended = false;
};

// A pre-order, depth-first listing of a folder tree: each folder before its contents, its later siblings
// after all of them. The wildcard selects files only; every folder is reported.
class RecursiveDirectoryIterator {
  public:
    explicit RecursiveDirectoryIterator(String wildcard) : m_wildcard(wildcard, DefaultAllocator()) {}

    Outcome<void> Next();
    bool HasEnded() const { return m_stack.size == 0; }
    const DirectoryEntry& Entry() const { return m_stack.Last().Entry(); }

    // Starts the listing of `root`; used by CreateRecursiveDirectoryIterator.
    Outcome<void> Start(String root);

  private:
    bool IsAcceptable(const DirectoryEntry& entry) const;
    Outcome<void> SkipToAcceptable(DirectoryIterator& iterator) const;

    DynamicString m_wildcard;
    DynamicArray<DirectoryIterator> m_stack {};
};

// ---------------------------------------------------------------------------------------------------------
// Implemented once

Outcome<FileType> GetFileType(String path);
// Succeeds only for an existing folder; an existing file fails with AlreadyAFile.
Outcome<void> CheckDirectoryExists(String path);
// Creates the folder and every missing parent: true when at least one was created, false when all existed.
// Another thread or process creating the same folders at the same time is not an error.
Outcome<bool> CreateDirectory(String path);
// Creates exactly this folder, whose parent must exist; fails with AlreadyExists when anything is at `path`
// already, so the caller knows the folder and everything later put in it are its own.
Outcome<void> CreateNewDirectory(String path);
Outcome<void> DeleteFile(String path);
Outcome<void> DeleteEmptyFolder(String path);
// Deletes a folder and everything in it, depth first. Links inside are removed, never followed; when `path`
// itself is a link, only the link goes. The first failure ends the operation; what was deleted stays deleted.
Outcome<void> DeleteFolderRecursive(String path);
// Moves or renames a file or folder, replacing an existing file at `to`. A file is copied when `to` is on
// another file system; the destination never holds a partly copied file.
Outcome<void> MoveFile(String from, String to);
// Moves a file into `folder` under its own name, or merges a folder's contents into `folder` (created when
// missing) and leaves `from` an existing empty folder. A merge that would write into `from` itself, however
// the paths reach it (links, "..", the destination or one of its subfolders resolving into `from`), fails
// with InvalidArguments before anything is created or moved. A link inside `from` is moved as the link
// itself and its target is never entered; links already in `folder` are followed, as the user made them.
Outcome<void> MoveIntoFolder(String from, String folder);
// The files that MoveIntoFolder(from, folder) would replace: each existing file of `folder` that a file of `from`
// takes the place of, appended to `replaced` as `folder` joined by "/" with its place there, in the listing's
// order. A link in `folder` is not counted: the move replaces the link alone, whoever holds its target.
// `replaced` must not live in the calling thread's scratch memory, which the listing takes and gives back per item.
Outcome<void> FilesMoveIntoFolderReplaces(String from, String folder, DynamicArray<DynamicString>& replaced);
// Seconds since 1970-01-01 00:00:00 UTC.
Outcome<s64> LastModifiedTime(String path);
// The full form of a relative or absolute path, in the caller's default allocator.
Outcome<DynamicString> ConvertToAbsolutePath(String path);
// `path` itself when it is absolute, otherwise its full form.
Outcome<DynamicString> MakeAbsolute(DynamicString path);
// The running program's file name, without its folder.
Outcome<DynamicString> ExecutableFileName();
// The bytes that may still be written on the volume holding `path`, as an ordinary user (space the system
// keeps for itself does not count). A path that does not exist yet is measured where it would be made: on the
// volume of its nearest existing folder, links resolved.
Outcome<u64> FreeSpaceOfVolume(String path);
// Whether `a` and `b` (each placed as FreeSpaceOfVolume places it) lie on one volume, so that moving from one to
// the other renames and writes nothing new. One volume reached in two ways may be taken for two, never the reverse.
Outcome<bool> OnSameVolume(String a, String b);
// The folder the volume holding `path` (placed as FreeSpaceOfVolume places it) is mounted at, for people to know
// it by: the highest folder above it on the same volume ("/", "/home", "C:/").
Outcome<DynamicString> VolumeFolder(String path);
// The well-known folder with `subfolder` (which may have several levels) appended; both are created.
Outcome<DynamicString> KnownDirectory(KnownDirectoryType type, String subfolder);
// From this call on, every folder that CreateDirectory, CreateNewDirectory or KnownDirectory makes is recorded by
// the path it was made at, so that the process can tell its own folders from those that were there before it. A
// folder the system makes by itself (a Windows known folder, created on request) is not recorded. Later calls do
// nothing; nothing is recorded before the first.
void StartRecordingCreatedFolders();
// The folders recorded since StartRecordingCreatedFolders, in the order they were made, in `allocator`; a folder
// made, deleted and made again is listed each time.
DynamicArray<DynamicString> CreatedFolders(Allocator& allocator);
// For test programs only: every well-known folder becomes a folder of its own below `root` ("Public",
// "Documents", "Downloads", "ProgramData", "LocalAppData"), so that a test process reads and writes nothing of
// the user's, as HOME and XDG_* do on Linux (Windows' known folders follow no variable). Empty `root` undoes it.
void SetKnownFoldersRootForTests(String root);
// The root SetKnownFoldersRootForTests set; empty when none is. Other folders of the system that a test must not
// touch (the program-files folders on Windows) follow it too.
String KnownFoldersRootForTests();

// A folder with nothing matching `wildcard` gives an iterator that has already ended.
Outcome<DirectoryIterator> CreateDirectoryIterator(String folder, String wildcard);
Outcome<RecursiveDirectoryIterator> CreateRecursiveDirectoryIterator(String folder, String wildcard);

} // namespace HV

// ---------------------------------------------------------------------------------------------------------
// Implemented per platform (hv_filesystem_posix.cpp, hv_filesystem_windows.cpp). Paths arrive trimmed of
// trailing separators; text that is not valid UTF-8 fails with TextEncodingInvalid before any system call.

namespace HV::platform {

enum class ItemKind : u8 { File = 0, Folder = 1, Link = 2 };
enum class LinkRule : u8 { Follow = 0, DontFollow = 1 };

struct FolderItem {
    // Valid until the next read from the same listing.
    String name;
    u64 size;
    ItemKind kind;
};

// What the system knows an existing item by, after following links: two paths name the same item exactly
// when their identities are equal (POSIX: device and inode; Windows: volume serial number and file index).
struct ItemIdentity {
    u64 volume;
    u64 index;
    bool operator==(const ItemIdentity&) const = default;
};

// With LinkRule::Follow the kind is that of the link's target, so Link never comes back.
Outcome<ItemKind> GetItemKind(String path, LinkRule rule);
Outcome<ItemIdentity> GetItemIdentity(String path);
// The absolute path of the existing `path` with every link, "." and ".." resolved and "/" separators, in
// the caller's default allocator. A missing item, or a link to one, fails with DoesNotExist.
Outcome<DynamicString> ResolvedPath(String path);
Outcome<void> MakeFolder(String path);
Outcome<void> DeleteFile(String path);
Outcome<void> DeleteEmptyFolder(String path);
Outcome<void> MoveFile(String from, String to);
// Where a file moved to `to` from another volume is copied until it is whole: hidden beside `to`, under a name
// that `to` alone decides, so that the leftover of a copy a crash cut off is replaced by the next move there.
DynamicString MovingTemporaryPath(String to, Allocator& allocator);
Outcome<s64> LastModifiedTime(String path);
// The platform's full form of `path`, with "/" separators, in the caller's default allocator.
Outcome<DynamicString> FullPathName(String path);
// The running program's full path.
Outcome<DynamicString> ExecutablePath();
// The bytes an ordinary user may still write on the volume of the existing folder `folder`.
Outcome<u64> FreeSpace(String folder);
// Whether the existing folders `a` and `b` are on one volume.
Outcome<bool> SameVolume(String a, String b);
// The well-known folder, created when missing, with "/" separators, in the caller's default allocator.
Outcome<DynamicString> KnownFolderPath(KnownDirectoryType type);
// The user's home folder (on Linux HOME when it is absolute, else the account's home folder).
Outcome<DynamicString> HomeFolder(Allocator& allocator);

// Listings name every item, "." and ".." included, whose name matches `wildcard`. The rule applies to
// `path` itself.
Outcome<FolderListing*> OpenFolderListing(String path, String wildcard, LinkRule rule);
// The folder `name` inside `parent`, never through a link; every item is listed.
Outcome<FolderListing*> OpenFolderListingAt(FolderListing& parent, String name);
// False at the end of the listing.
Outcome<bool> ReadFolderItem(FolderListing& listing, FolderItem& item);
void CloseFolderListing(FolderListing* listing);
// Removes the item `name` of `parent`: an empty folder, a file or a link (never its target).
Outcome<void> DeleteItemAt(FolderListing& parent, String name, ItemKind kind);

} // namespace HV::platform
