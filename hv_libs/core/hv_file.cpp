// Files opened by a UTF-8 path: the stream rules shared by every platform.
#include "hv_libs/core/hv_file.h"

#include <cerrno>

#include "hv_libs/core/hv_scope_guard.h"

namespace HV {

File& File::operator=(File&& other) noexcept {
    if (this != &other) {
        Close();
        m_stream = other.m_stream;
        other.m_stream = nullptr;
    }
    return *this;
}

void File::Close() {
    if (m_stream) std::fclose(m_stream);
    m_stream = nullptr;
}

Outcome<u64> File::Write(Span<const char> data) {
    std::clearerr(m_stream);
    u64 written = 0;
    if (data.size) {
        written = std::fwrite(data.data, 1, data.size, m_stream);
        if (std::ferror(m_stream)) return ErrnoErrorCode(errno, HV_ERROR_CONTEXT("fwrite"));
    }
    // A buffered write only fails when the buffer reaches the disk. Flushing here makes a full disk an
    // error of this call instead of a silent loss when the file is closed.
    if (std::fflush(m_stream) != 0) return ErrnoErrorCode(errno, HV_ERROR_CONTEXT("fflush"));
    return written;
}

Outcome<u64> File::FileSize() {
    HV_TRY(platform::SeekFileStream(m_stream, 0, SEEK_END));
    auto size = platform::TellFileStream(m_stream);
    // The rewind happens whatever the size query gave, and its own failure is the one reported.
    HV_TRY(platform::SeekFileStream(m_stream, 0, SEEK_SET));
    return size;
}

Outcome<DynamicArray<char>> File::ReadFromStart(u64 size, Allocator& allocator) {
    HV_TRY(platform::SeekFileStream(m_stream, 0, SEEK_SET));
    DynamicArray<char> result(allocator);
    if (size == 0) return result;
    result.Reserve(size);
    u64 const read = std::fread(result.data, 1, size, m_stream);
    // A read that stops short before the end failed, even where the runtime leaves the error indicator clear
    // (wine's, reading a stream opened only for writing).
    if (std::ferror(m_stream) || (read < size && !std::feof(m_stream))) {
        // The stream stays usable for the caller.
        std::clearerr(m_stream);
        return HV_ERROR(FailedReadingFile, "");
    }
    result.size = read;
    return result;
}

Outcome<File> OpenFile(String path, String mode) {
    HV_TRY(std::FILE * stream, platform::OpenFileStream(path, mode));
    return File(stream);
}

Outcome<DynamicArray<char>> ReadEntireFile(String path, Allocator& allocator) {
    HV_TRY(auto file, OpenFile(path, "rb"_s));
    HV_TRY(u64 size, file.FileSize());
    return file.ReadFromStart(size, allocator);
}

} // namespace HV
