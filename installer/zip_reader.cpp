// libarchive's seekable zip reader over an open file, read in chunks of the caller's.
#include "installer/zip_reader.h"

#include <cerrno>
#include <cstdio>

#include "hv_libs/core/hv_assert.h"
#include "hv_libs/core/hv_error_code.h"
#include "hv_libs/core/hv_format.h"

// Last: on Windows these include <windows.h>, whose macros must not reach the declarations above.
#include <archive.h>
#include <archive_entry.h>

using namespace HV;

namespace {

// The reader's error text becomes ours, so that a failing disk reads in the library's words in the message.
void SetReaderError(archive* reader, ErrorCode error) {
    DynamicString text;
    AppendErrorText(text, error);
    archive_set_error(reader, EIO, "%.*s", (int)text.size, text.data);
}

ZipEntryType EntryType(archive_entry* entry) {
    // A link could point anywhere, and a later entry written through it would land there; a hard link names
    // another entry whatever type it claims.
    if (archive_entry_hardlink(entry) || archive_entry_symlink(entry)) return ZipEntryType::Link;
    switch (archive_entry_filetype(entry)) {
        case AE_IFREG: return ZipEntryType::File;
        case AE_IFDIR: return ZipEntryType::Folder;
        case AE_IFLNK: return ZipEntryType::Link;
        default: return ZipEntryType::Other;
    }
}

} // namespace

struct ZipReaderCallbacks {
    static la_ssize_t ReadChunk(archive* reader, void* data, const void** chunk) {
        auto& source = *(ZipReader::Source*)data;
        std::FILE* stream = source.file.Stream();
        u64 const read = std::fread(source.chunk.data, 1, source.chunk.size, stream);
        if (std::ferror(stream)) {
            SetReaderError(reader, ErrnoErrorCode(errno, HV_ERROR_CONTEXT("fread")));
            return ARCHIVE_FATAL;
        }
        *chunk = source.chunk.data;
        return (la_ssize_t)read;
    }

    // The seekable zip reader starts from the central directory at the file's end and jumps to each entry's
    // local header; without this it could not read the archive at all.
    static la_int64_t SeekTo(archive* reader, void* data, la_int64_t offset, int whence) {
        auto& source = *(ZipReader::Source*)data;
        auto sought = platform::SeekFileStream(source.file.Stream(), offset, whence);
        if (sought.HasError()) {
            SetReaderError(reader, sought.Error());
            return ARCHIVE_FATAL;
        }
        auto position = platform::TellFileStream(source.file.Stream());
        if (position.HasError()) {
            SetReaderError(reader, position.Error());
            return ARCHIVE_FATAL;
        }
        return (la_int64_t)position.Value();
    }
};

ZipReader::ZipReader(File& file, Span<u8> read_chunk) : m_source {file, read_chunk} {
    archive* reader = archive_read_new();
    HV_ASSERT(reader, "no memory for the archive reader");
    m_archive = reader;
    archive_read_support_format_zip_seekable(reader);
    archive_read_set_callback_data(reader, &m_source);
    archive_read_set_read_callback(reader, ZipReaderCallbacks::ReadChunk);
    archive_read_set_seek_callback(reader, ZipReaderCallbacks::SeekTo);
}

ZipReader::~ZipReader() { archive_read_free((archive*)m_archive); }

bool ZipReader::Open() { return archive_read_open1((archive*)m_archive) == ARCHIVE_OK; }

ZipStep ZipReader::Next(ZipEntryType& type, DynamicString& name, bool& name_readable) {
    archive_entry* entry = nullptr;
    int const header = archive_read_next_header((archive*)m_archive, &entry);
    if (header == ARCHIVE_EOF) return ZipStep::End;
    // A warning leaves a usable entry; a name it could not convert shows in `name_readable`.
    if (header < ARCHIVE_WARN) return ZipStep::Failed;
    type = EntryType(entry);
    name.Clear();
    name_readable = AppendEntryName(entry, name);
    if (!name_readable) name.Clear();
    return ZipStep::Entry;
}

bool ZipReader::AddUpEntrySizes(u64& total) {
    while (true) {
        archive_entry* entry = nullptr;
        int const header = archive_read_next_header((archive*)m_archive, &entry);
        if (header == ARCHIVE_EOF) return true;
        if (header < ARCHIVE_WARN) return false;
        // The seekable reader takes the sizes from the central directory and moves from header to header by
        // seeking, so no entry's data is read, let alone inflated.
        if (!archive_entry_size_is_set(entry) || archive_entry_size(entry) <= 0) continue;
        u64 const size = (u64)archive_entry_size(entry);
        total = size > ~total ? ~u64(0) : total + size;
    }
}

s64 ZipReader::ReadData(Span<u8> buffer) {
    la_ssize_t const read = archive_read_data((archive*)m_archive, buffer.data, buffer.size);
    return read < 0 ? -1 : (s64)read;
}

String ZipReader::ErrorText() const {
    char const* text = archive_error_string((archive*)m_archive);
    return text ? FromNullTerminated(text) : "unknown error"_s;
}
