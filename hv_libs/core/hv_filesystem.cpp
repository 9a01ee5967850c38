// The file system's rules shared by every platform: folder chains, recursion, merging and listings.
#include "hv_libs/core/hv_filesystem.h"

#include <atomic>
#include <utility>

#include "hv_libs/core/hv_mutex.h"
#include "hv_libs/core/hv_never_destroyed.h"
#include "hv_libs/core/hv_path.h"
#include "hv_libs/core/hv_scope_guard.h"
#include "hv_libs/core/hv_string.h"

namespace HV {

namespace {

bool IsNativeSeparator(char c) {
    return c == '/' || (platform::NativePathFormat() == PathFormat::Windows && c == '\\');
}

String Trimmed(String path) { return Path::TrimDirectorySeparatorsEnd(path, PathFormat::Automatic); }

bool IsDotOrDotDot(String name) { return name == "."_s || name == ".."_s; }

// The text after the last separator of the platform.
String NativeFilename(String path) {
    u64 start = path.size;
    while (start > 0 && !IsNativeSeparator(path.data[start - 1]))
        --start;
    return path.SubSpan(start);
}

// Paths handed back use "/" on every platform, so joins add "/" even where "\" is a separator too.
void JoinWithSlash(DynamicString& path, String component) {
    Path::TrimDirectorySeparatorsEnd(path, PathFormat::Automatic);
    Path::JoinAppend(path, component, PathFormat::Unix);
}

// A drive alone ("C:") is no folder that could be created.
bool IsDriveOnly(String prefix) {
    return platform::NativePathFormat() == PathFormat::Windows && prefix.size == 2 && prefix.data[1] == ':';
}

// The folders this process made, once StartRecordingCreatedFolders has been called. Never destroyed: a detached
// worker may still be making folders while the process ends.
struct CreatedFolderRecord {
    std::atomic<bool> recording {false};
    Mutex mutex;
    DynamicArray<DynamicString> folders {GeneralPurposeAllocator::Instance()};
};

CreatedFolderRecord& TheCreatedFolderRecord() {
    static NeverDestroyed<CreatedFolderRecord> record;
    return record.Get();
}

void RecordCreatedFolder(String path) {
    CreatedFolderRecord& record = TheCreatedFolderRecord();
    if (!record.recording.load(std::memory_order_acquire)) return;
    record.mutex.Lock();
    HV_DEFER { record.mutex.Unlock(); };
    record.folders.Emplace(path, GeneralPurposeAllocator::Instance());
}

// Makes exactly `path`, and records it when it was made.
Outcome<void> MakeRecordedFolder(String path) {
    HV_TRY(platform::MakeFolder(path));
    RecordCreatedFolder(path);
    return {};
}

// One level of CreateDirectory: true when this call made the folder.
Outcome<bool> CreateOneFolder(String path) {
    auto kind = platform::GetItemKind(path, platform::LinkRule::Follow);
    if (kind.HasValue()) {
        if (kind.Value() != platform::ItemKind::Folder) return HV_ERROR(AlreadyAFile, "");
        return false;
    }
    if (!(kind.Error() == HVErrorType::DoesNotExist)) return kind.Error();

    auto made = MakeRecordedFolder(path);
    if (!made.HasError()) return true;
    if (!(made.Error() == HVErrorType::AlreadyExists)) return made.Error();
    // Someone else was faster. That is fine when what they made is a folder.
    HV_TRY(auto now, platform::GetItemKind(path, platform::LinkRule::Follow));
    if (now != platform::ItemKind::Folder) return HV_ERROR(AlreadyAFile, "");
    return false;
}

// Removes everything inside `folder`, depth first, through handles relative to their parents, so that a
// link met on the way is removed and never followed.
Outcome<void> DeleteFolderContents(platform::FolderListing& folder) {
    platform::FolderItem item;
    while (true) {
        HV_TRY(bool more, platform::ReadFolderItem(folder, item));
        if (!more) return {};
        if (IsDotOrDotDot(item.name)) continue;
        if (item.kind == platform::ItemKind::Folder) {
            HV_TRY(platform::FolderListing * child, platform::OpenFolderListingAt(folder, item.name));
            HV_DEFER { platform::CloseFolderListing(child); };
            HV_TRY(DeleteFolderContents(*child));
        }
        HV_TRY(platform::DeleteItemAt(folder, item.name, item.kind));
    }
}

Outcome<DirectoryIterator> OpenDirectoryIterator(String folder, String wildcard, platform::LinkRule rule) {
    folder = Trimmed(folder);
    HV_TRY(platform::FolderListing * listing, platform::OpenFolderListing(folder, wildcard, rule));
    DirectoryIterator iterator(listing, folder);
    HV_TRY(iterator.Next());
    return iterator;
}

// Calls `step(entry, destination)` for every item below `from`, pre-order, with `destination` the place the
// item takes under `folder`. The listing never enters a link below `from`: links come as files.
template <typename Step>
Outcome<void> ForEachMergeItem(String from, String folder, Step&& step) {
    HV_TRY(auto iterator, CreateRecursiveDirectoryIterator(from, "*"_s));
    while (!iterator.HasEnded()) {
        DirectoryEntry const& entry = iterator.Entry();
        String relative = entry.path.Items().SubSpan(from.size);
        while (relative.size && IsNativeSeparator(relative.data[0]))
            relative = relative.SubSpan(1);
        relative = Trimmed(relative);
        if (relative.size) {
            ScratchScope scratch;
            DynamicString destination(folder, scratch.Allocator());
            JoinWithSlash(destination, relative);
            HV_TRY(step(entry, destination.Items()));
        }
        HV_TRY(iterator.Next());
    }
    return {};
}

// Whether `resolved`, an existing path with no links left in it, is `folder` or lies inside it. The parents
// are compared by identity, not by text, so another name for the same folder is recognised too.
Outcome<bool> IsWithinFolder(String resolved, platform::ItemIdentity folder) {
    while (true) {
        HV_TRY(auto identity, platform::GetItemIdentity(resolved));
        if (identity == folder) return true;
        String const parent = Path::Directory(resolved, PathFormat::Automatic);
        if (parent.size == 0 || parent.size == resolved.size) return false;
        resolved = parent;
    }
}

// Where `path` is, or would be created: the resolved form of its nearest existing part. A relative path of
// which nothing exists starts in the current folder.
Outcome<DynamicString> ResolveNearestExisting(String path) {
    while (true) {
        auto resolved = platform::ResolvedPath(path.size ? path : "."_s);
        if (!resolved.HasError() || !(resolved.Error() == HVErrorType::DoesNotExist)) return resolved;
        String const parent = Path::Directory(path, PathFormat::Automatic);
        if (path.size == 0 || parent.size == path.size) return resolved;
        path = parent;
    }
}

// The folder whose volume `path` is, or would be, written on: the nearest existing part of it, links resolved,
// or the folder holding that part when it is a file (Windows measures folders only).
Outcome<DynamicString> NearestExistingFolder(String path) {
    HV_TRY(auto nearest, ResolveNearestExisting(Trimmed(path)));
    HV_TRY(auto kind, platform::GetItemKind(nearest.Items(), platform::LinkRule::Follow));
    if (kind != platform::ItemKind::Folder) nearest.size = Path::Directory(nearest, PathFormat::Automatic).size;
    return nearest;
}

Outcome<void> RefuseExistingFolderWithin(String path, platform::ItemIdentity source) {
    auto resolved = platform::ResolvedPath(path);
    if (resolved.HasError()) {
        // A folder still to be made lies inside a folder that was checked before it.
        if (resolved.Error() == HVErrorType::DoesNotExist) return {};
        return resolved.Error();
    }
    HV_TRY(bool within, IsWithinFolder(resolved.Value().Items(), source));
    if (within) return HV_ERROR(InvalidArguments, "");
    return {};
}

// A merge must never write into its own source. A destination at or inside the source would list what it
// is creating and end by deleting itself with the source; a folder of the destination that leads back into
// the source (a link there, or the source itself when it lies in the destination) would have files moved
// onto themselves and then deleted. The paths are compared by what they resolve to, so no link or ".."
// hides an overlap, and the whole tree is checked before anything is created or moved.
Outcome<void> RefuseMergeIntoItself(String from, String folder) {
    HV_TRY(auto source, platform::GetItemIdentity(from));
    HV_TRY(auto destination, ResolveNearestExisting(folder));
    HV_TRY(bool within, IsWithinFolder(destination.Items(), source));
    if (within) return HV_ERROR(InvalidArguments, "");
    return ForEachMergeItem(from, folder, [source](const DirectoryEntry& entry, String place) -> Outcome<void> {
        if (entry.type != FileType::Directory) return {};
        return RefuseExistingFolderWithin(place, source);
    });
}

// A link below `from` is renamed as the link itself: its target is never entered, moved or deleted. Across
// file systems a link cannot be moved, and the merge stops there as MoveFile does.
Outcome<void> MergeFolderInto(String from, String folder) {
    return ForEachMergeItem(from, folder, [](const DirectoryEntry& entry, String destination) -> Outcome<void> {
        if (entry.type == FileType::Directory) {
            HV_TRY(CreateDirectory(destination));
            return {};
        }
        return MoveFile(entry.path.Items(), destination);
    });
}

// Appends `destination` to `replaced` when a file (not a link, not a folder) is there.
void AppendIfAFileIsThere(String destination, DynamicArray<DynamicString>& replaced) {
    auto const kind = platform::GetItemKind(destination, platform::LinkRule::DontFollow);
    if (kind.HasValue() && kind.Value() == platform::ItemKind::File)
        replaced.Append(DynamicString(destination, *replaced.allocator));
}

} // namespace

// ---------------------------------------------------------------------------------------------------------
// Listings

DirectoryIterator::DirectoryIterator(platform::FolderListing* listing, String folder)
    : m_listing(listing), m_prefix_size(folder.size), m_entry {DynamicString(folder, DefaultAllocator())} {}

DirectoryIterator::DirectoryIterator(DirectoryIterator&& other) noexcept
    : m_listing(other.m_listing), m_prefix_size(other.m_prefix_size), m_entry(std::move(other.m_entry)),
      m_ended(other.m_ended) {
    other.m_listing = nullptr;
    other.m_ended = true;
}

DirectoryIterator& DirectoryIterator::operator=(DirectoryIterator&& other) noexcept {
    if (this != &other) {
        Close();
        m_listing = other.m_listing;
        m_prefix_size = other.m_prefix_size;
        m_entry = std::move(other.m_entry);
        m_ended = other.m_ended;
        other.m_listing = nullptr;
        other.m_ended = true;
    }
    return *this;
}

void DirectoryIterator::Close() {
    if (m_listing) platform::CloseFolderListing(m_listing);
    m_listing = nullptr;
}

Outcome<void> DirectoryIterator::Next() {
    if (m_ended) return {};
    platform::FolderItem item;
    while (true) {
        HV_TRY(bool more, platform::ReadFolderItem(*m_listing, item));
        if (!more) {
            m_ended = true;
            Close();
            return {};
        }
        if (IsDotOrDotDot(item.name)) continue;
        m_entry.path.Resize(m_prefix_size);
        JoinWithSlash(m_entry.path, item.name);
        m_entry.size = item.size;
        m_entry.type = item.kind == platform::ItemKind::Folder ? FileType::Directory : FileType::File;
        return {};
    }
}

bool RecursiveDirectoryIterator::IsAcceptable(const DirectoryEntry& entry) const {
    if (entry.type == FileType::Directory) return true;
    return MatchWildcard(m_wildcard.Items(), Path::Filename(entry.path.Items()));
}

Outcome<void> RecursiveDirectoryIterator::SkipToAcceptable(DirectoryIterator& iterator) const {
    while (!iterator.HasEnded() && !IsAcceptable(iterator.Entry()))
        HV_TRY(iterator.Next());
    return {};
}

Outcome<void> RecursiveDirectoryIterator::Start(String root) {
    // The root may be a link the user made to their folder; below it no link is entered.
    HV_TRY(auto iterator, OpenDirectoryIterator(root, "*"_s, platform::LinkRule::Follow));
    HV_TRY(SkipToAcceptable(iterator));
    if (!iterator.HasEnded()) m_stack.Append(std::move(iterator));
    return {};
}

Outcome<void> RecursiveDirectoryIterator::Next() {
    if (HasEnded()) return {};
    u64 const top = m_stack.size - 1;
    if (m_stack[top].Entry().type == FileType::Directory) {
        HV_TRY(auto child, OpenDirectoryIterator(m_stack[top].Entry().path.Items(), "*"_s,
                                                 platform::LinkRule::DontFollow));
        HV_TRY(SkipToAcceptable(child));
        if (!child.HasEnded()) m_stack.Append(std::move(child));
    }
    // The iterator that held the current entry moves past it; the folder's contents, if any, come first.
    HV_TRY(m_stack[top].Next());
    HV_TRY(SkipToAcceptable(m_stack[top]));
    if (m_stack[top].HasEnded()) m_stack.RemoveAt(top);
    return {};
}

Outcome<DirectoryIterator> CreateDirectoryIterator(String folder, String wildcard) {
    return OpenDirectoryIterator(folder, wildcard, platform::LinkRule::Follow);
}

Outcome<RecursiveDirectoryIterator> CreateRecursiveDirectoryIterator(String folder, String wildcard) {
    RecursiveDirectoryIterator iterator(wildcard);
    HV_TRY(iterator.Start(folder));
    return iterator;
}

// ---------------------------------------------------------------------------------------------------------
// Single operations

Outcome<FileType> GetFileType(String path) {
    HV_TRY(auto kind, platform::GetItemKind(Trimmed(path), platform::LinkRule::Follow));
    return kind == platform::ItemKind::Folder ? FileType::Directory : FileType::File;
}

Outcome<void> CheckDirectoryExists(String path) {
    HV_TRY(auto type, GetFileType(path));
    if (type != FileType::Directory) return HV_ERROR(AlreadyAFile, "");
    return {};
}

Outcome<bool> CreateDirectory(String path) {
    path = Trimmed(path);
    if (path.size == 0) return HV_ERROR(DoesNotExist, "");
    bool created = false;
    // Each prefix that ends before a separator, then the whole path. Roots and doubled separators give no
    // prefix of their own.
    for (u64 end = 1; end <= path.size; ++end) {
        if (end < path.size && !IsNativeSeparator(path.data[end])) continue;
        if (IsNativeSeparator(path.data[end - 1])) continue;
        String const prefix = path.SubSpan(0, end);
        if (IsDriveOnly(prefix)) continue;
        HV_TRY(bool made, CreateOneFolder(prefix));
        created = created || made;
    }
    return created;
}

Outcome<void> CreateNewDirectory(String path) { return MakeRecordedFolder(Trimmed(path)); }

Outcome<void> DeleteFile(String path) { return platform::DeleteFile(path); }

Outcome<void> DeleteEmptyFolder(String path) { return platform::DeleteEmptyFolder(Trimmed(path)); }

Outcome<void> DeleteFolderRecursive(String path) {
    path = Trimmed(path);
    HV_TRY(auto kind, platform::GetItemKind(path, platform::LinkRule::DontFollow));
    if (kind == platform::ItemKind::Link) return platform::DeleteFile(path);
    {
        // The folder is opened without following a link even if one replaced it since the check above.
        HV_TRY(platform::FolderListing * listing, platform::OpenFolderListing(path, "*"_s, platform::LinkRule::DontFollow));
        HV_DEFER { platform::CloseFolderListing(listing); };
        HV_TRY(DeleteFolderContents(*listing));
    }
    return platform::DeleteEmptyFolder(path);
}

Outcome<void> MoveFile(String from, String to) { return platform::MoveFile(Trimmed(from), Trimmed(to)); }

DynamicString platform::MovingTemporaryPath(String to, Allocator& allocator) {
    DynamicString temporary(allocator);
    String const folder = to.SubSpan(0, to.size - NativeFilename(to).size);
    Append(temporary, folder);
    Append(temporary, "."_s);
    Append(temporary, NativeFilename(to));
    Append(temporary, ".moving"_s);
    return temporary;
}

Outcome<void> MoveIntoFolder(String from, String folder) {
    from = Trimmed(from);
    folder = Trimmed(folder);
    HV_TRY(auto type, GetFileType(from));
    if (type == FileType::File) {
        ScratchScope scratch;
        DynamicString destination(folder, scratch.Allocator());
        JoinWithSlash(destination, NativeFilename(from));
        return MoveFile(from, destination.Items());
    }

    auto folder_type = GetFileType(folder);
    bool const missing = folder_type.HasError() && folder_type.Error() == HVErrorType::DoesNotExist;
    if (folder_type.HasError() && !missing) return folder_type.Error();
    if (!missing && folder_type.Value() == FileType::File) return HV_ERROR(AlreadyAFile, "");
    HV_TRY(RefuseMergeIntoItself(from, folder));
    // Files directly inside `from` need the folder as much as its subfolders do, whichever comes first.
    if (missing) HV_TRY(CreateDirectory(folder));
    HV_TRY(MergeFolderInto(from, folder));
    HV_TRY(DeleteFolderRecursive(from));
    HV_TRY(CreateDirectory(from));
    return {};
}

Outcome<void> FilesMoveIntoFolderReplaces(String from, String folder, DynamicArray<DynamicString>& replaced) {
    from = Trimmed(from);
    folder = Trimmed(folder);
    // As the array itself would when it first grows.
    if (!replaced.allocator) replaced.allocator = &DefaultAllocator();
    HV_TRY(auto type, GetFileType(from));
    if (type == FileType::File) {
        DynamicString destination(folder, *replaced.allocator);
        JoinWithSlash(destination, NativeFilename(from));
        AppendIfAFileIsThere(destination.Items(), replaced);
        return {};
    }
    return ForEachMergeItem(from, folder, [&replaced](const DirectoryEntry& entry, String destination) -> Outcome<void> {
        if (entry.type != FileType::Directory) AppendIfAFileIsThere(destination, replaced);
        return {};
    });
}

Outcome<s64> LastModifiedTime(String path) { return platform::LastModifiedTime(Trimmed(path)); }

Outcome<DynamicString> ConvertToAbsolutePath(String path) {
    HV_TRY(auto full, platform::FullPathName(path));
    Path::TrimDirectorySeparatorsEnd(full, PathFormat::Automatic);
    return full;
}

Outcome<DynamicString> MakeAbsolute(DynamicString path) {
    if (Path::IsAbsolute(path.Items(), PathFormat::Automatic)) return path;
    return ConvertToAbsolutePath(path.Items());
}

Outcome<DynamicString> ExecutableFileName() {
    HV_TRY(auto full, platform::ExecutablePath());
    return DynamicString(NativeFilename(full.Items()), DefaultAllocator());
}

Outcome<u64> FreeSpaceOfVolume(String path) {
    HV_TRY(auto folder, NearestExistingFolder(path));
    return platform::FreeSpace(folder.Items());
}

Outcome<bool> OnSameVolume(String a, String b) {
    HV_TRY(auto folder_a, NearestExistingFolder(a));
    HV_TRY(auto folder_b, NearestExistingFolder(b));
    return platform::SameVolume(folder_a.Items(), folder_b.Items());
}

Outcome<DynamicString> VolumeFolder(String path) {
    HV_TRY(auto folder, NearestExistingFolder(path));
    while (true) {
        String const parent = Path::Directory(folder, PathFormat::Automatic);
        if (parent.size == 0 || parent.size == folder.size) return folder;
        auto const same = platform::SameVolume(parent, folder.Items());
        if (same.HasError() || !same.Value()) return folder;
        folder.size = parent.size;
    }
}

namespace {

DynamicString& KnownFoldersRootStorage() {
    static NeverDestroyed<DynamicString> root(GeneralPurposeAllocator::Instance());
    return root.Get();
}

// The folder a test program's known folder of `type` stands in for; empty for a type that has none.
String KnownFolderNameForTests(KnownDirectoryType type) {
    switch (type) {
        case KnownDirectoryType::LocalAppData:
        case KnownDirectoryType::UserData: return "LocalAppData"_s;
        case KnownDirectoryType::Public: return "Public"_s;
        case KnownDirectoryType::Documents: return "Documents"_s;
        case KnownDirectoryType::ProgramData: return "ProgramData"_s;
        case KnownDirectoryType::Downloads: return "Downloads"_s;
    }
    return {};
}

Outcome<DynamicString> KnownFolderPath(KnownDirectoryType type) {
    String const root = KnownFoldersRootForTests();
    String const name = KnownFolderNameForTests(type);
    if (root.size == 0 || name.size == 0) return platform::KnownFolderPath(type);
    DynamicString folder(root, DefaultAllocator());
    JoinWithSlash(folder, name);
    HV_TRY(CreateDirectory(folder.Items()));
    return folder;
}

} // namespace

void StartRecordingCreatedFolders() { TheCreatedFolderRecord().recording.store(true, std::memory_order_release); }

DynamicArray<DynamicString> CreatedFolders(Allocator& allocator) {
    CreatedFolderRecord& record = TheCreatedFolderRecord();
    DynamicArray<DynamicString> copy(allocator);
    record.mutex.Lock();
    HV_DEFER { record.mutex.Unlock(); };
    copy.Reserve(record.folders.size);
    for (auto const& folder : record.folders)
        copy.Emplace(folder.Items(), allocator);
    return copy;
}

void SetKnownFoldersRootForTests(String root) { Assign(KnownFoldersRootStorage(), root); }

String KnownFoldersRootForTests() { return KnownFoldersRootStorage().Items(); }

Outcome<DynamicString> KnownDirectory(KnownDirectoryType type, String subfolder) {
    HV_TRY(auto folder, KnownFolderPath(type));
    while (subfolder.size && IsNativeSeparator(subfolder.data[0]))
        subfolder = subfolder.SubSpan(1);
    if (subfolder.size) {
        JoinWithSlash(folder, subfolder);
        HV_TRY(CreateDirectory(folder.Items()));
    }
    Path::TrimDirectorySeparatorsEnd(folder, PathFormat::Automatic);
    return MakeAbsolute(std::move(folder));
}

} // namespace HV
