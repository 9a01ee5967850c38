// A zip archive read entry by entry through libarchive's seekable zip reader, behind names of our own. On Windows
// libarchive's headers include <windows.h>, whose A/W macros rename every HV function that shares a name with a
// Win32 call (CreateDirectory, DeleteFile, MoveFile…); so they are included by this unit alone, which calls none
// of those, and the units that write the entries out see neither.
#pragma once

#include "hv_libs/core/hv_base.h"
#include "hv_libs/core/hv_dynamic_array.h"
#include "hv_libs/core/hv_file.h"

// ---------------------------------------------------------------------------------------------------------
// Implemented per platform (zip_reader_posix.cpp, zip_reader_windows.cpp)

struct archive_entry;

// Appends the entry's name as UTF-8 to `out`; false when libarchive cannot give it. On POSIX that is
// libarchive's UTF-8 form, read while a Utf8EntryNamesScope lives. On Windows libarchive keeps names as UTF-16,
// and its UTF-8 form passes through the ANSI code page, losing what that code page cannot hold (a Japanese
// name on a Western system), so the UTF-16 form is converted instead.
bool AppendEntryName(archive_entry* entry, HV::DynamicString& out);

// libarchive turns an entry's name into the charset of the calling thread's locale, and a name it cannot
// turn into that charset is lost (under the "C" locale every non-ASCII name is). While one of these lives,
// the calling thread's names are UTF-8, as every path of this program is; other threads are not affected.
// Where libarchive keeps names as UTF-16 (Windows) there is nothing to do.
class Utf8EntryNamesScope {
  public:
    Utf8EntryNamesScope();
    ~Utf8EntryNamesScope();
    Utf8EntryNamesScope(const Utf8EntryNamesScope&) = delete;
    Utf8EntryNamesScope& operator=(const Utf8EntryNamesScope&) = delete;

  private:
    void* m_previous = nullptr;
    void* m_utf8 = nullptr;
};

// ---------------------------------------------------------------------------------------------------------
// Implemented once (zip_reader.cpp)

enum class ZipEntryType : HV::u8 { File, Folder, Link, Other };

enum class ZipStep : HV::u8 {
    // The next entry is current: its type and name are set, and its data can be read.
    Entry,
    // There are no more entries.
    End,
    // The archive cannot be read further; ErrorText says why.
    Failed,
};

class ZipReader {
  public:
    // Reads `file`, open for reading, through `read_chunk`; both outlive the reader.
    ZipReader(HV::File& file, HV::Span<HV::u8> read_chunk);
    ~ZipReader();
    ZipReader(const ZipReader&) = delete;
    ZipReader& operator=(const ZipReader&) = delete;

    // False when the file is not an archive the reader recognises; ErrorText says why.
    bool Open();

    // Moves to the next entry, whose name replaces `name` as UTF-8 text; `name_readable` is false (and `name`
    // empty) when the name cannot be given as such.
    ZipStep Next(ZipEntryType& type, HV::DynamicString& name, bool& name_readable);

    // Goes through the remaining entries without reading their data, adding the unpacked size that the archive's
    // directory gives each to `total` (which stops at the largest count rather than wrap). False when the
    // archive cannot be read that far; ErrorText says why.
    bool AddUpEntrySizes(HV::u64& total);

    // Reads the current entry's next bytes into `buffer`: their count, 0 at the entry's end, -1 when the data
    // cannot be read (a CRC mismatch, a failing disk); ErrorText says why.
    HV::s64 ReadData(HV::Span<HV::u8> buffer);

    // libarchive's words for the last failure.
    HV::String ErrorText() const;

  private:
    friend struct ZipReaderCallbacks;

    // The reader's source: the open file and the chunk it is read in.
    struct Source {
        HV::File& file;
        HV::Span<HV::u8> chunk;
    };

    Source m_source;
    Utf8EntryNamesScope m_utf8_names;
    void* m_archive = nullptr;
};

