// Files opened by a UTF-8 path: writing bytes, asking the size and reading the whole content.
#pragma once

#include <cstdio>

#include "hv_libs/core/hv_allocators.h"
#include "hv_libs/core/hv_base.h"
#include "hv_libs/core/hv_dynamic_array.h"
#include "hv_libs/core/hv_outcome.h"
#include "hv_libs/core/hv_span.h"

namespace HV {

// ---------------------------------------------------------------------------------------------------------
// Implemented once

// Owns one open runtime stream and closes it when destroyed. Position and error state are the stream's.
class File {
  public:
    File() = default;
    explicit File(std::FILE* stream) : m_stream(stream) {}
    File(File&& other) noexcept : m_stream(other.m_stream) { other.m_stream = nullptr; }
    File& operator=(File&& other) noexcept;
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    ~File() { Close(); }

    bool IsOpen() const { return m_stream != nullptr; }
    std::FILE* Stream() const { return m_stream; }

    // Writes every byte at the current position and hands them to the operating system before returning,
    // so that a full disk is reported here rather than lost when the file is closed. The value is the
    // number of bytes written.
    Outcome<u64> Write(Span<const char> data);
    // The length in bytes; afterwards the position is the start of the file.
    Outcome<u64> FileSize();
    // Up to `size` bytes from the start of the file; the array's length is the number of bytes read.
    Outcome<DynamicArray<char>> ReadFromStart(u64 size, Allocator& allocator);

  private:
    void Close();

    std::FILE* m_stream = nullptr;
};

// `mode` is the runtime's mode text ("rb", "wb", "wt", ...), passed through unchanged.
Outcome<File> OpenFile(String path, String mode);

// Opens `path` for reading and reads all of it into an array bound to `allocator`.
Outcome<DynamicArray<char>> ReadEntireFile(String path, Allocator& allocator);

} // namespace HV

// ---------------------------------------------------------------------------------------------------------
// Implemented per platform (hv_file_posix.cpp, hv_file_windows.cpp)

namespace HV::platform {
// Opens a stream; paths and modes that are not valid UTF-8 fail with TextEncodingInvalid before any call.
// Folders are refused on every platform, also for reading.
Outcome<std::FILE*> OpenFileStream(String path, String mode);
// `origin` is SEEK_SET, SEEK_CUR or SEEK_END; offsets are 64-bit.
Outcome<void> SeekFileStream(std::FILE* stream, s64 offset, int origin);
Outcome<u64> TellFileStream(std::FILE* stream);
} // namespace HV::platform
