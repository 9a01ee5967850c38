// The operating-system side of files on POSIX: opening streams and 64-bit positions.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>

#include "hv_libs/core/hv_allocators.h"
#include "hv_libs/core/hv_file.h"
#include "hv_libs/core/hv_posix_path.h"
#include "hv_libs/core/hv_string.h"

namespace HV::platform {

Outcome<std::FILE*> OpenFileStream(String path, String mode) {
    ScratchScope scratch;
    HV_TRY(auto path_text, PosixPath(path, scratch.Allocator()));
    HV_TRY(auto mode_text, PosixPath(mode, scratch.Allocator()));

    std::FILE* stream = std::fopen(path_text.NullTerminated(), mode_text.NullTerminated());
    if (!stream) return ErrnoErrorCode(errno, HV_ERROR_CONTEXT("fopen"));

    // Linux opens a folder for reading, and its reported size can be absurd; Windows refuses folders in
    // every mode, as Linux does for writing.
    struct stat info;
    if (fstat(fileno(stream), &info) == 0 && S_ISDIR(info.st_mode)) {
        std::fclose(stream);
        return ErrnoErrorCode(EISDIR, HV_ERROR_CONTEXT("fopen"));
    }
    // Files are written and read in whole chunks and every write is flushed at once, so a stream buffer
    // would only split each write into two system calls.
    std::setvbuf(stream, nullptr, _IONBF, 0);
    return stream;
}

Outcome<void> SeekFileStream(std::FILE* stream, s64 offset, int origin) {
    if (fseeko(stream, (off_t)offset, origin) != 0) return ErrnoErrorCode(errno, HV_ERROR_CONTEXT("fseeko"));
    return {};
}

Outcome<u64> TellFileStream(std::FILE* stream) {
    off_t const position = ftello(stream);
    if (position < 0) return ErrnoErrorCode(errno, HV_ERROR_CONTEXT("ftello"));
    return (u64)position;
}

} // namespace HV::platform
