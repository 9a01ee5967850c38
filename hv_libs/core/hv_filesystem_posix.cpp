// The operating-system side of the file system on Linux: stat, mkdir, rename and friends, directory
// streams relative to their parents, the executable's path and the XDG folders.
#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "hv_libs/core/hv_file.h"
#include "hv_libs/core/hv_filesystem.h"
#include "hv_libs/core/hv_path.h"
#include "hv_libs/core/hv_posix_path.h"
#include "hv_libs/core/hv_scope_guard.h"
#include "hv_libs/core/hv_string.h"

namespace HV::platform {

class FolderListing {
  public:
    DIR* stream;
    DynamicString wildcard;
};

namespace {

// Names that came out of a listing: the system gave them, so they are passed back as they are.
DynamicString NativeName(String name, Allocator& scratch) {
    DynamicString result(name, scratch);
    result.NullTerminated();
    return result;
}

ItemKind KindOfMode(mode_t mode) {
    if (S_ISDIR(mode)) return ItemKind::Folder;
    if (S_ISLNK(mode)) return ItemKind::Link;
    return ItemKind::File;
}

// Closes a descriptor without letting close's own errno hide the error being reported.
void CloseKeepingErrno(int fd) {
    int const saved = errno;
    close(fd);
    errno = saved;
}

Outcome<void> WriteAll(int out, const char* data, u64 size) {
    while (size) {
        ssize_t const written = write(out, data, size);
        if (written < 0) {
            if (errno == EINTR) continue;
            return ErrnoErrorCode(errno, HV_ERROR_CONTEXT("write"));
        }
        data += written;
        size -= (u64)written;
    }
    return {};
}

// For the rare kernels or file systems where sendfile refuses regular files.
Outcome<void> CopyByReading(int in, int out) {
    constexpr u64 k_chunk_size = 1 << 20;
    auto buffer = GeneralPurposeAllocator::Instance().Allocate(k_chunk_size, 16);
    HV_DEFER { GeneralPurposeAllocator::Instance().Free(buffer); };
    while (true) {
        ssize_t const got = read(in, buffer.data, k_chunk_size);
        if (got < 0) {
            if (errno == EINTR) continue;
            return ErrnoErrorCode(errno, HV_ERROR_CONTEXT("read"));
        }
        if (got == 0) return {};
        HV_TRY(WriteAll(out, (const char*)buffer.data, (u64)got));
    }
}

Outcome<void> CopyContents(int in, int out) {
    bool first = true;
    while (true) {
        // The kernel moves at most about 2 GiB per call; larger files take several.
        ssize_t const sent = sendfile(out, in, nullptr, 0x40000000);
        if (sent < 0) {
            if (errno == EINTR) continue;
            if (first && (errno == EINVAL || errno == ENOSYS)) return CopyByReading(in, out);
            return ErrnoErrorCode(errno, HV_ERROR_CONTEXT("sendfile"));
        }
        if (sent == 0) return {};
        first = false;
    }
}

// rename cannot cross file systems. The file is copied to a temporary beside the destination and renamed
// over it, so the destination holds either its old content or the whole new file, never part of one; the
// source goes last. Folders and links are not copied: they fail as rename did.
Outcome<void> MoveAcrossFileSystems(const char* from, String to, Allocator& scratch) {
    int const in = open(from, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (in < 0) {
        if (errno == ELOOP) return ErrnoErrorCode(EXDEV, HV_ERROR_CONTEXT("rename"));
        return ErrnoErrorCode(errno, HV_ERROR_CONTEXT("open"));
    }
    HV_DEFER { close(in); };
    struct stat source;
    if (fstat(in, &source) != 0) return ErrnoErrorCode(errno, HV_ERROR_CONTEXT("fstat"));
    if (!S_ISREG(source.st_mode)) return ErrnoErrorCode(EXDEV, HV_ERROR_CONTEXT("rename"));

    HV_TRY(auto destination, PosixPath(to, scratch));
    HV_TRY(auto temporary, PosixPath(MovingTemporaryPath(to, scratch).Items(), scratch));
    // What is there already is the leftover of a copy a crash cut off.
    if (unlink(temporary.data) != 0 && errno != ENOENT) return ErrnoErrorCode(errno, HV_ERROR_CONTEXT("unlink"));
    int out = open(temporary.data, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (out < 0) return ErrnoErrorCode(errno, HV_ERROR_CONTEXT("open"));
    bool keep_temporary = false;
    HV_DEFER {
        if (out >= 0) close(out);
        if (!keep_temporary) unlink(temporary.data);
    };

    HV_TRY(CopyContents(in, out));
    if (fchmod(out, source.st_mode & 07777) != 0) return ErrnoErrorCode(errno, HV_ERROR_CONTEXT("fchmod"));
    struct timespec const times[2] = {source.st_atim, source.st_mtim};
    if (futimens(out, times) != 0) return ErrnoErrorCode(errno, HV_ERROR_CONTEXT("futimens"));
    // On disk before it takes the destination's name, so a crash cannot leave an empty file there.
    if (fsync(out) != 0) return ErrnoErrorCode(errno, HV_ERROR_CONTEXT("fsync"));
    int const closing = out;
    out = -1;
    if (close(closing) != 0) return ErrnoErrorCode(errno, HV_ERROR_CONTEXT("close"));
    if (rename(temporary.data, destination.data) != 0) return ErrnoErrorCode(errno, HV_ERROR_CONTEXT("rename"));
    keep_temporary = true;
    if (unlink(from) != 0) return ErrnoErrorCode(errno, HV_ERROR_CONTEXT("unlink"));
    return {};
}

// An XDG base folder: the variable when it holds an absolute path (relative ones are to be ignored), else
// the default under the home folder.
Outcome<DynamicString> XdgBaseFolder(const char* variable, String default_under_home, Allocator& allocator) {
    String const value = FromNullTerminated(getenv(variable));
    if (value.size && value.data[0] == '/') return DynamicString(value, allocator);
    HV_TRY(auto folder, HomeFolder(allocator));
    Path::JoinAppend(folder, default_under_home);
    return folder;
}

String TrimSpaces(String text) {
    while (text.size && IsWhitespace(text.data[0]))
        text = text.SubSpan(1);
    while (text.size && IsWhitespace(text.Last()))
        --text.size;
    return text;
}

// The value of `name` in user-dirs.dirs, which is shell text written by xdg-user-dirs-update:
// NAME="$HOME/Folder" or NAME="/absolute/folder", with backslash escapes. The last assignment wins, as when
// the shell reads the file. Lines of any other shape are skipped.
Optional<DynamicString> UserDirsValue(String file, String name, String home, Allocator& allocator) {
    Optional<DynamicString> result;
    SplitIterator lines;
    while (lines.more) {
        String line = TrimSpaces(SplitWithIterator(file, '\n', lines));
        if (!line.StartsWith(name)) continue;
        line = TrimSpaces(line.SubSpan(name.size));
        if (!line.StartsWith("="_s)) continue;
        line = TrimSpaces(line.SubSpan(1));
        if (!line.StartsWith("\""_s)) continue;
        line = line.SubSpan(1);

        DynamicString value(allocator);
        if (line.StartsWith("$HOME"_s) && (line.size == 5 || line.data[5] == '/' || line.data[5] == '"')) {
            Append(value, home);
            line = line.SubSpan(5);
        } else if (!line.StartsWith("/"_s)) {
            continue;
        }
        bool closed = false;
        for (u64 i = 0; i < line.size; ++i) {
            char c = line.data[i];
            if (c == '"') {
                closed = true;
                break;
            }
            if (c == '\\' && i + 1 < line.size) c = line.data[++i];
            value.Append(c);
        }
        if (!closed) continue;
        Path::TrimDirectorySeparatorsEnd(value);
        result = std::move(value);
    }
    return result;
}

// Documents and Downloads: the user's choice recorded in user-dirs.dirs, else the usual folder in home.
Outcome<DynamicString> XdgUserFolder(String variable, String default_under_home, Allocator& allocator) {
    ScratchScope scratch;
    HV_TRY(auto home, HomeFolder(scratch.Allocator()));
    HV_TRY(auto dirs_file, XdgBaseFolder("XDG_CONFIG_HOME", ".config"_s, scratch.Allocator()));
    Path::JoinAppend(dirs_file, "user-dirs.dirs"_s);
    auto content = ReadEntireFile(dirs_file.Items(), scratch.Allocator());
    if (content.HasValue()) {
        auto value = UserDirsValue(content.Value().Items(), variable, home.Items(), scratch.Allocator());
        if (value.HasValue()) return DynamicString(value.Value().Items(), allocator);
    }
    DynamicString folder(home.Items(), allocator);
    Path::JoinAppend(folder, default_under_home);
    return folder;
}

} // namespace

Outcome<DynamicString> HomeFolder(Allocator& allocator) {
    String const home = FromNullTerminated(getenv("HOME"));
    if (home.size && home.data[0] == '/') return DynamicString(home, allocator);

    struct passwd entry;
    struct passwd* found = nullptr;
    char buffer[4096];
    int const result = getpwuid_r(getuid(), &entry, buffer, sizeof(buffer), &found);
    if (result != 0) return ErrnoErrorCode(result, HV_ERROR_CONTEXT("getpwuid_r"));
    if (!found || !found->pw_dir || found->pw_dir[0] != '/') return HV_ERROR(DoesNotExist, "getpwuid_r");
    return DynamicString(FromNullTerminated(found->pw_dir), allocator);
}


Outcome<ItemKind> GetItemKind(String path, LinkRule rule) {
    ScratchScope scratch;
    HV_TRY(auto native, PosixPath(path, scratch.Allocator()));
    struct stat info;
    if (rule == LinkRule::Follow) {
        if (stat(native.data, &info) != 0) return ErrnoErrorCode(errno, HV_ERROR_CONTEXT("stat"));
    } else {
        if (lstat(native.data, &info) != 0) return ErrnoErrorCode(errno, HV_ERROR_CONTEXT("lstat"));
    }
    return KindOfMode(info.st_mode);
}

Outcome<ItemIdentity> GetItemIdentity(String path) {
    ScratchScope scratch;
    HV_TRY(auto native, PosixPath(path, scratch.Allocator()));
    struct stat info;
    if (stat(native.data, &info) != 0) return ErrnoErrorCode(errno, HV_ERROR_CONTEXT("stat"));
    return ItemIdentity {(u64)info.st_dev, (u64)info.st_ino};
}

Outcome<DynamicString> ResolvedPath(String path) {
    ScratchScope scratch;
    HV_TRY(auto native, PosixPath(path, scratch.Allocator()));
    char* const resolved = realpath(native.data, nullptr);
    if (!resolved) return ErrnoErrorCode(errno, HV_ERROR_CONTEXT("realpath"));
    HV_DEFER { free(resolved); };
    return DynamicString(FromNullTerminated(resolved), DefaultAllocator());
}

Outcome<void> MakeFolder(String path) {
    ScratchScope scratch;
    HV_TRY(auto native, PosixPath(path, scratch.Allocator()));
    if (mkdir(native.data, 0777) != 0) return ErrnoErrorCode(errno, HV_ERROR_CONTEXT("mkdir"));
    return {};
}

Outcome<void> DeleteFile(String path) {
    ScratchScope scratch;
    HV_TRY(auto native, PosixPath(path, scratch.Allocator()));
    if (unlink(native.data) != 0) return ErrnoErrorCode(errno, HV_ERROR_CONTEXT("unlink"));
    return {};
}

Outcome<void> DeleteEmptyFolder(String path) {
    ScratchScope scratch;
    HV_TRY(auto native, PosixPath(path, scratch.Allocator()));
    if (rmdir(native.data) != 0) return ErrnoErrorCode(errno, HV_ERROR_CONTEXT("rmdir"));
    return {};
}

Outcome<void> MoveFile(String from, String to) {
    ScratchScope scratch;
    HV_TRY(auto native_from, PosixPath(from, scratch.Allocator()));
    HV_TRY(auto native_to, PosixPath(to, scratch.Allocator()));
    if (rename(native_from.data, native_to.data) == 0) return {};
    if (errno != EXDEV) return ErrnoErrorCode(errno, HV_ERROR_CONTEXT("rename"));
    return MoveAcrossFileSystems(native_from.data, to, scratch.Allocator());
}

Outcome<s64> LastModifiedTime(String path) {
    ScratchScope scratch;
    HV_TRY(auto native, PosixPath(path, scratch.Allocator()));
    struct stat info;
    if (stat(native.data, &info) != 0) return ErrnoErrorCode(errno, HV_ERROR_CONTEXT("stat"));
    // tv_sec is already rounded down, also before 1970.
    return (s64)info.st_mtim.tv_sec;
}

// Like Windows' full-path call: relative paths start at the current folder, "." and ".." are resolved by
// text alone, links are not resolved and the path need not exist.
Outcome<DynamicString> FullPathName(String path) {
    ScratchScope scratch;
    HV_TRY(PosixPath(path, scratch.Allocator()));
    DynamicString joined(scratch.Allocator());
    if (!path.StartsWith("/"_s)) {
        joined.Resize(256);
        while (!getcwd(joined.data, joined.size)) {
            if (errno != ERANGE) return ErrnoErrorCode(errno, HV_ERROR_CONTEXT("getcwd"));
            joined.Resize(joined.size * 2);
        }
        joined.size = NullTerminatedSize(joined.data);
        joined.Append('/');
    }
    Append(joined, path);

    DynamicString result(DefaultAllocator());
    result.Reserve(joined.size + 1);
    SplitIterator parts;
    while (parts.more) {
        String const part = SplitWithIterator(joined.Items(), '/', parts);
        if (part.size == 0 || part == "."_s) continue;
        if (part == ".."_s) {
            // Above the root is the root.
            s64 const last = FindLast(result.Items(), '/');
            result.size = last < 0 ? 0 : (u64)last;
            continue;
        }
        result.Append('/');
        Append(result, part);
    }
    if (result.size == 0) result.Append('/');
    return result;
}

Outcome<DynamicString> ExecutablePath() {
    DynamicString result(DefaultAllocator());
    result.Resize(256);
    while (true) {
        ssize_t const length = readlink("/proc/self/exe", result.data, result.size);
        if (length < 0) return ErrnoErrorCode(errno, HV_ERROR_CONTEXT("readlink"));
        // A full buffer may mean a cut-off path.
        if ((u64)length < result.size) {
            result.size = (u64)length;
            return result;
        }
        if (result.size >= 65536) return HV_ERROR(BufferTooSmall, "readlink expects unreasonable path size");
        result.Resize(result.size * 4);
    }
}

Outcome<u64> FreeSpace(String folder) {
    ScratchScope scratch;
    HV_TRY(auto native, PosixPath(folder, scratch.Allocator()));
    struct statvfs info;
    if (statvfs(native.data, &info) != 0) return ErrnoErrorCode(errno, HV_ERROR_CONTEXT("statvfs"));
    // The available blocks, not the free ones: those kept for root are no room for the user's files.
    return (u64)info.f_bavail * (u64)info.f_frsize;
}

Outcome<bool> SameVolume(String a, String b) {
    ScratchScope scratch;
    HV_TRY(auto native_a, PosixPath(a, scratch.Allocator()));
    HV_TRY(auto native_b, PosixPath(b, scratch.Allocator()));
    struct stat info_a, info_b;
    if (stat(native_a.data, &info_a) != 0) return ErrnoErrorCode(errno, HV_ERROR_CONTEXT("stat"));
    if (stat(native_b.data, &info_b) != 0) return ErrnoErrorCode(errno, HV_ERROR_CONTEXT("stat"));
    return info_a.st_dev == info_b.st_dev;
}

Outcome<DynamicString> KnownFolderPath(KnownDirectoryType type) {
    Allocator& allocator = DefaultAllocator();
    Outcome<DynamicString> folder = HV_ERROR(InvalidArguments, "");
    switch (type) {
        case KnownDirectoryType::LocalAppData:
        case KnownDirectoryType::UserData:
        // Installs are per user here, so the shared folder is the user's data folder and needs no root.
        case KnownDirectoryType::Public: folder = XdgBaseFolder("XDG_DATA_HOME", ".local/share"_s, allocator); break;
        case KnownDirectoryType::ProgramData: folder = XdgBaseFolder("XDG_CONFIG_HOME", ".config"_s, allocator); break;
        case KnownDirectoryType::Documents: folder = XdgUserFolder("XDG_DOCUMENTS_DIR"_s, "Documents"_s, allocator); break;
        case KnownDirectoryType::Downloads: folder = XdgUserFolder("XDG_DOWNLOAD_DIR"_s, "Downloads"_s, allocator); break;
    }
    if (folder.HasError()) return folder.Error();
    // Windows creates a known folder that is missing when asked for it; so does this.
    HV_TRY(CreateDirectory(folder.Value().Items()));
    return folder;
}

Outcome<FolderListing*> OpenFolderListing(String path, String wildcard, LinkRule rule) {
    ScratchScope scratch;
    HV_TRY(auto native, PosixPath(path, scratch.Allocator()));
    int const flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (rule == LinkRule::DontFollow ? O_NOFOLLOW : 0);
    int const fd = open(native.data, flags);
    if (fd < 0) return ErrnoErrorCode(errno, HV_ERROR_CONTEXT("open"));
    DIR* stream = fdopendir(fd);
    if (!stream) {
        CloseKeepingErrno(fd);
        return ErrnoErrorCode(errno, HV_ERROR_CONTEXT("fdopendir"));
    }
    auto& allocator = GeneralPurposeAllocator::Instance();
    return allocator.New<FolderListing>(stream, DynamicString(wildcard, allocator));
}

Outcome<FolderListing*> OpenFolderListingAt(FolderListing& parent, String name) {
    ScratchScope scratch;
    auto native = NativeName(name, scratch.Allocator());
    int const fd = openat(dirfd(parent.stream), native.data, O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return ErrnoErrorCode(errno, HV_ERROR_CONTEXT("openat"));
    DIR* stream = fdopendir(fd);
    if (!stream) {
        CloseKeepingErrno(fd);
        return ErrnoErrorCode(errno, HV_ERROR_CONTEXT("fdopendir"));
    }
    auto& allocator = GeneralPurposeAllocator::Instance();
    return allocator.New<FolderListing>(stream, DynamicString("*"_s, allocator));
}

Outcome<bool> ReadFolderItem(FolderListing& listing, FolderItem& item) {
    while (true) {
        errno = 0;
        struct dirent const* found = readdir(listing.stream);
        if (!found) {
            if (errno != 0) return ErrnoErrorCode(errno, HV_ERROR_CONTEXT("readdir"));
            return false;
        }
        String const name = FromNullTerminated(found->d_name);
        if (!MatchWildcard(listing.wildcard.Items(), name)) continue;
        struct stat info;
        if (fstatat(dirfd(listing.stream), found->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
            // Removed since it was listed: it is no longer there to report.
            if (errno == ENOENT) continue;
            return ErrnoErrorCode(errno, HV_ERROR_CONTEXT("fstatat"));
        }
        item = {name, (u64)info.st_size, KindOfMode(info.st_mode)};
        return true;
    }
}

void CloseFolderListing(FolderListing* listing) {
    if (!listing) return;
    closedir(listing->stream);
    GeneralPurposeAllocator::Instance().Delete(listing);
}

Outcome<void> DeleteItemAt(FolderListing& parent, String name, ItemKind kind) {
    ScratchScope scratch;
    auto native = NativeName(name, scratch.Allocator());
    int const flags = kind == ItemKind::Folder ? AT_REMOVEDIR : 0;
    if (unlinkat(dirfd(parent.stream), native.data, flags) != 0) return ErrnoErrorCode(errno, HV_ERROR_CONTEXT("unlinkat"));
    return {};
}

} // namespace HV::platform
