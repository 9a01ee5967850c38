// Unpacking a downloaded zip archive: each entry of the zip reader streamed to its own file in fixed-size chunks.
#include "installer/archive_extraction.h"

#include "hv_libs/core/hv_allocators.h"
#include "hv_libs/core/hv_file.h"
#include "hv_libs/core/hv_filesystem.h"
#include "hv_libs/core/hv_format.h"
#include "hv_libs/core/hv_path.h"
#include "hv_libs/core/hv_scope_guard.h"
#include "installer/display_texts.h"
#include "installer/zip_reader.h"

using namespace HV;

bool IsZipUrl(String url) {
    s64 const query = Find(url, '?');
    String const address = query >= 0 ? url.SubSpan(0, (u64)query) : url;
    s64 const slash = FindLast(address, '/');
    String const name = slash >= 0 ? address.SubSpan((u64)slash + 1) : address;
    s64 const dot = Find(name, '.');
    return dot >= 0 && name.SubSpan((u64)dot) == ".zip"_s;
}

namespace {

// A component made only of dots and spaces with two dots or more: "..", and also ".. " and "...", which
// Windows reads as ".." because it drops a component's trailing dots and spaces.
bool IsParentComponent(String component) {
    u64 dots = 0;
    for (char c : component) {
        if (c == '.')
            ++dots;
        else if (c != ' ')
            return false;
    }
    return dots >= 2;
}

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

bool StartsWithDriveLetter(String name) {
    return name.size >= 2 && name[1] == ':' && ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z'));
}

// Why the entry's name would place it outside the unpack folder, or an empty text when it stays inside. A
// backslash separates folders here on every platform: an archive made on Windows may use it, and Windows
// would follow it.
String EntryNameFault(String name) {
    if (name.size == 0) return "it has no name"_s;
    if (IsSeparator(name[0])) return "its name is an absolute path"_s;
    if (StartsWithDriveLetter(name)) return "its name starts with a drive letter"_s;
    u64 start = 0;
    for (u64 i = 0; i <= name.size; ++i) {
        if (i < name.size && !IsSeparator(name[i])) continue;
        if (IsParentComponent(name.SubSpan(start, i - start))) return "its name leads out of its folder with \"..\""_s;
        start = i + 1;
    }
    return {};
}

// Why the installer does not write this entry, or an empty text when it does.
String EntryFault(ZipEntryType type, String name) {
    // A link could point anywhere, and a later entry written through it would land there.
    if (type == ZipEntryType::Link) return "it is a link, which the installer does not create"_s;
    if (type == ZipEntryType::Other) return "it is neither a file nor a folder"_s;
    return EntryNameFault(name);
}

// One unpacking: the reader, the component it is for, where its message goes and who may stop it.
struct Extraction {
    ZipReader& reader;
    Component& component;
    DynamicString& failure_message;
    Span<u8> write_chunk;
    const std::atomic<bool>* cancel;
};

// Looked at before every entry and every chunk: a large entry of a sample library takes seconds to write.
bool CancelRequested(const Extraction& x) { return x.cancel && x.cancel->load(std::memory_order_relaxed); }

bool FailWithArchiveError(Extraction& x, String what, u32 index, String text) {
    AssignFormat(x.failure_message, "There is an error with the zip file for {}. The installer {}, index {}: {}"_s,
                 ComponentName(x.component), what, index, text);
    return false;
}

bool CreateFolder(Extraction& x, String folder) {
    auto created = CreateDirectory(folder);
    if (!created.HasError()) return true;
    AssignFormat(x.failure_message, "Failed to create folder \"{}\": {}"_s, Path::Displayed(folder), created.Error());
    return false;
}

bool FailToWrite(Extraction& x, String path, ErrorCode error) {
    AssignFormat(x.failure_message, "Failed to write file \"{}\": {}"_s, Path::Displayed(path), error);
    return false;
}

// Streams the current entry's data into `path` one chunk at a time; an empty entry gives an empty file. False on a
// failure, with its message, and on a cancel, without one.
bool WriteEntryData(Extraction& x, u32 index, String path) {
    auto opened = OpenFile(path, "wb"_s);
    if (opened.HasError()) return FailToWrite(x, path, opened.Error());
    File file = std::move(opened.Value());
    while (true) {
        if (CancelRequested(x)) return false;
        s64 const read = x.reader.ReadData(x.write_chunk);
        if (read < 0) return FailWithArchiveError(x, "failed to extract file data"_s, index, x.reader.ErrorText());
        if (read == 0) return true;
        auto written = file.Write({(const char*)x.write_chunk.data, (u64)read});
        if (written.HasError()) return FailToWrite(x, path, written.Error());
    }
}

bool ExtractEntry(Extraction& x, u32 index, ZipEntryType type, String name) {
    String const fault = EntryFault(type, name);
    if (fault.size) {
        DynamicString const reason = Format("the entry \"{}\" is refused: {}"_s, name, fault);
        return FailWithArchiveError(x, "failed to extract file information"_s, index, reason);
    }

    Allocator& scratch = ScratchAllocator();
    DynamicString relative(name, scratch);
    for (char& c : relative)
        if (c == '\\') c = '/';
    DynamicString path(x.component.install_source.Items(), scratch);
    Path::JoinAppend(path, relative);

    if (type == ZipEntryType::Folder) return CreateFolder(x, Path::TrimDirectorySeparatorsEnd(String(path)));
    if (!CreateFolder(x, Path::Directory(path))) return false;
    return WriteEntryData(x, index, path);
}

} // namespace

String UnpackFolder(String download_path) {
    String const extension = Path::Extension(Path::Filename(download_path));
    return download_path.SubSpan(0, download_path.size - extension.size);
}

Optional<u64> ArchiveUnpackedSize(String path) {
    auto opened = OpenFile(path, "rb"_s);
    if (opened.HasError()) return k_nullopt;
    File file = std::move(opened.Value());
    // Only the directory and the entries' headers are read, one chunk after each seek: a small chunk keeps an
    // archive of many entries quick to measure.
    constexpr u64 k_chunk_size = 16 * 1024;
    ScratchScope scratch;
    ZipReader reader(file, scratch.Allocator().Allocate(k_chunk_size, 16));
    u64 total = 0;
    if (!reader.Open() || !reader.AddUpEntrySizes(total)) return k_nullopt;
    return total;
}

bool ExtractArchive(Component& component, DynamicString& failure_message, const std::atomic<bool>* cancel) {
    // 256 KiB: libarchive inflates into a buffer of this size, so each read takes a whole inflated block; a
    // chunk costs one system call to read and one to write, which is negligible at this size, and both chunks
    // together stay far below what an unpacking may add to the process (16 MiB). They are whole pages of their
    // own, returned to the system at the end.
    Allocator& allocator = PageAllocator::Instance();
    Span<u8> const chunks = allocator.Allocate(2 * k_archive_chunk_size, 4096);
    HV_DEFER { allocator.Free(chunks); };

    auto opened = OpenFile(component.download_path, "rb"_s);
    if (opened.HasError()) {
        AssignFormat(failure_message, "Failed to read the zip file \"{}\": {}"_s,
                     Path::Displayed(component.download_path.Items()), opened.Error());
        return false;
    }
    File archive_file = std::move(opened.Value());

    ZipReader reader(archive_file, chunks.SubSpan(0, k_archive_chunk_size));
    auto fail_to_start = [&] {
        AssignFormat(failure_message,
                     "There is an error with the zip file for {}. The installer could not start decompressing the "
                     "file: {}"_s,
                     ComponentName(component), reader.ErrorText());
        return false;
    };
    if (!reader.Open()) return fail_to_start();

    Assign(component.install_source, UnpackFolder(component.download_path));
    Extraction x {reader, component, failure_message, chunks.SubSpan(k_archive_chunk_size), cancel};
    for (u32 index = 0;; ++index) {
        if (CancelRequested(x)) return false;
        ScratchScope const entry_scope;
        ZipEntryType type {};
        DynamicString name(ScratchAllocator());
        bool name_readable = false;
        ZipStep const step = reader.Next(type, name, name_readable);
        if (step == ZipStep::End) return true;
        if (step == ZipStep::Failed) {
            // The seekable reader finds the archive's end record when it opens but reads the central directory
            // only when asked for the first entry: an archive whose directory is damaged fails here.
            if (index == 0) return fail_to_start();
            return FailWithArchiveError(x, "failed to extract file information"_s, index, reader.ErrorText());
        }
        if (!name_readable)
            return FailWithArchiveError(x, "failed to extract file information"_s, index,
                                        "the entry's name cannot be read as UTF-8 text"_s);
        if (!ExtractEntry(x, index, type, name)) return false;
    }
}
