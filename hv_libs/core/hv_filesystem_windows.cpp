// The operating-system side of the file system on Windows: attributes, folders, deletes, moves, times, full
// paths, the program's path, known folders and listings. Every path goes to the system in its long form
// ("\\?\C:\..."), so paths longer than 260 characters work. Reparse points (symbolic links, junctions) are
// links: listings report them as such and deletes remove the link, never what it points to.
#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

#include <cerrno>
#include <cwchar>

// <windows.h> names its A/W pairs with macros that would rename this library's functions.
#undef CreateDirectory
#undef DeleteFile
#undef MoveFile

#include "hv_libs/core/hv_filesystem.h"
#include "hv_libs/core/hv_optional.h"
#include "hv_libs/core/hv_path.h"
#include "hv_libs/core/hv_scope_guard.h"
#include "hv_libs/core/hv_string.h"
#include "hv_libs/core/hv_windows_path.h"

namespace HV::platform {

class FolderListing {
  public:
    HANDLE find = INVALID_HANDLE_VALUE;
    // The listed folder as UTF-8, for the items' own paths.
    DynamicString folder;
    DynamicString wildcard;
    // The first item comes with the search handle; it is handed out by the first read.
    WIN32_FIND_DATAW found {};
    bool found_pending = false;
    DynamicString name;
};

namespace {

const wchar_t* Text(const DynamicArray<WideChar>& wide) { return (const wchar_t*)wide.data; }

ItemKind KindOfAttributes(DWORD attributes) {
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return ItemKind::Link;
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return ItemKind::Folder;
    return ItemKind::File;
}

// Opens the item itself (a folder too) for nothing more than asking about it, following links, and
// sharing everything so that no other program's open file stands in the way.
HANDLE OpenForQuery(const wchar_t* path) {
    return CreateFileW(path, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

Outcome<BY_HANDLE_FILE_INFORMATION> FollowedInformation(const wchar_t* path) {
    HANDLE const handle = OpenForQuery(path);
    if (handle == INVALID_HANDLE_VALUE) return Win32ErrorCode(GetLastError(), HV_ERROR_CONTEXT("CreateFileW"));
    HV_DEFER { CloseHandle(handle); };
    BY_HANDLE_FILE_INFORMATION information;
    if (!GetFileInformationByHandle(handle, &information))
        return Win32ErrorCode(GetLastError(), HV_ERROR_CONTEXT("GetFileInformationByHandle"));
    return information;
}

// A read-only file refuses deletion on Windows, while POSIX deletes it when its folder allows; the attribute
// is cleared so that both delete it.
Outcome<void> DeleteFileClearingReadOnly(const wchar_t* path) {
    if (DeleteFileW(path)) return {};
    DWORD const error = GetLastError();
    DWORD const attributes = GetFileAttributesW(path);
    if (error == ERROR_ACCESS_DENIED && attributes != INVALID_FILE_ATTRIBUTES) {
        if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
            // A link to a folder is removed as a folder, which removes only the link.
            if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
                if (RemoveDirectoryW(path)) return {};
                return Win32ErrorCode(GetLastError(), HV_ERROR_CONTEXT("RemoveDirectoryW"));
            }
            // A folder is no file: said as POSIX says it.
            return ErrnoErrorCode(EISDIR, HV_ERROR_CONTEXT("DeleteFileW"));
        }
        if ((attributes & FILE_ATTRIBUTE_READONLY) &&
            SetFileAttributesW(path, attributes & ~(DWORD)FILE_ATTRIBUTE_READONLY)) {
            if (DeleteFileW(path)) return {};
            DWORD const retry_error = GetLastError();
            SetFileAttributesW(path, attributes);
            return Win32ErrorCode(retry_error, HV_ERROR_CONTEXT("DeleteFileW"));
        }
    }
    return Win32ErrorCode(error, HV_ERROR_CONTEXT("DeleteFileW"));
}

// The volume of the folder that holds `path`, or nothing when it cannot be asked.
Optional<DWORD> VolumeOfParent(const DynamicArray<WideChar>& path) {
    ScratchScope scratch;
    DynamicArray<WideChar> parent(path.Items(), scratch.Allocator());
    while (parent.size && parent.data[parent.size - 1] != (WideChar)'\\')
        --parent.size;
    if (parent.size == 0) return k_nullopt;
    parent.Append((WideChar)0);
    auto const information = FollowedInformation(Text(parent));
    if (information.HasError()) return k_nullopt;
    return information.Value().dwVolumeSerialNumber;
}

// Windows refuses a folder or a link across volumes, and a file onto a folder, as a denied access; POSIX names
// the first a move across devices and the second a folder in the way, and so does this.
ErrorCode MoveRefusal(DWORD error, const DynamicArray<WideChar>& from, const DynamicArray<WideChar>& to) {
    if (error == ERROR_NOT_SAME_DEVICE) return ErrnoErrorCode(EXDEV, HV_ERROR_CONTEXT("MoveFileWithProgressW"));
    DWORD const from_attributes = GetFileAttributesW(Text(from));
    if (error == ERROR_ACCESS_DENIED && from_attributes != INVALID_FILE_ATTRIBUTES) {
        DWORD const to_attributes = GetFileAttributesW(Text(to));
        bool const from_file = !(from_attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT));
        if (from_file && to_attributes != INVALID_FILE_ATTRIBUTES && (to_attributes & FILE_ATTRIBUTE_DIRECTORY))
            return ErrnoErrorCode(EISDIR, HV_ERROR_CONTEXT("MoveFileWithProgressW"));
        auto const from_volume = VolumeOfParent(from);
        auto const to_volume = VolumeOfParent(to);
        if (!from_file && from_volume && to_volume && from_volume.Value() != to_volume.Value())
            return ErrnoErrorCode(EXDEV, HV_ERROR_CONTEXT("MoveFileWithProgressW"));
    }
    return Win32ErrorCode(error, HV_ERROR_CONTEXT("MoveFileWithProgressW"));
}

// Bytes copied by the system may wait in its cache; the copy goes to disk before it takes the destination's
// name, so that a crash cannot leave a file there whose content never arrived. A read-only copy is opened for
// writing with its attribute set aside for the moment.
Outcome<void> FlushToDisk(const wchar_t* path) {
    DWORD const attributes = GetFileAttributesW(path);
    if (attributes == INVALID_FILE_ATTRIBUTES) return Win32ErrorCode(GetLastError(), HV_ERROR_CONTEXT("GetFileAttributesW"));
    bool const read_only = attributes & FILE_ATTRIBUTE_READONLY;
    if (read_only && !SetFileAttributesW(path, attributes & ~(DWORD)FILE_ATTRIBUTE_READONLY))
        return Win32ErrorCode(GetLastError(), HV_ERROR_CONTEXT("SetFileAttributesW"));
    HV_DEFER {
        if (read_only) SetFileAttributesW(path, attributes);
    };
    HANDLE const handle = CreateFileW(path, GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return Win32ErrorCode(GetLastError(), HV_ERROR_CONTEXT("CreateFileW"));
    HV_DEFER { CloseHandle(handle); };
    if (!FlushFileBuffers(handle)) return Win32ErrorCode(GetLastError(), HV_ERROR_CONTEXT("FlushFileBuffers"));
    return {};
}

// The system's own copying move writes straight over the destination, so a crash in the middle leaves half a
// file there. The file is copied to a temporary beside the destination instead and renamed over it, so the
// destination holds either its old content or the whole new file; the source goes last. Folders and links are
// not copied: they fail as the move did.
Outcome<void> MoveAcrossVolumes(const DynamicArray<WideChar>& from, const DynamicArray<WideChar>& native_to, String to) {
    DWORD const attributes = GetFileAttributesW(Text(from));
    if (attributes == INVALID_FILE_ATTRIBUTES) return Win32ErrorCode(GetLastError(), HV_ERROR_CONTEXT("GetFileAttributesW"));
    if (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT))
        return ErrnoErrorCode(EXDEV, HV_ERROR_CONTEXT("MoveFileWithProgressW"));

    ScratchScope scratch;
    HV_TRY(auto temporary, WindowsPath(MovingTemporaryPath(to, scratch.Allocator()).Items(), scratch.Allocator()));
    // What is there already is the leftover of a copy a crash cut off.
    auto const removed = DeleteFileClearingReadOnly(Text(temporary));
    if (removed.HasError() && !(removed.Error() == HVErrorType::DoesNotExist)) return removed.Error();
    if (!CopyFileExW(Text(from), Text(temporary), nullptr, nullptr, nullptr, COPY_FILE_FAIL_IF_EXISTS))
        return Win32ErrorCode(GetLastError(), HV_ERROR_CONTEXT("CopyFileExW"));
    bool keep_temporary = false;
    HV_DEFER {
        if (!keep_temporary) (void)DeleteFileClearingReadOnly(Text(temporary));
    };
    HV_TRY(FlushToDisk(Text(temporary)));
    DWORD const flags = MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH;
    if (!MoveFileWithProgressW(Text(temporary), Text(native_to), nullptr, nullptr, flags))
        return MoveRefusal(GetLastError(), temporary, native_to);
    keep_temporary = true;
    return DeleteFileClearingReadOnly(Text(from));
}

Outcome<void> RemoveFolder(const wchar_t* path) {
    if (RemoveDirectoryW(path)) return {};
    DWORD const error = GetLastError();
    // POSIX names a folder with content as such rather than as a general refusal.
    if (error == ERROR_DIR_NOT_EMPTY) return ErrnoErrorCode(ENOTEMPTY, HV_ERROR_CONTEXT("RemoveDirectoryW"));
    return Win32ErrorCode(error, HV_ERROR_CONTEXT("RemoveDirectoryW"));
}

// SHGetKnownFolderPath, created when missing, as UTF-8 with "/" separators.
Outcome<DynamicString> KnownFolder(const KNOWNFOLDERID& id, Allocator& allocator) {
    PWSTR path = nullptr;
    HRESULT const result = SHGetKnownFolderPath(id, KF_FLAG_CREATE, nullptr, &path);
    HV_DEFER { CoTaskMemFree(path); };
    if (FAILED(result)) {
        // The system's own error number when the result wraps one; otherwise a generic failure.
        DWORD const error = HRESULT_FACILITY(result) == FACILITY_WIN32 ? HRESULT_CODE(result) : ERROR_CANT_ACCESS_FILE;
        return Win32ErrorCode(error, HV_ERROR_CONTEXT("SHGetKnownFolderPath"));
    }
    DynamicString folder(allocator);
    HV_TRY(AppendSystemPath(folder, {(const WideChar*)path, std::wcslen(path)}));
    return folder;
}

void JoinName(DynamicString& out, String folder, String name) {
    Append(out, folder);
    Path::JoinAppend(out, name, PathFormat::Unix);
}

Outcome<FolderListing*> StartListing(String folder, const wchar_t* native_folder, String wildcard) {
    ScratchScope scratch;
    DynamicArray<WideChar> pattern(scratch.Allocator());
    pattern.AppendSpan({(const WideChar*)native_folder, std::wcslen(native_folder)});
    if (pattern.size && pattern.Last() != L'\\') pattern.Append(L'\\');
    // Everything is listed and the wildcard applied here, byte for byte and case-sensitively as on every
    // platform: the system's own matching ignores case and also matches the short 8.3 names.
    pattern.Append(L'*');
    pattern.Append(0);

    auto& allocator = GeneralPurposeAllocator::Instance();
    auto* listing = allocator.New<FolderListing>();
    listing->folder = DynamicString(folder, allocator);
    listing->wildcard = DynamicString(wildcard, allocator);
    listing->name = DynamicString(allocator);
    listing->find = FindFirstFileExW(Text(pattern), FindExInfoBasic, &listing->found, FindExSearchNameMatch, nullptr,
                                     FIND_FIRST_EX_LARGE_FETCH);
    if (listing->find == INVALID_HANDLE_VALUE) {
        DWORD const error = GetLastError();
        // Nothing at all in it: the root of an empty drive, which lists no "." and "..".
        if (error == ERROR_FILE_NOT_FOUND) return listing;
        allocator.Delete(listing);
        return Win32ErrorCode(error, HV_ERROR_CONTEXT("FindFirstFileExW"));
    }
    listing->found_pending = true;
    return listing;
}

// What a listing may be opened on: a folder, and with DontFollow not a link. Anything else is refused
// before the search, the way POSIX refuses to open it as a folder.
Outcome<void> CheckListable(const wchar_t* path, LinkRule rule) {
    DWORD const attributes = GetFileAttributesW(path);
    if (attributes == INVALID_FILE_ATTRIBUTES) return Win32ErrorCode(GetLastError(), HV_ERROR_CONTEXT("GetFileAttributesW"));
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) && rule == LinkRule::DontFollow)
        return Win32ErrorCode(ERROR_CANT_RESOLVE_FILENAME, HV_ERROR_CONTEXT("GetFileAttributesW"));
    if (rule == LinkRule::Follow && (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        HV_TRY(auto information, FollowedInformation(path));
        if (!(information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
            return Win32ErrorCode(ERROR_PATH_NOT_FOUND, HV_ERROR_CONTEXT("GetFileAttributesW"));
        return {};
    }
    // A file is no folder to list: "not found" as a path through a file is.
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY))
        return Win32ErrorCode(ERROR_PATH_NOT_FOUND, HV_ERROR_CONTEXT("GetFileAttributesW"));
    return {};
}

// The long form of `folder` ending in "\": the form the volume calls want (network paths must end so).
Outcome<DynamicArray<WideChar>> FolderPathWithSeparator(String folder, Allocator& allocator) {
    HV_TRY(auto native, WindowsPath(folder, allocator));
    if (native.size && native.Last() != L'\\') native.Append(L'\\');
    native.Append(0);
    --native.size;
    return native;
}

// What names the volume of the existing folder `folder` (in its form with a final "\"): the volume's own name
// ("\\?\Volume{...}\") where the system gives one, else the folder the volume is mounted at. Wine gives no such
// name for the Unix file systems it shows, but it does give their mount folders.
Outcome<DynamicArray<WideChar>> VolumeName(const DynamicArray<WideChar>& folder, Allocator& allocator) {
    DynamicArray<WideChar> mount(allocator);
    // The mount folder is the folder itself or one above it.
    mount.Resize(folder.size + 2);
    if (!GetVolumePathNameW(Text(folder), (wchar_t*)mount.data, (DWORD)mount.size))
        return Win32ErrorCode(GetLastError(), HV_ERROR_CONTEXT("GetVolumePathNameW"));
    mount.size = std::wcslen(Text(mount));

    DynamicArray<WideChar> name(allocator);
    // "\\?\Volume{" and a GUID of 36 characters, "}\" and the zero.
    name.Resize(64);
    if (!GetVolumeNameForVolumeMountPointW(Text(mount), (wchar_t*)name.data, (DWORD)name.size)) return mount;
    name.size = std::wcslen(Text(name));
    return name;
}

} // namespace

Outcome<u64> FreeSpace(String folder) {
    ScratchScope scratch;
    HV_TRY(auto native, FolderPathWithSeparator(folder, scratch.Allocator()));
    // The bytes the calling user may still write, after any quota; a mounted volume's own, also under wine,
    // where the folder itself is asked rather than its drive.
    ULARGE_INTEGER available;
    if (!GetDiskFreeSpaceExW(Text(native), &available, nullptr, nullptr))
        return Win32ErrorCode(GetLastError(), HV_ERROR_CONTEXT("GetDiskFreeSpaceExW"));
    return (u64)available.QuadPart;
}

Outcome<bool> SameVolume(String a, String b) {
    ScratchScope scratch;
    HV_TRY(auto native_a, FolderPathWithSeparator(a, scratch.Allocator()));
    HV_TRY(auto native_b, FolderPathWithSeparator(b, scratch.Allocator()));
    HV_TRY(auto volume_a, VolumeName(native_a, scratch.Allocator()));
    HV_TRY(auto volume_b, VolumeName(native_b, scratch.Allocator()));
    // Drive letters and mount folders are named without regard to case. One volume named by its own name for one
    // folder and by a mount folder for the other counts as two, never two volumes as one.
    return CompareStringOrdinal(Text(volume_a), (int)volume_a.size, Text(volume_b), (int)volume_b.size, TRUE) ==
           CSTR_EQUAL;
}

Outcome<DynamicString> HomeFolder(Allocator& allocator) { return KnownFolder(FOLDERID_Profile, allocator); }

Outcome<ItemKind> GetItemKind(String path, LinkRule rule) {
    ScratchScope scratch;
    HV_TRY(auto native, WindowsPath(path, scratch.Allocator()));
    DWORD const attributes = GetFileAttributesW(Text(native));
    if (attributes == INVALID_FILE_ATTRIBUTES) return Win32ErrorCode(GetLastError(), HV_ERROR_CONTEXT("GetFileAttributesW"));
    if (!(attributes & FILE_ATTRIBUTE_REPARSE_POINT) || rule == LinkRule::DontFollow) return KindOfAttributes(attributes);
    HV_TRY(auto information, FollowedInformation(Text(native)));
    return (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? ItemKind::Folder : ItemKind::File;
}

Outcome<ItemIdentity> GetItemIdentity(String path) {
    ScratchScope scratch;
    HV_TRY(auto native, WindowsPath(path, scratch.Allocator()));
    HV_TRY(auto information, FollowedInformation(Text(native)));
    u64 const index = ((u64)information.nFileIndexHigh << 32) | information.nFileIndexLow;
    return ItemIdentity {(u64)information.dwVolumeSerialNumber, index};
}

Outcome<DynamicString> ResolvedPath(String path) {
    ScratchScope scratch;
    HV_TRY(auto native, WindowsPath(path, scratch.Allocator()));
    HANDLE const handle = OpenForQuery(Text(native));
    if (handle == INVALID_HANDLE_VALUE) return Win32ErrorCode(GetLastError(), HV_ERROR_CONTEXT("CreateFileW"));
    HV_DEFER { CloseHandle(handle); };

    DynamicArray<WideChar> resolved(scratch.Allocator());
    DWORD capacity = MAX_PATH + 1;
    while (true) {
        resolved.Resize(capacity);
        DWORD const length = GetFinalPathNameByHandleW(handle, (wchar_t*)resolved.data, capacity,
                                                       FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (length == 0) return Win32ErrorCode(GetLastError(), HV_ERROR_CONTEXT("GetFinalPathNameByHandleW"));
        if (length < capacity) {
            resolved.size = length;
            break;
        }
        capacity = length + 1;
    }
    DynamicString result(DefaultAllocator());
    HV_TRY(AppendSystemPath(result, resolved.Items()));
    return result;
}

Outcome<void> MakeFolder(String path) {
    ScratchScope scratch;
    HV_TRY(auto native, WindowsPath(path, scratch.Allocator()));
    if (!CreateDirectoryW(Text(native), nullptr)) return Win32ErrorCode(GetLastError(), HV_ERROR_CONTEXT("CreateDirectoryW"));
    return {};
}

Outcome<void> DeleteFile(String path) {
    ScratchScope scratch;
    HV_TRY(auto native, WindowsPath(path, scratch.Allocator()));
    return DeleteFileClearingReadOnly(Text(native));
}

Outcome<void> DeleteEmptyFolder(String path) {
    ScratchScope scratch;
    HV_TRY(auto native, WindowsPath(path, scratch.Allocator()));
    return RemoveFolder(Text(native));
}

Outcome<void> MoveFile(String from, String to) {
    ScratchScope scratch;
    HV_TRY(auto native_from, WindowsPath(from, scratch.Allocator()));
    HV_TRY(auto native_to, WindowsPath(to, scratch.Allocator()));
    DWORD const flags = MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH;
    if (MoveFileWithProgressW(Text(native_from), Text(native_to), nullptr, nullptr, flags)) return {};
    DWORD const error = GetLastError();
    if (error != ERROR_NOT_SAME_DEVICE) return MoveRefusal(error, native_from, native_to);
    return MoveAcrossVolumes(native_from, native_to, to);
}

Outcome<s64> LastModifiedTime(String path) {
    ScratchScope scratch;
    HV_TRY(auto native, WindowsPath(path, scratch.Allocator()));
    HANDLE const handle = OpenForQuery(Text(native));
    if (handle == INVALID_HANDLE_VALUE) return Win32ErrorCode(GetLastError(), HV_ERROR_CONTEXT("CreateFileW"));
    HV_DEFER { CloseHandle(handle); };
    FILETIME written;
    if (!GetFileTime(handle, nullptr, nullptr, &written)) return Win32ErrorCode(GetLastError(), HV_ERROR_CONTEXT("GetFileTime"));
    // 100-nanosecond steps since 1601; whole seconds round down, also before 1970, because the count is
    // never negative and the 1970 offset is whole seconds.
    u64 const ticks = ((u64)written.dwHighDateTime << 32) | written.dwLowDateTime;
    return (s64)(ticks / 10000000) - 11644473600;
}

Outcome<DynamicString> FullPathName(String path) {
    ScratchScope scratch;
    HV_TRY(auto wide, WideText(path, scratch.Allocator()));
    for (auto& c : wide)
        if (c == L'/') c = L'\\';
    DynamicArray<WideChar> full(scratch.Allocator());
    DWORD capacity = MAX_PATH + 1;
    while (true) {
        full.Resize(capacity);
        DWORD const length = GetFullPathNameW(Text(wide), capacity, (wchar_t*)full.data, nullptr);
        if (length == 0) return Win32ErrorCode(GetLastError(), HV_ERROR_CONTEXT("GetFullPathNameW"));
        if (length < capacity) {
            full.size = length;
            break;
        }
        capacity = length + 1;
    }
    DynamicString result(DefaultAllocator());
    HV_TRY(AppendSystemPath(result, full.Items()));
    return result;
}

Outcome<DynamicString> ExecutablePath() {
    ScratchScope scratch;
    DynamicArray<WideChar> path(scratch.Allocator());
    DWORD capacity = MAX_PATH + 1;
    while (true) {
        path.Resize(capacity);
        DWORD const length = GetModuleFileNameW(nullptr, (wchar_t*)path.data, capacity);
        if (length == 0) return Win32ErrorCode(GetLastError(), HV_ERROR_CONTEXT("GetModuleFileNameW"));
        // A path that fills the buffer may have been cut off.
        if (length < capacity) {
            path.size = length;
            break;
        }
        if (capacity > 32768) return HV_ERROR(BufferTooSmall, "GetModuleFileNameW expects unreasonable path size");
        capacity *= 4;
    }
    DynamicString result(DefaultAllocator());
    HV_TRY(AppendSystemPath(result, path.Items()));
    return result;
}

Outcome<DynamicString> KnownFolderPath(KnownDirectoryType type) {
    Allocator& allocator = DefaultAllocator();
    switch (type) {
        case KnownDirectoryType::LocalAppData:
        case KnownDirectoryType::UserData: return KnownFolder(FOLDERID_LocalAppData, allocator);
        case KnownDirectoryType::Public: return KnownFolder(FOLDERID_Public, allocator);
        case KnownDirectoryType::Documents: return KnownFolder(FOLDERID_Documents, allocator);
        case KnownDirectoryType::ProgramData: return KnownFolder(FOLDERID_ProgramData, allocator);
        case KnownDirectoryType::Downloads: return KnownFolder(FOLDERID_Downloads, allocator);
    }
    return HV_ERROR(InvalidArguments, "");
}

Outcome<FolderListing*> OpenFolderListing(String path, String wildcard, LinkRule rule) {
    ScratchScope scratch;
    HV_TRY(auto native, WindowsPath(path, scratch.Allocator()));
    HV_TRY(CheckListable(Text(native), rule));
    return StartListing(path, Text(native), wildcard);
}

Outcome<FolderListing*> OpenFolderListingAt(FolderListing& parent, String name) {
    ScratchScope scratch;
    DynamicString child(scratch.Allocator());
    JoinName(child, parent.folder.Items(), name);
    HV_TRY(auto native, WindowsPath(child.Items(), scratch.Allocator()));
    HV_TRY(CheckListable(Text(native), LinkRule::DontFollow));
    return StartListing(child.Items(), Text(native), "*"_s);
}

Outcome<bool> ReadFolderItem(FolderListing& listing, FolderItem& item) {
    if (listing.find == INVALID_HANDLE_VALUE) return false;
    while (true) {
        if (listing.found_pending) {
            listing.found_pending = false;
        } else if (!FindNextFileW(listing.find, &listing.found)) {
            DWORD const error = GetLastError();
            if (error == ERROR_NO_MORE_FILES) return false;
            return Win32ErrorCode(error, HV_ERROR_CONTEXT("FindNextFileW"));
        }
        WIN32_FIND_DATAW const& found = listing.found;
        listing.name.Clear();
        HV_TRY(Narrow(listing.name, {(const WideChar*)found.cFileName, std::wcslen(found.cFileName)}));
        if (!MatchWildcard(listing.wildcard.Items(), listing.name.Items())) continue;
        u64 const size = ((u64)found.nFileSizeHigh << 32) | found.nFileSizeLow;
        item = {listing.name.Items(), size, KindOfAttributes(found.dwFileAttributes)};
        return true;
    }
}

void CloseFolderListing(FolderListing* listing) {
    if (!listing) return;
    if (listing->find != INVALID_HANDLE_VALUE) FindClose(listing->find);
    GeneralPurposeAllocator::Instance().Delete(listing);
}

Outcome<void> DeleteItemAt(FolderListing& parent, String name, ItemKind kind) {
    ScratchScope scratch;
    DynamicString child(scratch.Allocator());
    JoinName(child, parent.folder.Items(), name);
    HV_TRY(auto native, WindowsPath(child.Items(), scratch.Allocator()));
    if (kind == ItemKind::Folder) return RemoveFolder(Text(native));
    return DeleteFileClearingReadOnly(Text(native));
}

} // namespace HV::platform
