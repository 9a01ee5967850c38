// The run folders in Downloads: what in them is ours, adopting the ones earlier processes left, deleting ours only.
#include "installer/run_folders.h"

#include <utility>

#include "hv_libs/core/hv_file.h"
#include "hv_libs/core/hv_filesystem.h"
#include "hv_libs/core/hv_format.h"
#include "hv_libs/core/hv_logger.h"
#include "hv_libs/core/hv_path.h"
#include "hv_libs/core/hv_process_identity.h"
#include "hv_libs/core/hv_downloader.h"
#include "installer/archive_extraction.h"
#include "installer/installer.h"

using namespace HV;

namespace {

// Returned folders, their texts and DeleteOurItems's answer come from here, since they outlive the
// scratch scopes.
Allocator& LongLived() { return GeneralPurposeAllocator::Instance(); }

struct Item {
    DynamicString path;
    FileType type;
};

// The folder's own items, read whole before anything in it changes. Empty when it cannot be listed.
DynamicArray<Item> ListFolder(String folder, Allocator& allocator) {
    // A folder that cannot be listed yields no items. Its callers then find nothing in it, foreign
    // or ours.
    DynamicArray<Item> items(allocator);
    auto listing = CreateDirectoryIterator(folder, "*"_s);
    if (listing.HasError()) return items;
    for (; !listing.Value().HasEnded(); (void)listing.Value().Next()) {
        auto const& entry = listing.Value().Entry();
        items.Append(Item {DynamicString(entry.path.Items(), allocator), entry.type});
    }
    return items;
}

// A component folder's name: the component's index in the list.
bool IsEmptyFolder(String path) {
    ScratchScope scratch;
    auto listing = CreateDirectoryIterator(path, "*"_s);
    return !listing.HasError() && listing.Value().HasEnded();
}

// Whether the item `name` of the component folder `index` is ours: a part-way download, a download the run's
// files name there, the unpack folder of such an archive, or a folder with nothing in it.
bool IsOurComponentItem(String index, const Item& item, Span<const RunFile> files) {
    // The item is matched by "<index>/<name>". Example: "Strings.zip" in folder "2" gives
    // "2/Strings.zip", which is compared with each RunFile's destination.
    ScratchScope scratch;
    String const name = Path::Filename(item.path.Items());
    DynamicString relative(index, scratch.Allocator());
    Path::JoinAppend(relative, name);
    if (item.type == FileType::File) {
        // The name must be longer than the suffix, so a file named only by the suffix is not
        // counted.
        if (name.size > k_download_temporary_suffix.size && name.EndsWith(k_download_temporary_suffix)) return true;
        for (auto const& file : files)
            if (String(file.destination) == String(relative)) return true;
        return false;
    }
    // A folder is ours when it is an archive's unpack folder or is empty. Anything else inside a
    // component folder is not ours.
    for (auto const& file : files)
        if (file.archive && UnpackFolder(file.destination.Items()) == relative.Items()) return true;
    return IsEmptyFolder(item.path.Items());
}

// The first item in `folder` that is not ours, relative to it; empty when everything is ours.
DynamicString FirstForeignItem(String folder, Span<const RunFile> files, Allocator& allocator) {
    ScratchScope scratch;
    // The result is the first item in listing order. At the top level, journal files are skipped,
    // and anything but a folder with a component folder's name is foreign as a whole.
    for (auto const& item : ListFolder(folder, scratch.Allocator())) {
        String const name = Path::Filename(item.path.Items());
        if (item.type == FileType::File && IsJournalFileName(name)) continue;
        if (item.type != FileType::Directory || !IsComponentFolderName(name)) return DynamicString(name, allocator);
        for (auto const& inner : ListFolder(item.path.Items(), scratch.Allocator())) {
            if (IsOurComponentItem(name, inner, files)) continue;
            DynamicString relative(name, allocator);
            Path::JoinAppend(relative, Path::Filename(inner.path.Items()));
            return relative;
        }
    }
    return DynamicString(allocator);
}

// Full paths are compared as exact texts.
bool IsKept(String path, Span<const String> keep) {
    for (auto const& kept : keep)
        if (kept == path) return true;
    return false;
}

// Each text is assigned into the copy's own string, so the adopted record does not share the
// journal's strings.
JournaledDownload CopyOf(const JournaledDownload& download) {
    JournaledDownload copy;
    Assign(copy.file_name, download.file_name.Items());
    copy.kind = download.kind;
    copy.version = download.version;
    copy.size = download.size;
    Assign(copy.url, download.url.Items());
    Assign(copy.validator, download.validator.Items());
    Assign(copy.sha256, download.sha256.Items());
    Assign(copy.destination, download.destination.Items());
    copy.state = download.state;
    copy.finished_bytes = download.finished_bytes;
    return copy;
}

// The downloads of the journal of `folder` that are on the disk as the journal says they stand.
void AdoptDownloads(EarlierRunFolder& folder) {
    // A part-way download is looked for under its temporary name. Example: "2/Strings.zip" becomes
    // "<folder>/2/Strings.zip.download". A download whose file cannot be measured is not adopted.
    for (auto const& journaled : folder.journal->downloads) {
        AdoptedDownload adopted;
        Assign(adopted.path, folder.path.Items());
        Path::JoinAppend(adopted.path, journaled.destination.Items());
        if (journaled.state == JournaledState::PartWay) Append(adopted.path, k_download_temporary_suffix);
        Optional<u64> const size = SizeOfFile(adopted.path.Items());
        if (!size) continue;
        // For a part-way download this is what has arrived so far.
        adopted.bytes = *size;
        adopted.journaled = CopyOf(journaled);
        folder.downloads.Append(std::move(adopted));
    }
}

void LogFolder(String path, String what) {
    Log(Format("Download folder of an earlier run {}: {}"_s, path, what).Items(), LogLevel::Info);
}

} // namespace

// The file is opened for reading only to measure it. Any failure gives none.
Optional<u64> SizeOfFile(String path) {
    auto opened = OpenFile(path, "rb"_s);
    if (opened.HasError()) return k_nullopt;
    auto const size = opened.Value().FileSize();
    if (size.HasError()) return k_nullopt;
    return size.Value();
}

// Example: the base name alone is accepted. "<base> (12)" gives rest " (12)", and SubSpan(2, 2)
// gives "12". "<base> ()" is too short, and "<base> (02)" and "<base> (0)" fail on the leading
// zero.
bool IsRunFolderName(String name) {
    if (!name.StartsWith(k_downloads_run_folder_name)) return false;
    String const rest = name.SubSpan(k_downloads_run_folder_name.size);
    if (rest.size == 0) return true;
    if (rest.size < 4 || !rest.StartsWith(" ("_s) || !rest.EndsWith(")"_s)) return false;
    String const number = rest.SubSpan(2, rest.size - 3);
    return IsComponentFolderName(number) && number[0] != '0';
}

DynamicArray<EarlierRunFolder> FindEarlierRunFolders(String downloads, String own_folder) {
    DynamicArray<EarlierRunFolder> found(LongLived());
    ScratchScope scratch;
    for (auto const& item : ListFolder(downloads, scratch.Allocator())) {
        String const path = item.path.Items();
        if (item.type != FileType::Directory || !IsRunFolderName(Path::Filename(path))) continue;
        // Only an exact text match excludes this process's own folder.
        if (own_folder.size && path == own_folder) continue;
        EarlierRunFolder folder;
        Assign(folder.path, path);
        folder.journal = ReadJournal(path);
        if (folder.journal) {
            u64 const owner = folder.journal->owner.id;
            // A folder whose owner still runs is logged and not returned, so this run never
            // touches it.
            if (ProcessIsRunning(folder.journal->owner)) {
                LogFolder(path, Format("in use by the installer that runs as process {}; left alone"_s, owner).Items());
                continue;
            }
            AdoptDownloads(folder);
            // The byte total serves the log line only.
            u64 bytes = 0;
            for (auto const& adopted : folder.downloads)
                bytes += adopted.bytes;
            LogFolder(path, Format("its installer (process {}) no longer runs; adopted with {} of its {} downloads, "
                                   "{} bytes, which this run continues when it installs the same components again"_s,
                                   owner, folder.downloads.size, folder.journal->downloads.size, bytes)
                                .Items());
        } else {
            // Without a journal no destination can match. Only temporaries, empty folders, journal
            // files and empty component folders count as ours, so even a finished download or a
            // non-empty unpack folder keeps the folder.
            DynamicString const foreign = FirstForeignItem(path, {}, scratch.Allocator());
            if (foreign.size) {
                LogFolder(path, Format("no readable journal, and it holds \"{}\", which the installer did not make; "
                                       "left alone"_s,
                                       foreign)
                                    .Items());
                continue;
            }
            LogFolder(path, "no readable journal, and only the installer's downloads; deleted when this run ends"_s);
        }
        // A folder without a journal is returned with no downloads; the log above says it is
        // deleted when the run ends.
        found.Append(std::move(folder));
    }
    return found;
}

bool IsDownloadOf(const JournaledDownload& download, const Component& component) {
    // Versions match when both are absent, or both are present and equal.
    bool const versions = download.version.HasValue() == component.version.HasValue() &&
                          (!download.version || *download.version == *component.version);
    return String(download.file_name) == String(component.file_name) && download.kind == component.kind && versions &&
           download.size == component.file_size && String(download.sha256) == String(component.sha256);
}

DynamicArray<RunFile> JournaledRunFiles(const DownloadJournal& journal, Allocator& allocator) {
    DynamicArray<RunFile> files(allocator);
    for (auto const& download : journal.downloads)
        files.Append(RunFile {DynamicString(download.destination.Items(), allocator), IsZipUrl(download.url.Items())});
    return files;
}

bool HoldsOnlyOurItems(String folder, Span<const RunFile> files) {
    ScratchScope scratch;
    // The foreign name is built in scratch memory only to test its size.
    return FirstForeignItem(folder, files, scratch.Allocator()).size == 0;
}

DynamicString DeleteOurItems(String folder, Span<const RunFile> files, Span<const String> keep) {
    ScratchScope scratch;
    DynamicString foreign(LongLived());
    bool kept_any = false;
    // Journal files are set aside and deleted after everything else, so a journal stays while it
    // still describes items in the folder.
    DynamicArray<Item> journal_files(scratch.Allocator());
    for (auto& item : ListFolder(folder, scratch.Allocator())) {
        String const name = Path::Filename(item.path.Items());
        if (item.type == FileType::File && IsJournalFileName(name)) {
            journal_files.Append(std::move(item));
            continue;
        }
        if (item.type != FileType::Directory || !IsComponentFolderName(name)) {
            // Only the first foreign name is recorded, but the loop goes on deleting our items
            // elsewhere.
            if (foreign.size == 0) Assign(foreign, name);
            continue;
        }
        for (auto const& inner : ListFolder(item.path.Items(), scratch.Allocator())) {
            String const path = inner.path.Items();
            // Keep is checked before ownership, so a kept download stays even though it counts as
            // ours.
            if (IsKept(path, keep)) {
                kept_any = true;
            } else if (IsOurComponentItem(name, inner, files)) {
                // Delete failures are ignored. Whatever stays in a component folder then makes
                // DeleteEmptyFolder refuse it, and with it the run folder.
                if (inner.type == FileType::File)
                    (void)DeleteFile(path);
                else
                    (void)DeleteFolderRecursive(path);
            } else if (foreign.size == 0) {
                Assign(foreign, name);
                Path::JoinAppend(foreign, Path::Filename(path));
            }
        }
        // Refused while anything is left in it.
        (void)DeleteEmptyFolder(item.path.Items());
    }
    // The journal goes with the last of what it describes; a temporary it left is of no use to anyone.
    for (auto const& item : journal_files)
        if (!kept_any || Path::Filename(item.path.Items()) != k_journal_file_name) (void)DeleteFile(item.path.Items());
    (void)DeleteEmptyFolder(folder);
    // The name comes from the general-purpose allocator. It is empty when nothing foreign was
    // seen, even if kept or undeletable items remain.
    return foreign;
}
