// The operating-system side of files on Windows: runtime streams opened by UTF-16 paths, 64-bit positions.
#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <sys/stat.h>
#include <windows.h>

#include <cerrno>
#include <cstdio>

#include "hv_libs/core/hv_allocators.h"
#include "hv_libs/core/hv_file.h"
#include "hv_libs/core/hv_string.h"
#include "hv_libs/core/hv_windows_path.h"

namespace HV::platform {

namespace {

bool IsFolder(const WideChar* path) {
    DWORD const attributes = GetFileAttributesW((const wchar_t*)path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// The runtime this program links (msvcrt) does not know the exclusive-create mode letter "x" that newer
// runtimes and C11 have. Such a mode is opened as a new file by the low-level call, which refuses an existing
// one with EEXIST, and the stream is made on top of it with the rest of the mode.
Outcome<std::FILE*> OpenNewFileStream(const WideChar* path, String mode, Allocator& scratch) {
    int flags = _O_CREAT | _O_EXCL | _O_TRUNC | _O_NOINHERIT;
    flags |= Contains(mode, '+') ? _O_RDWR : _O_WRONLY;
    if (Contains(mode, 'b')) flags |= _O_BINARY;
    if (Contains(mode, 't')) flags |= _O_TEXT;
    DynamicString rest(scratch);
    for (char const c : mode)
        if (c != 'x') rest.Append(c);
    HV_TRY(auto wide_mode, WideText(rest.Items(), scratch));

    int fd = -1;
    errno_t const opened = _wsopen_s(&fd, (const wchar_t*)path, flags, _SH_DENYWR, _S_IREAD | _S_IWRITE);
    if (opened != 0) return ErrnoErrorCode(opened, HV_ERROR_CONTEXT("_wsopen_s"));
    std::FILE* stream = _wfdopen(fd, (const wchar_t*)wide_mode.data);
    if (!stream) {
        int const error = errno;
        _close(fd);
        return ErrnoErrorCode(error, HV_ERROR_CONTEXT("_wfdopen"));
    }
    return stream;
}

} // namespace

Outcome<std::FILE*> OpenFileStream(String path, String mode) {
    ScratchScope scratch;
    // The long-path form, so that files deep in a library's folders open like any other.
    HV_TRY(auto wide_path, WindowsPath(path, scratch.Allocator()));
    HV_TRY(auto wide_mode, WideText(mode, scratch.Allocator()));

    std::FILE* stream = nullptr;
    if (Contains(mode, 'x')) {
        HV_TRY(stream, OpenNewFileStream(wide_path.data, mode, scratch.Allocator()));
    } else {
        errno_t const opened = _wfopen_s(&stream, (const wchar_t*)wide_path.data, (const wchar_t*)wide_mode.data);
        if (opened != 0) {
            // Windows refuses a folder as a denied access; POSIX says what it is, and so does this.
            if (opened == EACCES && IsFolder(wide_path.data)) return ErrnoErrorCode(EISDIR, HV_ERROR_CONTEXT("_wfopen_s"));
            return ErrnoErrorCode(opened, HV_ERROR_CONTEXT("_wfopen_s"));
        }
    }
    // Files are written and read in whole chunks and every write is flushed at once, so a stream buffer
    // would only split each write into two system calls.
    std::setvbuf(stream, nullptr, _IONBF, 0);
    return stream;
}

Outcome<void> SeekFileStream(std::FILE* stream, s64 offset, int origin) {
    if (_fseeki64(stream, offset, origin) != 0) return ErrnoErrorCode(errno, HV_ERROR_CONTEXT("_fseeki64"));
    return {};
}

Outcome<u64> TellFileStream(std::FILE* stream) {
    s64 const position = _ftelli64(stream);
    if (position < 0) return ErrnoErrorCode(errno, HV_ERROR_CONTEXT("_ftelli64"));
    return (u64)position;
}

} // namespace HV::platform
