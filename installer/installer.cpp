// The installer thread: download, unpack, move into place, record in the plug-in's configuration, clean up.
#include "installer/installer.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "hv_libs/core/hv_allocators.h"
#include "hv_libs/core/hv_assert.h"
#include "hv_libs/core/hv_downloader.h"
#include "hv_libs/core/hv_file.h"
#include "hv_libs/core/hv_filesystem.h"
#include "hv_libs/core/hv_format.h"
#include "hv_libs/core/hv_logger.h"
#include "hv_libs/core/hv_mutex.h"
#include "hv_libs/core/hv_never_destroyed.h"
#include "hv_libs/core/hv_path.h"
#include "hv_libs/core/hv_process_identity.h"
#include "hv_libs/core/hv_scheduler.h"
#include "hv_libs/core/hv_scope_guard.h"
#include "hv_libs/core/hv_sha256.h"
#include "hv_libs/core/hv_threading.h"
#include "hv_libs/core/hv_time.h"
#include "installer/archive_extraction.h"
#include "installer/component.h"
#include "installer/component_list.h"
#include "installer/display_texts.h"
#include "installer/download_journal.h"
#include "installer/error_list.h"
#include "installer/files_in_use.h"
#include "installer/room.h"
#include "installer/run_folders.h"
#include "installer/support_log.h"
#include "sabrel/code/plugin_infrastructure/sabrel_config_file.h"

using namespace HV;

namespace {

constexpr int k_update_interval_ms = 50;
// How often the wait for the downloads looks at the cancel request.
constexpr s64 k_cancel_poll_ms = 50;
// More download folders of ours than this in one Downloads folder means something is wrong there.
constexpr u32 k_max_run_folder_number = 1000;
// A kept download is read in pieces of this size to check its SHA-256.
constexpr u64 k_hash_chunk_size = 256 * 1024;

Allocator& LongLived() { return GeneralPurposeAllocator::Instance(); }

// What every run of this process installed, for the configuration: a Retry after a failed run records the
// components installed by the failed run too. Touched only by the installer thread, and runs never overlap.
InstalledRecord& Installed() {
    static NeverDestroyed<InstalledRecord> installed;
    return installed.Get();
}

// A download that a failed or cancelled run left for a later run: part-way in its temporary file, to be continued,
// or finished, to be installed without being fetched again.
struct KeptDownload {
    DynamicString url {LongLived()};
    DynamicString sha256 {LongLived()};
    // The destination; the bytes of a part-way download are in "<path>.download", a finished one is the file itself.
    DynamicString path {LongLived()};
    // For a finished download only `bytes` counts: the file's size when it was kept.
    DownloadResume resume;
    bool finished = false;
};

// This process's folder inside Downloads: the one a run is using, or the one a failed run left with its partial
// downloads for the next run to continue in; and the folders earlier processes left, which the next run adopts.
// Runs never overlap; the lock is for the window, which reads what is kept.
struct DownloadsOfThisProcess {
    Mutex mutex;
    // Empty while there is none.
    DynamicString folder {LongLived()};
    DynamicArray<KeptDownload> kept {LongLived()};
    // Found by AdoptEarlierRunFolders; the next run's end deletes what of them it did not take.
    DynamicArray<EarlierRunFolder> earlier {LongLived()};
};

DownloadsOfThisProcess& ThisProcessDownloads() {
    static NeverDestroyed<DownloadsOfThisProcess> downloads;
    return downloads.Get();
}

struct InstallerRun {
    Installer* installer;
    WorkerListener listener;
    // Drives the window's updates while no download progress does.
    ScheduledCallback updates;
    // The folder this run made inside Downloads, or the one it took over from a failed run; empty until then.
    DynamicString run_folder {LongLived()};
    // What the failed run before left to continue, and what this one leaves if it fails.
    DynamicArray<KeptDownload> resumable {LongLived()};
    DynamicArray<KeptDownload> kept {LongLived()};
    // The indices of the components this run installed completely.
    DynamicArray<u64> installed {LongLived()};
    // The component of each download request, in request order.
    DynamicArray<u64> requested {LongLived()};
    // The component whose own step failed; its download is not kept, as it may be what is wrong.
    Optional<u64> failed_component;
    bool cancelled = false;
    // The run has taken what it continues from the folders earlier processes left; its end deletes the rest of them.
    bool took_adopted = false;
    // The downloader has been handed the part-way downloads in `resumable`; until then they are still as they came.
    bool downloads_started = false;
    // The run folder's journal as last written: written again at every change, from the downloader's threads too.
    Mutex journal_mutex;
    DownloadJournal journal;
    bool journal_failure_logged = false;

    void SetStatus(String text) {
        SpinLockGuard const guard(installer->status_lock);
        Assign(installer->status, text);
    }
    void ScheduleUpdates() {
        WorkerListener const notify = listener;
        updates.ScheduleOrRestartCallback(k_update_interval_ms, true, [notify] { notify(); });
    }
};

bool IsPluginKind(ComponentKind kind) {
    return kind == ComponentKind::Vst2_64bit || kind == ComponentKind::Vst2_32bit || kind == ComponentKind::Au;
}

// The failure message of a run's step, or nothing when it succeeded.
using StepResult = Optional<DynamicString>;

// The window's Cancel, looked at between the steps of a run and inside the long ones (downloading, unpacking).
bool CancelRequested(const InstallerRun& run) { return run.installer->cancel.load(std::memory_order_relaxed); }

StepResult Cancelled(InstallerRun& run) {
    run.cancelled = true;
    return DynamicString("Installation was cancelled"_s, LongLived());
}

// Makes "Sabrel Installer downloads" (or the first free "… (N)") inside `downloads`, never reusing a folder
// that exists: whatever is there is the user's, or another run's.
Outcome<DynamicString> CreateRunFolder(String downloads) {
    DynamicString folder {LongLived()};
    for (u32 number = 1;; ++number) {
        Assign(folder, downloads);
        if (number == 1)
            Path::JoinAppend(folder, k_downloads_run_folder_name);
        else
            Path::JoinAppend(folder, Format("{} ({})"_s, k_downloads_run_folder_name, number).Items());
        auto const made = CreateNewDirectory(folder.Items());
        if (!made.HasError()) return folder;
        if (!(made.Error() == HVErrorType::AlreadyExists) || number == k_max_run_folder_number)
            return made.Error();
    }
}

// The folder of a failed run before, when it is still there, with what that run kept; otherwise a new one. Either
// way it is this process's folder until a run ends without keeping anything in it.
Outcome<void> TakeOverOrCreateRunFolder(InstallerRun& run, String downloads) {
    DownloadsOfThisProcess& ours = ThisProcessDownloads();
    ours.mutex.Lock();
    HV_DEFER { ours.mutex.Unlock(); };
    if (ours.folder.size && CheckDirectoryExists(ours.folder.Items()).Succeeded()) {
        Assign(run.run_folder, ours.folder.Items());
        run.resumable = std::move(ours.kept);
        ours.kept = DynamicArray<KeptDownload>(LongLived());
        return {};
    }
    ours.kept.Clear();
    HV_TRY(auto folder, CreateRunFolder(downloads));
    run.run_folder = std::move(folder);
    Assign(ours.folder, run.run_folder.Items());
    return {};
}

// Where the run in `run_folder` downloads the component at `index` of the list.
DynamicString DownloadPathIn(String run_folder, u64 index, Allocator& allocator) {
    DynamicString path(run_folder, allocator);
    Path::JoinAppend(path, Format("{}"_s, index).Items());
    Path::JoinAppend(path, components[index].file_name.Items());
    return path;
}

// Gives each selected component its download path, "<run folder>/<index>/<file name>" (joined with "/" on
// every platform, as every path the installer makes, so that file names split off at "/"), with its folder made;
// the others keep no path of an earlier run.
StepResult AssignDownloadPaths(InstallerRun& run) {
    for (u64 index = 0; index < components.size; ++index) {
        Component& component = components[index];
        component.download_path.Clear();
        component.install_source.Clear();
        if (!component.selected) continue;
        ScratchScope scratch;
        Assign(component.download_path, DownloadPathIn(run.run_folder.Items(), index, scratch.Allocator()).Items());
        if (auto const made = CreateDirectory(Path::Directory(component.download_path)); made.HasError())
            return Format("Failed to gain access to your Downloads folder: {}"_s, made.Error());
    }
    return k_nullopt;
}

// What a failed run kept of this download, when it kept something: the same address, checksum and path.
const KeptDownload* KeptOf(const InstallerRun& run, const Component& component) {
    for (auto const& kept : run.resumable)
        if (String(kept.url) == String(component.url) && String(kept.sha256) == String(component.sha256) &&
            String(kept.path) == String(component.download_path))
            return &kept;
    return nullptr;
}

// The state of the part-way download a failed run kept of this component, for the downloader to continue.
const DownloadResume* ResumableState(const InstallerRun& run, const Component& component) {
    const KeptDownload* const kept = KeptOf(run, component);
    return kept && !kept->finished ? &kept->resume : nullptr;
}

// ---------------------------------------------------------------------------------------------------------
// The run folder's journal: whose the folder is and where each download stands, for a later process when this one
// is killed or ends with downloads kept

// Writes the journal as the run holds it, with `journal_mutex` held. A failure is logged once and does not stop the
// run: without its journal a later process continues nothing of the folder, and deletes it only while it holds
// nothing but part-way downloads in component folders.
void WriteRunJournal(InstallerRun& run) {
    auto const written = WriteJournal(run.run_folder.Items(), run.journal);
    if (!written.HasError() || run.journal_failure_logged) return;
    run.journal_failure_logged = true;
    LogAsOneLine(Format("Cannot write the journal of {}: {}"_s, run.run_folder, written.Error()).Items(),
                 LogLevel::Warning);
}

void AppendKeptEntry(InstallerRun& run, const KeptDownload& kept);

// The journal naming this process, with what the run takes over from earlier ones, written before it touches the
// folder's downloads: from then on a process that finds the folder knows whose it is and what in it is ours.
void StartRunJournal(InstallerRun& run) {
    run.journal_mutex.Lock();
    HV_DEFER { run.journal_mutex.Unlock(); };
    run.journal.downloads.Clear();
    if (auto identity = ThisProcessIdentity(); identity.HasError())
        LogAsOneLine(Format("Cannot tell this process's start: {}"_s, identity.Error()).Items(), LogLevel::Warning);
    else
        run.journal.owner = std::move(identity.Value());
    for (auto const& kept : run.resumable)
        AppendKeptEntry(run, kept);
    WriteRunJournal(run);
}

JournaledDownload JournalEntry(u64 index, JournaledState state) {
    Component const& component = components[index];
    JournaledDownload entry;
    Assign(entry.file_name, component.file_name.Items());
    entry.kind = component.kind;
    entry.version = component.version;
    entry.size = component.file_size;
    Assign(entry.url, component.url.Items());
    Assign(entry.sha256, component.sha256.Items());
    entry.destination = JournalDestination(index, component.file_name.Items(), LongLived());
    entry.state = state;
    return entry;
}

// The journal's entry for the component at `index`, with `journal_mutex` held; null when it has none.
JournaledDownload* JournalEntryOf(InstallerRun& run, u64 index) {
    ScratchScope scratch;
    DynamicString const destination = JournalDestination(index, components[index].file_name.Items(), scratch.Allocator());
    for (auto& entry : run.journal.downloads)
        if (String(entry.destination) == String(destination)) return &entry;
    return nullptr;
}

// The component of `kept`, by its path; none when no component of the list has that download path.
Optional<u64> ComponentOfKept(const KeptDownload& kept) {
    for (u64 index = 0; index < components.size; ++index)
        if (components[index].download_path.size && String(components[index].download_path) == String(kept.path))
            return index;
    return k_nullopt;
}

void AppendKeptEntry(InstallerRun& run, const KeptDownload& kept) {
    Optional<u64> const index = ComponentOfKept(kept);
    if (!index) return;
    JournaledDownload entry = JournalEntry(*index, kept.finished ? JournaledState::Finished : JournaledState::PartWay);
    if (kept.finished)
        entry.finished_bytes = kept.resume.bytes;
    else
        Assign(entry.validator, kept.resume.validator.Items());
    run.journal.downloads.Append(std::move(entry));
}

// The journal lists exactly the downloads in `kept`, as they stand.
void JournalKeptDownloads(InstallerRun& run, Span<const KeptDownload> kept) {
    run.journal_mutex.Lock();
    HV_DEFER { run.journal_mutex.Unlock(); };
    run.journal.downloads.Clear();
    for (auto const& download : kept)
        AppendKeptEntry(run, download);
    WriteRunJournal(run);
}

// Before the downloads start: each selected component's, part-way (with the validator of what it continues) or,
// for one taken as finished from what an earlier run kept, finished.
void JournalDownloads(InstallerRun& run) {
    run.journal_mutex.Lock();
    HV_DEFER { run.journal_mutex.Unlock(); };
    run.journal.downloads.Clear();
    for (u64 index = 0; index < components.size; ++index) {
        Component const& component = components[index];
        if (!component.selected || component.download_path.size == 0) continue;
        bool const requested = std::find(run.requested.begin(), run.requested.end(), index) != run.requested.end();
        JournaledDownload entry = JournalEntry(index, requested ? JournaledState::PartWay : JournaledState::Finished);
        if (requested) {
            if (DownloadResume const* const resume = ResumableState(run, component))
                Assign(entry.validator, resume->validator.Items());
        } else {
            Optional<u64> const size = SizeOfFile(component.download_path.Items());
            if (!size) continue;
            entry.finished_bytes = *size;
        }
        run.journal.downloads.Append(std::move(entry));
    }
    WriteRunJournal(run);
}

// A download's answer has come: its temporary file now holds bytes of the content `validator` names.
void JournalAnswer(InstallerRun& run, u32 request, String validator) {
    if (request >= run.requested.size) return;
    run.journal_mutex.Lock();
    HV_DEFER { run.journal_mutex.Unlock(); };
    JournaledDownload* const entry = JournalEntryOf(run, run.requested[request]);
    if (!entry) return;
    entry->state = JournaledState::PartWay;
    Assign(entry->validator, validator);
    WriteRunJournal(run);
}

void JournalFileCompleted(InstallerRun& run, u32 request) {
    if (request >= run.requested.size) return;
    Optional<u64> const size = SizeOfFile(components[run.requested[request]].download_path.Items());
    run.journal_mutex.Lock();
    HV_DEFER { run.journal_mutex.Unlock(); };
    JournaledDownload* const entry = JournalEntryOf(run, run.requested[request]);
    if (!entry || !size) return;
    entry->state = JournaledState::Finished;
    entry->finished_bytes = *size;
    WriteRunJournal(run);
}

// An installed component's download has gone from the folder: moved into place, or unpacked and deleted.
void JournalInstalled(InstallerRun& run, u64 index) {
    run.journal_mutex.Lock();
    HV_DEFER { run.journal_mutex.Unlock(); };
    JournaledDownload* const entry = JournalEntryOf(run, index);
    if (!entry) return;
    run.journal.downloads.RemoveAt((u64)(entry - run.journal.downloads.begin()));
    WriteRunJournal(run);
}

// ---------------------------------------------------------------------------------------------------------
// Downloads taken over from the folders that earlier processes left

// A download taken from an earlier process's folder, to be moved to the component's download path in this run's.
struct AdoptedMove {
    DynamicString from {LongLived()};
    DynamicString to {LongLived()};
    u64 component = 0;
};

AdoptedDownload* FindAdopted(EarlierRunFolder& earlier, const Component& component) {
    for (auto& adopted : earlier.downloads)
        if (IsDownloadOf(adopted.journaled, component)) return &adopted;
    return nullptr;
}

// For each selected component of which this process kept nothing, the matching download an earlier process left
// joins what the run continues (part-way) or installs once its size and checksum are checked (finished), at the
// component's own download path. The files are moved there by MoveAdoptedDownloads, once the journal lists them.
DynamicArray<AdoptedMove> TakeAdoptedDownloads(InstallerRun& run) {
    DynamicArray<AdoptedMove> moves(LongLived());
    DownloadsOfThisProcess& ours = ThisProcessDownloads();
    ours.mutex.Lock();
    HV_DEFER { ours.mutex.Unlock(); };
    for (u64 index = 0; index < components.size; ++index) {
        Component const& component = components[index];
        if (!component.selected || component.download_path.size == 0 || KeptOf(run, component)) continue;
        for (auto& earlier : ours.earlier) {
            AdoptedDownload* const found = FindAdopted(earlier, component);
            if (!found) continue;
            bool const finished = found->journaled.state == JournaledState::Finished;
            KeptDownload kept;
            Assign(kept.url, component.url.Items());
            Assign(kept.sha256, component.sha256.Items());
            Assign(kept.path, component.download_path.Items());
            kept.finished = finished;
            // A finished file must still have the size it finished with; a part-way one has what it holds.
            kept.resume.bytes = finished ? found->journaled.finished_bytes : found->bytes;
            if (!finished) Assign(kept.resume.validator, found->journaled.validator.Items());
            run.resumable.Append(std::move(kept));
            AdoptedMove& move = moves.Append(AdoptedMove {});
            Assign(move.from, found->path.Items());
            Assign(move.to, component.download_path.Items());
            if (!finished) Append(move.to, k_download_temporary_suffix);
            move.component = index;
            earlier.downloads.RemoveAt((u64)(found - earlier.downloads.begin()));
            break;
        }
    }
    return moves;
}

// Moves the downloads TakeAdoptedDownloads took into this run's folder (within Downloads: a rename). One that
// cannot be moved is dropped from what the run continues; its component is downloaded from zero.
void MoveAdoptedDownloads(InstallerRun& run, Span<const AdoptedMove> moves) {
    for (auto const& move : moves) {
        Component const& component = components[move.component];
        u64 kept_index = 0;
        while (kept_index < run.resumable.size && String(run.resumable[kept_index].path) != String(component.download_path))
            ++kept_index;
        if (kept_index == run.resumable.size) continue;
        KeptDownload& kept = run.resumable[kept_index];
        DynamicString const name = ComponentName(component);
        if (auto const moved = MoveFile(move.from.Items(), move.to.Items()); moved.HasError()) {
            LogAsOneLine(Format("Cannot take over {} from {}: {}"_s, name, move.from, moved.Error()).Items(),
                         LogLevel::Warning);
            run.resumable.RemoveAt(kept_index);
            continue;
        }
        Optional<u64> const size = SizeOfFile(move.to.Items());
        if (!kept.finished && size) kept.resume.bytes = *size;
        Log(Format("Taken over from the download folder of an earlier run: {}, {} ({} bytes)"_s, name,
                   kept.finished ? "finished"_s : "part-way"_s, size ? *size : 0)
                .Items(),
            LogLevel::Info);
    }
}

// ---------------------------------------------------------------------------------------------------------
// Room on the volumes, checked before each step writes, so that a full volume refuses a step before any of it is
// written rather than in the middle of it

// The message refusing a step that would write `needed` bytes into `folder`, or nothing when its volume has room.
// A volume that cannot be measured does not stop the step: its writes report a real shortage themselves.
StepResult CheckRoom(String folder, u64 needed) {
    auto const free = FreeSpaceOfVolume(folder);
    if (free.HasError()) {
        Log(Format("Cannot tell the free space on {}: {}"_s, folder, free.Error()).Items(), LogLevel::Warning);
        return k_nullopt;
    }
    if (free.Value() >= needed) return k_nullopt;
    return Format("Not enough free space on {}: {} needed, {} free."_s, Path::Displayed(folder), SizeText(needed),
                  SizeText(free.Value()));
}

// Before anything is downloaded: every selected file, by the size the server gave, in the Downloads folder, less
// what a failed run before already holds there for this one to continue.
StepResult CheckRoomForDownloads(String downloads) {
    ScratchScope scratch;
    DynamicArray<ComponentRoom> rooms(scratch.Allocator());
    for (auto const& component : components)
        if (component.selected) rooms.Append(ComponentRoom {}).download_bytes = component.file_size - KeptDownloadBytes(component);
    return CheckRoom(downloads, DownloadsRoom(rooms.Items()));
}

// Whether moving `from` into `folder` copies, and so needs room there: when they are on different volumes, or
// when that cannot be told.
bool MoveCopies(String from, String folder) {
    auto const same = OnSameVolume(from, folder);
    return same.HasError() || !same.Value();
}

// The downloaded component as far as room goes, with its sizes as they are on the disk: an archive's unpacked
// size from its own directory. None when they cannot be read: the unpacking or the move then reports the file.
Optional<ComponentRoom> DownloadedRoom(const Component& component) {
    Optional<u64> const size = SizeOfFile(component.download_path.Items());
    if (!size) return k_nullopt;
    ComponentRoom room;
    room.file_size = *size;
    room.archive = IsZipUrl(component.url.Items());
    String moved_from = component.download_path.Items();
    if (room.archive) {
        room.unpacked_size = ArchiveUnpackedSize(component.download_path);
        if (!room.unpacked_size) return k_nullopt;
        moved_from = UnpackFolder(component.download_path);
    }
    room.move_copies = MoveCopies(moved_from, component.location->Value().Items());
    return room;
}

// Before a downloaded component is installed: each write of its installation against the room on the volume it
// goes to (beside the download for an archive's unpacking, the install folder for a move that copies).
StepResult CheckRoomToInstall(const Component& component) {
    auto const room = DownloadedRoom(component);
    if (!room) return k_nullopt;
    RoomChange changes[4];
    u32 const count = InstallChanges(*room, changes);
    for (u32 i = 0; i < count; ++i) {
        if (changes[i].bytes <= 0) continue;
        String const folder = changes[i].place == RoomPlace::Downloads ? UnpackFolder(component.download_path)
                                                                         : component.location->Value().Items();
        if (StepResult refused = CheckRoom(folder, (u64)changes[i].bytes)) return refused;
    }
    return k_nullopt;
}

DynamicString DownloadFailureMessage(const InstallerRun& run, const DownloadFilesEvent& event) {
    if (event.error == HVErrorType::ChecksumMismatch && event.failed_request) {
        HV_ASSERT(event.failed_request.Value() < run.requested.size, "a download request without its component");
        return Format("The download of {} is damaged (its checksum does not match)."_s,
                      ComponentName(components[run.requested[event.failed_request.Value()]]));
    }
    return Format("Failed to download files: {}"_s, event.error);
}

// The failure's message in the error list, naming in the log the component whose download failed.
void AddDownloadError(const InstallerRun& run, const DownloadFilesEvent& event) {
    DynamicString const name = event.failed_request && event.failed_request.Value() < run.requested.size
                                   ? ComponentName(components[run.requested[event.failed_request.Value()]])
                                   : DynamicString {};
    AddError(DownloadFailureMessage(run, event), name.Items());
}

void HandleDownloadEvent(InstallerRun& run, const DownloadFilesEvent& event) {
    Installer& installer = *run.installer;
    switch (event.type) {
        case DownloadFilesEventType::Progress: {
            // From here until the downloads end, the reports drive the display.
            run.updates.Cancel();
            u64 const downloaded = event.downloader->downloaded_bytes.load(std::memory_order_relaxed);
            u64 const total = event.downloader->total_bytes.load(std::memory_order_relaxed);
            double const progress = (total >= downloaded && total != 0) ? (double)downloaded / (double)total * 100.0 : 0.0;
            installer.progress.store(progress, std::memory_order_relaxed);
            // A report allocates nothing in the common case: the text fits in this buffer.
            FixedSizeAllocator<256> buffer {&GeneralPurposeAllocator::Instance()};
            DynamicString status {buffer};
            AssignDownloadStatus(status, downloaded, total,
                                 event.downloader->megabytes_per_second.load(std::memory_order_relaxed));
            run.SetStatus(status.Items());
            run.listener();
            break;
        }
        case DownloadFilesEventType::Failure: AddDownloadError(run, event); break;
        case DownloadFilesEventType::Answered: JournalAnswer(run, event.request, event.validator); break;
        case DownloadFilesEventType::FileCompleted: JournalFileCompleted(run, event.request); break;
        case DownloadFilesEventType::Completed: break;
    }
}

// Whether the file is still the one that was downloaded: the size it was kept with, and the SHA-256 its record
// announces, when it announces one. The whole file is read for that, and the cancel waits for it: a file taken on
// trust could be installed damaged.
bool KeptFileIsIntact(const KeptDownload& kept) {
    auto opened = OpenFile(kept.path, "rb"_s);
    if (opened.HasError()) return false;
    File file = std::move(opened.Value());
    auto const size = file.FileSize();
    if (size.HasError() || size.Value() != kept.resume.bytes) return false;
    if (kept.sha256.size == 0) return true;
    Optional<Sha256Digest> const expected = ParseSha256(kept.sha256);
    if (!expected) return false;
    ScratchScope scratch;
    Span<u8> const buffer = scratch.Allocator().Allocate(k_hash_chunk_size, 16);
    Sha256 hash;
    for (u64 done = 0; done < size.Value();) {
        u64 const wanted = std::min<u64>(size.Value() - done, buffer.size);
        if (std::fread(buffer.data, 1, wanted, file.Stream()) != wanted) return false;
        hash.Update({(const char*)buffer.data, wanted});
        done += wanted;
    }
    return hash.Finish() == *expected;
}

// True when a failed run before kept this component's download finished and its file is intact: it is installed
// from there. Otherwise whatever lies at the download's path goes, so that only a file downloaded or checked by
// this run is ever kept again.
bool TakeFinishedDownload(const InstallerRun& run, const Component& component) {
    const KeptDownload* const kept = KeptOf(run, component);
    if (kept && kept->finished && KeptFileIsIntact(*kept)) return true;
    (void)DeleteFile(component.download_path.Items());
    return false;
}

// Takes from the ended set every partial download worth continuing, for a later run if this one fails.
void KeepPartialDownloads(InstallerRun& run, FileDownloader* downloader, Span<const DownloadRequest> requests) {
    for (u32 index = 0; index < requests.size; ++index) {
        Optional<DownloadResume> resume = TakePartialDownload(downloader, index);
        if (!resume) continue;
        KeptDownload kept;
        Assign(kept.url, requests[index].url);
        Assign(kept.sha256, requests[index].sha256);
        Assign(kept.path, requests[index].path);
        kept.resume = std::move(resume.Value());
        run.kept.Append(std::move(kept));
    }
}

// Downloads every selected component at once, continuing what a failed run before kept and taking what it kept
// finished. A failed download is only reported here: the installation goes on with the files that arrived, and a
// missing one fails its own install step. Whatever the set leaves part-way is kept.
StepResult DownloadComponents(InstallerRun& run) {
    ScratchScope scratch;
    DynamicArray<DownloadRequest> requests {scratch.Allocator()};
    // The names the downloader's log lines use, which the requests view.
    DynamicArray<DynamicString> names {scratch.Allocator()};
    for (u64 index = 0; index < components.size; ++index) {
        Component const& component = components[index];
        if (!component.selected || TakeFinishedDownload(run, component)) continue;
        DownloadResume const* const resume = ResumableState(run, component);
        LogDownloadStart(component, resume ? resume->bytes : 0);
        names.Append(DynamicString(ComponentName(component).Items(), scratch.Allocator()));
        requests.Append(DownloadRequest {component.url.Items(), component.download_path.Items(),
                                         component.sha256.Items(), resume, names.Last().Items()});
        run.requested.Append(index);
    }
    JournalDownloads(run);
    if (CancelRequested(run)) return Cancelled(run);
    if (requests.size == 0) return k_nullopt;

    run.downloads_started = true;
    FileDownloader* const downloader =
        CreateFileDownloader(requests.Items(), [&run](DownloadFilesEvent event) { HandleDownloadEvent(run, event); },
                             {.keep_partial_downloads = true, .report_each_download = true});
    bool cancelled = false;
    // `done` is signalled when the set completes and on any failure, one of the downloader's start-up included.
    while (!cancelled && !downloader->done.TimedWait(k_cancel_poll_ms * 1000)) {
        cancelled = run.installer->cancel.load(std::memory_order_relaxed);
        if (cancelled) CancelFileDownloads(downloader);
    }
    KeepPartialDownloads(run, downloader, requests.Items());
    DestroyFileDownloader(downloader);
    if (cancelled) return Cancelled(run);
    return k_nullopt;
}

void RecordInstalledPlugin(const Component& component) {
    InstalledRecord& installed = Installed();
    installed.plugin_installed = true;
    installed.plugin_kinds[(u32)component.kind] = true;
    // The lowest: a format left at the lower version must not count as installed at the higher one.
    if (component.version && (!installed.plugin_version || *component.version < *installed.plugin_version))
        installed.plugin_version = component.version;
}

// Kept as the configuration keeps its folders, with "/" on Windows, whatever form the folder reached the run in.
void RecordPresetsFolder(String folder) {
    DynamicString& recorded = Installed().presets_folder;
    Assign(recorded, folder);
    Path::ConvertFromDisplayForm(recorded);
}

void RecordInstalled(const Component& component) {
    InstalledRecord& installed = Installed();
    if (IsPluginKind(component.kind)) RecordInstalledPlugin(component);
    if (component.kind == ComponentKind::Presets) RecordPresetsFolder(component.location->Value().Items());
    if (component.kind != ComponentKind::Library) return;

    DynamicString const name = ComponentName(component);
    DynamicString path(component.location->Value().Items(), LongLived());
    Path::JoinAppend(path, Path::Filename(component.install_source));
    String const library_name = WithoutLibrarySuffix(name.Items());
    // A library installed again replaces its earlier record, as the configuration does by name.
    for (auto& library : installed.libraries) {
        if (String(library.name) == library_name) {
            library.path = std::move(path);
            return;
        }
    }
    installed.libraries.Append(LibraryRecord {DynamicString(library_name, LongLived()), std::move(path)});
}

// ---------------------------------------------------------------------------------------------------------
// Files in use: Windows cannot replace a file that a program holds (a plug-in loaded in a DAW, a sample it streams),
// so the user is asked to close the programs holding them before the move, and the move waits

FilesInUse FilesInUseByTheMove(const Component& component) {
    return FindFilesInUse(component.install_source.Items(), component.location->Value().Items());
}

// Nothing on Retry; on Cancel the run stops as the window's Cancel stops it.
StepResult AskToCloseHolders(InstallerRun& run, const Component& component, const FilesInUse& in_use) {
    DynamicString const text = FilesInUseMessage(ComponentName(component).Items(), in_use);
    FilesInUseAnswer const answer =
        AskAboutFilesInUse(run.installer->files_in_use, run.listener, run.installer->cancel, text.Items());
    if (answer == FilesInUseAnswer::Retry) return k_nullopt;
    run.installer->cancel.store(true, std::memory_order_relaxed);
    return Cancelled(run);
}

// Before the move, while the archive is still there to be kept if the user cancels: asks until no program holds a
// file that the move replaces.
StepResult AwaitFilesNotInUse(InstallerRun& run, const Component& component) {
    while (true) {
        FilesInUse const in_use = FilesInUseByTheMove(component);
        if (in_use.files.size == 0) return k_nullopt;
        if (StepResult stopped = AskToCloseHolders(run, component, in_use)) return stopped;
    }
}

// A program may open a file between the look before the move and the move itself: when the move fails and files are
// in use, the user is asked again, and Retry goes on with what is still to move (a merge moves what is left).
StepResult MoveIntoInstallFolder(InstallerRun& run, const Component& component) {
    String const folder = component.location->Value().Items();
    while (true) {
        auto const moved = MoveIntoFolder(component.install_source.Items(), folder);
        if (!moved.HasError()) return k_nullopt;
        FilesInUse const in_use = FilesInUseByTheMove(component);
        if (in_use.files.size == 0) {
            DynamicString destination(folder, LongLived());
            Path::JoinAppend(destination, Path::Filename(component.install_source));
            return Format("Failed to install file to {} for reason: {}"_s, Path::Displayed(destination.Items()),
                          Format("{}"_s, moved.Error()));
        }
        if (StepResult stopped = AskToCloseHolders(run, component, in_use)) return stopped;
    }
}

// Unpacks an archive (deleting it once unpacked, so the disk holds one archive's worth less at the peak) and
// moves the result into the component's install folder. A cancel stops the unpacking, or the step before the move,
// while the download is still there to be kept.
StepResult InstallComponent(InstallerRun& run, Component& component) {
    HV_ASSERT(component.location && component.location->HasValue(), "a selected component has no install folder");
    Assign(component.install_source, component.download_path.Items());
    if (StepResult refused = CheckRoomToInstall(component)) return refused;
    bool const archive = IsZipUrl(component.url.Items());
    if (archive) {
        LogUnpackStart(component);
        s64 const unpack_started = MonotonicTicks();
        DynamicString message {LongLived()};
        if (!ExtractArchive(component, message, &run.installer->cancel))
            return message.size ? StepResult(std::move(message)) : Cancelled(run);
        LogUnpacked(component, unpack_started);
    }
    if (CancelRequested(run)) return Cancelled(run);
    if (StepResult stopped = AwaitFilesNotInUse(run, component)) return stopped;
    if (archive) (void)DeleteFile(component.download_path.Items());
    String const folder = component.location->Value().Items();
    ItemContents const moving = MeasureItem(component.install_source.Items());
    if (StepResult failure = MoveIntoInstallFolder(run, component)) return failure;
    LogMoved(component.install_source.Items(), folder, moving);
    RecordInstalled(component);
    return k_nullopt;
}

// Whether presets went to another folder than the one the configuration records: only then is there a folder to
// record for them.
bool MovesPresetsFolder(const InstalledRecord& installed) {
    if (installed.presets_folder.size == 0) return false;
    ScratchScope scratch;
    return String(Sabrel::ProcessConfigFile().TPresetsFolder(scratch.Allocator())) != String(installed.presets_folder);
}

// Writes what every run of this process installed into the configuration, when there is anything to record.
StepResult RecordInConfiguration() {
    InstalledRecord const& installed = Installed();
    if (!installed.plugin_installed && installed.libraries.size == 0 && !MovesPresetsFolder(installed))
        return k_nullopt;
    return UpdatePluginConfig(installed);
}

StepResult InstallComponents(InstallerRun& run) {
    run.SetStatus("Installing files..."_s);
    for (u64 index = 0; index < components.size; ++index) {
        if (!components[index].selected) continue;
        if (CancelRequested(run)) return Cancelled(run);
        if (StepResult failure = InstallComponent(run, components[index])) {
            if (!run.cancelled) run.failed_component = index;
            return failure;
        }
        run.installed.Append(index);
        JournalInstalled(run, index);
        // Recorded at once too, for an end that does not wait for the run's own (a kill, a power cut). A failure here
        // is told by the write at the run's end.
        if (StepResult unrecorded = RecordInConfiguration()) LogAsOneLine(unrecorded->Items(), LogLevel::Warning);
    }
    return k_nullopt;
}

// Records what every run of this process installed; at every end of a run, so that what a failed or cancelled run
// installed is in the configuration at once.
StepResult ConfigureSettings(InstallerRun& run) {
    run.SetStatus("Configuring settings..."_s);
    return RecordInConfiguration();
}

// Steps up to the configuration; the first failure or a cancel ends the run there.
StepResult InstallEverything(InstallerRun& run) {
    auto downloads = KnownDirectory(KnownDirectoryType::Downloads, ""_s);
    if (downloads.HasError())
        return Format("Failed to gain access to your Downloads folder: {}"_s, downloads.Error());
    if (StepResult refused = CheckRoomForDownloads(downloads.Value().Items())) return refused;
    if (auto const folder = TakeOverOrCreateRunFolder(run, downloads.Value().Items()); folder.HasError())
        return Format("Failed to gain access to your Downloads folder: {}"_s, folder.Error());

    if (StepResult failure = AssignDownloadPaths(run)) return failure;
    DynamicArray<AdoptedMove> const adopted = TakeAdoptedDownloads(run);
    run.took_adopted = true;
    StartRunJournal(run);
    MoveAdoptedDownloads(run, adopted.Items());
    if (StepResult failure = DownloadComponents(run)) return failure;

    run.installer->progress.store(100.0, std::memory_order_relaxed);
    run.ScheduleUpdates();
    if (StepResult failure = InstallComponents(run)) return failure;
    if (CancelRequested(run)) return Cancelled(run);
    return k_nullopt;
}

// Keeps for a later run every download that arrived whole and was not installed: the ones whose turn the failure or
// the cancel came before, and the archive whose unpacking a cancel stopped. (An installed file was moved away or,
// as an archive, deleted once unpacked.)
void KeepFinishedDownloads(InstallerRun& run) {
    for (u64 index = 0; index < components.size; ++index) {
        Component const& component = components[index];
        if (!component.selected || component.download_path.size == 0) continue;
        if (run.failed_component && *run.failed_component == index) continue;
        if (std::find(run.installed.begin(), run.installed.end(), index) != run.installed.end()) continue;
        Optional<u64> const size = SizeOfFile(component.download_path.Items());
        if (!size) continue;
        KeptDownload kept;
        Assign(kept.url, component.url.Items());
        Assign(kept.sha256, component.sha256.Items());
        Assign(kept.path, component.download_path.Items());
        kept.resume.bytes = *size;
        kept.finished = true;
        run.kept.Append(std::move(kept));
    }
}

// A run that ended before its downloads began (a cancel, a failure while it prepared them) keeps the part-way
// downloads it was to continue, as they came: only a downloader hands them back otherwise, and they may be what
// the user waited hours for.
void KeepUnstartedPartialDownloads(InstallerRun& run) {
    if (run.downloads_started) return;
    for (auto& resumable : run.resumable) {
        if (resumable.finished || !ComponentOfKept(resumable)) continue;
        ScratchScope scratch;
        DynamicString temporary(resumable.path.Items(), scratch.Allocator());
        Append(temporary, k_download_temporary_suffix);
        Optional<u64> const size = SizeOfFile(temporary.Items());
        if (!size) continue;
        resumable.resume.bytes = *size;
        run.kept.Append(std::move(resumable));
    }
}

// The files this run's folder is meant to hold: each selected component's download and its unpack folder, and what
// the run was handed to continue, a component no longer ticked included.
DynamicArray<RunFile> RunFilesOf(const InstallerRun& run, Allocator& allocator) {
    DynamicArray<RunFile> files(allocator);
    for (u64 index = 0; index < components.size; ++index) {
        Component const& component = components[index];
        if (component.download_path.size == 0) continue;
        files.Append(RunFile {JournalDestination(index, component.file_name.Items(), allocator),
                              IsZipUrl(component.url.Items())});
    }
    String const folder = run.run_folder.Items();
    for (auto const& resumable : run.resumable) {
        String const path = resumable.path.Items();
        // Moved on into what is kept, or not in this folder.
        if (path.size <= folder.size + 1 || !path.StartsWith(folder)) continue;
        if (path.data[folder.size] != '/' && path.data[folder.size] != '\\') continue;
        files.Append(RunFile {DynamicString(path.SubSpan(folder.size + 1), allocator), IsZipUrl(resumable.url.Items())});
    }
    return files;
}

// The file each kept download is in: the temporary file of a part-way one, the download itself once finished.
DynamicArray<DynamicString> KeptFiles(Span<const KeptDownload> kept, Allocator& allocator) {
    DynamicArray<DynamicString> files(allocator);
    for (auto const& download : kept) {
        DynamicString& path = files.Append(DynamicString(download.path.Items(), allocator));
        if (!download.finished) Append(path, k_download_temporary_suffix);
    }
    return files;
}

void LogFolderStays(String folder, String foreign) {
    Log(Format("The download folder {} stays: it holds \"{}\", which the installer did not make"_s, folder, foreign).Items(),
        LogLevel::Info);
}

// The end of a run deletes what it did not take from the folders earlier processes left, and each of those folders
// once nothing but ours was in it.
void DeleteEarlierRunFolders(DownloadsOfThisProcess& ours) {
    for (auto const& earlier : ours.earlier) {
        ScratchScope scratch;
        DynamicArray<RunFile> const files =
            earlier.journal ? JournaledRunFiles(*earlier.journal, scratch.Allocator()) : DynamicArray<RunFile>(scratch.Allocator());
        // One without a journal is deleted only as it was found: nothing but ours.
        if (!earlier.journal && !HoldsOnlyOurItems(earlier.path.Items(), {})) {
            LogFolderStays(earlier.path.Items(), "what the user put there"_s);
            continue;
        }
        DynamicString const foreign = DeleteOurItems(earlier.path.Items(), files.Items(), {});
        if (foreign.size)
            LogFolderStays(earlier.path.Items(), foreign.Items());
        else
            Log(Format("Deleted the download folder of an earlier run {}"_s, earlier.path).Items(), LogLevel::Info);
    }
    ours.earlier.Clear();
}

void LogKept(String folder, Span<const KeptDownload> kept) {
    u64 bytes = 0;
    for (auto const& download : kept)
        bytes += download.resume.bytes;
    Log(Format("Kept for the next run in {}: {} downloads, {} bytes"_s, folder, kept.size, bytes).Items(), LogLevel::Info);
}

// Deletes what this run put in its download folder, and the folder with it, but nothing else: every download and
// unpack folder is inside it. A failed or cancelled run that kept downloads, part-way or finished, keeps the folder
// with those alone and its journal, and hands them to the next run of this process, or of the next process. The
// folders earlier processes left go as well, but for what this run took from them, once it got that far.
void CleanUp(InstallerRun& run, bool failed) {
    DownloadsOfThisProcess& ours = ThisProcessDownloads();
    ours.mutex.Lock();
    HV_DEFER { ours.mutex.Unlock(); };
    if (failed) {
        KeepFinishedDownloads(run);
        KeepUnstartedPartialDownloads(run);
    }
    if (run.run_folder.size) {
        bool const keeping = failed && run.kept.size;
        ScratchScope scratch;
        DynamicArray<DynamicString> const kept_files =
            KeptFiles(keeping ? run.kept.Items() : Span<const KeptDownload> {}, scratch.Allocator());
        DynamicArray<String> keep(scratch.Allocator());
        for (auto const& file : kept_files)
            keep.Append(file.Items());
        if (keeping) JournalKeptDownloads(run, run.kept.Items());
        DynamicString const foreign =
            DeleteOurItems(run.run_folder.Items(), RunFilesOf(run, scratch.Allocator()).Items(), keep.Items());
        if (foreign.size) LogFolderStays(run.run_folder.Items(), foreign.Items());
        if (keeping) {
            LogKept(run.run_folder.Items(), run.kept.Items());
            ours.kept = std::move(run.kept);
            run.kept = DynamicArray<KeptDownload>(LongLived());
        } else {
            ours.folder.Clear();
            ours.kept.Clear();
        }
    }
    // A run that failed before it could take anything from them leaves them for the next.
    if (run.took_adopted) DeleteEarlierRunFolders(ours);
    for (auto& component : components) {
        component.download_path.Clear();
        component.install_source.Clear();
    }
}

// After a failed run, what it installed completely counts as installed and is no longer ticked, so that Retry
// fetches only the rest; the user may tick it again.
void MarkInstalledByThisRun(const InstallerRun& run) {
    for (u64 index : run.installed) {
        components[index].status = InstallStatus::AlreadyInstalled;
        components[index].selected = false;
    }
}

RunOutcome OutcomeOf(const InstallerRun& run, const StepResult& failure) {
    if (!failure) return RunOutcome::Succeeded;
    return run.installer->cancel.load(std::memory_order_relaxed) ? RunOutcome::Cancelled : RunOutcome::Failed;
}

void RunInstaller(InstallerRun& run) {
    s64 const started = MonotonicTicks();
    LogRunStart(components.Items());
    run.SetStatus("Preparing..."_s);
    run.ScheduleUpdates();
    StepResult const failure = InstallEverything(run);
    StepResult const unrecorded = ConfigureSettings(run);
    bool const failed = failure || unrecorded;
    CleanUp(run, failed);
    if (failed) MarkInstalledByThisRun(run);
    run.updates.Cancel();
    // Taken before the final state, which lets the next run start and clear the cancel request.
    RunOutcome const outcome = OutcomeOf(run, failure ? failure : unrecorded);
    // The final state comes last: once the window sees it, Retry may start the next run at once.
    if (!failed) {
        run.installer->state.store(WorkerState::Succeeded, std::memory_order_release);
        run.listener();
    } else {
        // The run's own failure first, then the configuration's, in the order they happened.
        DynamicString const failed_name =
            run.failed_component ? ComponentName(components[*run.failed_component]) : DynamicString {};
        if (failure && unrecorded) AddError(DynamicString(failure->Items(), LongLived()), failed_name.Items());
        if (unrecorded)
            InstallerFail(*run.installer, run.listener, unrecorded->Items());
        else
            InstallerFail(*run.installer, run.listener, failure->Items(), failed_name.Items());
    }
    // After the failure's message, which the log tells first; a person cannot press Retry and Install before this.
    LogRunEnd(outcome, started);
}

} // namespace

void AssignDownloadStatus(DynamicString& out, u64 downloaded_bytes, u64 total_bytes, double megabytes_per_second) {
    AssignFormat(out, "Downloading files... {}MB/{}MB ({.1f}MB/s)"_s, downloaded_bytes >> 20, total_bytes >> 20,
                 megabytes_per_second);
}

namespace {

// Whether the file of a plug-in format that this process did not install is in that format's folder.
bool HoldsPluginNotInstalled(const InstalledRecord& installed) {
    for (auto const& component : components) {
        if (!IsPluginKind(component.kind) || installed.plugin_kinds[(u32)component.kind]) continue;
        if (!component.location || !component.location->HasValue()) continue;
        ScratchScope scratch;
        DynamicString path(component.location->Value().Items(), scratch.Allocator());
        Path::JoinAppend(path, InstalledItemName(component));
        if (!GetFileType(path.Items()).HasError()) return true;
    }
    return false;
}

// The plug-in version the configuration records: the lowest installed. Without a plug-in installed, the record stays
// as the file has it (installing content alone must not make the installed plug-in look older than it is), and a
// format left as it was keeps it too where it is lower: one version stands for every format's file.
Optional<Version> VersionToRecord(const InstalledRecord& installed, const Optional<Version>& recorded) {
    if (!installed.plugin_version) return recorded;
    if (recorded && *recorded < *installed.plugin_version && HoldsPluginNotInstalled(installed)) return recorded;
    return installed.plugin_version;
}

} // namespace

Optional<DynamicString> UpdatePluginConfig(const InstalledRecord& installed) {
    Sabrel::ConfigFile& config = Sabrel::ProcessConfigFile();
    if (config.path.HasError())
        return Format("Failed to get Sabrel's settings file for reason: {}"_s, config.path.Error());
    for (auto const& library : installed.libraries)
        config.AddOrUpdateLibrary(library.name.Items(), library.path.Items());
    if (installed.presets_folder.size) config.SetPresetsFolder(installed.presets_folder.Items());
    Optional<Version> const version = VersionToRecord(installed, config.sabrel_version);
    if (auto const written = config.WriteFile(version); written.HasError())
        return Format("Failed to write Sabrel's settings file: {} for reason: {}"_s,
                      Path::Displayed(config.path.Value().Items()), written.Error());
    if (version) config.sabrel_version = version;
    ScratchScope scratch;
    DynamicString const version_text = version ? FormatVersion(*version, scratch.Allocator())
                                               : DynamicString(Sabrel::k_plugin_version_text, scratch.Allocator());
    LogConfigurationWritten(config.path.Value().Items(), installed.libraries.Items(), version_text.Items());
    if (installed.presets_folder.size) LogPresetsFolderRecorded(installed.presets_folder.Items());
    return k_nullopt;
}

void StartInstaller(Installer& installer, WorkerListener listener) {
    if (installer.state.load(std::memory_order_relaxed) == WorkerState::Running) return;
    installer.state.store(WorkerState::Running, std::memory_order_relaxed);
    ClearErrors();
    installer.progress.store(0.0, std::memory_order_relaxed);
    installer.cancel.store(false, std::memory_order_relaxed);

    auto* run = LongLived().New<InstallerRun>();
    run->installer = &installer;
    run->listener = listener;
    Thread thread;
    thread.Start(
        [run] {
            RunInstaller(*run);
            LongLived().Delete(run);
        },
        "Installer Thread"_s);
    thread.Detach();
}

u64 KeptDownloadBytes(const Component& component) {
    DownloadsOfThisProcess& ours = ThisProcessDownloads();
    ours.mutex.Lock();
    HV_DEFER { ours.mutex.Unlock(); };
    // The next run continues only what it finds at the component's own download path, as KeptOf matches it.
    if (ours.folder.size && &component >= components.begin() && &component < components.end()) {
        ScratchScope scratch;
        u64 const index = (u64)(&component - components.begin());
        DynamicString const path = DownloadPathIn(ours.folder.Items(), index, scratch.Allocator());
        for (auto const& kept : ours.kept)
            if (String(kept.url) == String(component.url) && String(kept.sha256) == String(component.sha256) &&
                String(kept.path) == String(path))
                return std::min(kept.resume.bytes, component.file_size);
    }
    for (auto& earlier : ours.earlier)
        if (AdoptedDownload const* const adopted = FindAdopted(earlier, component))
            return std::min(adopted->bytes, component.file_size);
    return 0;
}

void AdoptEarlierRunFolders() {
    auto const downloads = KnownDirectory(KnownDirectoryType::Downloads, ""_s);
    if (downloads.HasError()) return;
    DownloadsOfThisProcess& ours = ThisProcessDownloads();
    DynamicString own(LongLived());
    {
        ours.mutex.Lock();
        HV_DEFER { ours.mutex.Unlock(); };
        Assign(own, ours.folder.Items());
    }
    DynamicArray<EarlierRunFolder> found = FindEarlierRunFolders(downloads.Value().Items(), own.Items());
    ours.mutex.Lock();
    HV_DEFER { ours.mutex.Unlock(); };
    ours.earlier = std::move(found);
}

KeptForTheNextRun DownloadsKeptForTheNextRun() {
    DownloadsOfThisProcess& ours = ThisProcessDownloads();
    ours.mutex.Lock();
    HV_DEFER { ours.mutex.Unlock(); };
    KeptForTheNextRun kept;
    if (ours.kept.size == 0) return kept;
    Assign(kept.folder, ours.folder.Items());
    for (auto const& download : ours.kept)
        kept.bytes += download.resume.bytes;
    return kept;
}

void DeleteThisProcessDownloads() {
    DownloadsOfThisProcess& ours = ThisProcessDownloads();
    ours.mutex.Lock();
    HV_DEFER { ours.mutex.Unlock(); };
    if (ours.folder.size) (void)DeleteFolderRecursive(ours.folder.Items());
    ours.folder.Clear();
    ours.kept.Clear();
    ours.earlier.Clear();
}

void ForgetWhatThisProcessInstalled() {
    Installed().plugin_installed = false;
    for (bool& kind : Installed().plugin_kinds)
        kind = false;
    Installed().plugin_version.Reset();
    Installed().libraries.Clear();
    Installed().presets_folder.Clear();
}

void InstallerFail(Installer& installer, WorkerListener listener, String message, String component) {
    // The message is in the list before the state says Failed, so whoever sees the final state finds it.
    if (message.size) AddError(DynamicString(message, LongLived()), component);
    installer.state.store(WorkerState::Failed, std::memory_order_release);
    listener();
}
