// The file downloader's rules above the platform client: the checks on a request set, the pending set and its
// first-error and last-file rules, temporary files moved into place or deleted, byte counts and the rate update.
#include "hv_libs/core/hv_downloader.h"

#include <cstring>
#include <utility>

#include "hv_libs/core/hv_assert.h"
#include "hv_libs/core/hv_dynamic_array.h"
#include "hv_libs/core/hv_filesystem.h"
#include "hv_libs/core/hv_logger.h"
#include "hv_libs/core/hv_scope_guard.h"
#include "hv_libs/core/hv_string.h"
#include "hv_libs/core/hv_web.h"

namespace HV {

namespace {

constexpr String k_temporary_suffix = ".download"_s;

// A null-terminated copy, so that the platform client can hand the text straight to C interfaces.
String CopyTerminated(Allocator& allocator, String first, String second = {}) {
    u64 const size = first.size + second.size;
    auto block = allocator.Allocate(size + 1, 1);
    if (first.size) std::memcpy(block.data, first.data, first.size);
    if (second.size) std::memcpy(block.data + first.size, second.data, second.size);
    block.data[size] = 0;
    return {(const char*)block.data, size};
}

u64 AllRequestsBits(u64 count) { return count == k_max_download_requests ? ~u64(0) : (u64(1) << count) - 1; }

void SendEvent(FileDownloader& downloader, DownloadFilesEventType type, ErrorCode error = {}) {
    downloader.callback(DownloadFilesEvent {.type = type, .error = error, .downloader = &downloader});
}

// Sends a trace line to every registered logger, in the form a logger's own Trace gives.
class RegisteredLoggers final : public Logger {
  public:
    void Log(String message, LogLevel level, bool) override { HV::Log(message, level); }
};

// The Windows client converts each address to UTF-16 and fails on broken UTF-8; every platform refuses such an
// address the same way, before anything is requested.
Outcome<void> CheckAddresses(const FileDownloader& downloader) {
    for (auto const& record : downloader.downloads)
        if (!IsValidUtf8(record.url)) return HV_ERROR(TextEncodingInvalid, "IsValidUtf8");
    return {};
}

bool IsTemporaryOf(String candidate, String destination) {
    return candidate.size == destination.size + k_temporary_suffix.size && candidate.StartsWith(destination) &&
           candidate.EndsWith(k_temporary_suffix);
}

// Two requests for one file would write one temporary file at once and the first to finish would move it away
// from the other; a destination that is another request's temporary file would be written by that body too.
// Paths are compared in their full form, so "/d/a//b", "/d/a/./b", "/d/a/x/../b", "/d/a/b/" and "a/b" in the
// folder "/d" are all "/d/a/b".
Outcome<void> CheckDistinctDestinations(const FileDownloader& downloader) {
    DynamicArray<DynamicString> destinations(GeneralPurposeAllocator::Instance());
    destinations.Reserve(downloader.downloads.size);
    for (auto const& record : downloader.downloads) {
        HV_TRY(auto full, ConvertToAbsolutePath(record.path));
        destinations.Append(std::move(full));
    }
    for (u64 i = 0; i < destinations.size; ++i) {
        for (u64 j = i + 1; j < destinations.size; ++j) {
            String const a = destinations[i].Items(), b = destinations[j].Items();
            if (a == b || IsTemporaryOf(a, b) || IsTemporaryOf(b, a))
                return HV_ERROR(InvalidArguments, "CheckDistinctDestinations: two requests name one destination");
        }
    }
    return {};
}

// Nothing is requested for a set that could not be stored as asked.
Outcome<void> CheckRequests(const FileDownloader& downloader) {
    HV_TRY(CheckAddresses(downloader));
    return CheckDistinctDestinations(downloader);
}

// `started` comes in as the outcome of CheckRequests: a refused set is reported from here like any other failure
// to start.
void RunDownloaderThread(FileDownloader& downloader, Outcome<void> started) {
    if (started.Succeeded()) started = platform::StartDownloads(downloader);
    if (started.HasError()) detail::ReportDownloadError(downloader, started.Error());
    platform::RunDownloadTransfers(downloader);
}

// Closes the record's temporary file and deletes it, if this downloader wrote it and has not moved it into place.
void DiscardTemporary(DownloadRecord& record) {
    record.mutex.Lock();
    HV_DEFER { record.mutex.Unlock(); };
    record.file.Reset();
    if (!record.temporary_written) return;
    record.temporary_written = false;
    (void)DeleteFile(record.temporary_path);
}

// Moves the complete body to the destination. An empty body never opened the temporary file; it is made here,
// so that an empty file replaces whatever the destination held.
Outcome<void> MoveIntoPlace(DownloadRecord& record) {
    {
        record.mutex.Lock();
        HV_DEFER { record.mutex.Unlock(); };
        record.file.Reset();
        if (!record.temporary_written) {
            HV_TRY(auto empty, OpenFile(record.temporary_path, "wb"_s));
            record.temporary_written = true;
        }
    }
    HV_TRY(MoveFile(record.temporary_path, record.path));
    record.mutex.Lock();
    record.temporary_written = false;
    record.mutex.Unlock();
    return {};
}

} // namespace

f64 MegabytesPerSecond(u64 bytes_in_interval) {
    // Multiplying by 1 / 0.7 rather than dividing keeps the result the one the rate has always shown.
    u64 const bytes_per_second = (u64)((f64)bytes_in_interval * 1.4285714285714286);
    return (f64)bytes_per_second * 9.5367431640625e-07;
}

void StartRateCallback(FileDownloader* downloader) {
    downloader->rate_callback.ScheduleCallback(k_download_rate_interval_ms, true, [downloader]() {
        u64 const downloaded = downloader->downloaded_bytes.load();
        downloader->megabytes_per_second.store(MegabytesPerSecond(downloaded - downloader->previous_downloaded_bytes));
        downloader->previous_downloaded_bytes = downloaded;
    });
}

FileDownloader* CreateFileDownloader(Span<DownloadRequest> requests, Function<void(DownloadFilesEvent)>&& callback) {
    HV_ASSERT(requests.size >= 1 && requests.size <= k_max_download_requests,
              "A downloader takes 1 to 64 requests");
    auto* downloader = GeneralPurposeAllocator::Instance().New<FileDownloader>();
    downloader->callback = std::move(callback);
    downloader->pending.store(AllRequestsBits(requests.size));
    StartRateCallback(downloader);

    auto block = downloader->arena.Allocate(requests.size * sizeof(DownloadRecord), alignof(DownloadRecord));
    auto* records = (DownloadRecord*)block.data;
    for (u64 i = 0; i < requests.size; ++i) {
        auto* record = new (records + i) DownloadRecord {};
        record->url = CopyTerminated(downloader->arena, requests[i].url);
        record->path = CopyTerminated(downloader->arena, requests[i].path);
        record->temporary_path = CopyTerminated(downloader->arena, requests[i].path, k_temporary_suffix);
    }
    downloader->downloads = {records, requests.size};

    // A refused set touches no file, not even what looks like a leftover: it may be another request's destination.
    Outcome<void> checked = CheckRequests(*downloader);
    if (checked.Succeeded()) {
        // A leftover of an earlier, interrupted attempt would otherwise be appended to or moved into place.
        for (auto const& record : downloader->downloads)
            (void)DeleteFile(record.temporary_path);
    }

    downloader->session = platform::CreateDownloadSession(*downloader);
    downloader->thread.Start([downloader, checked]() { RunDownloaderThread(*downloader, checked); },
                             "CreateFileDownloader"_s);
    return downloader;
}

void DestroyFileDownloader(FileDownloader* downloader) {
    RegisteredLoggers {}.Trace(HV_SOURCE_LOCATION(), {});
    // The rate update reads the counters; it is removed first so that it never runs during the tear-down.
    downloader->rate_callback.Cancel();
    platform::StopDownloads(*downloader);
    downloader->thread.Join();
    platform::DestroyDownloadSession(*downloader);
    downloader->session = nullptr;

    // A set that is destroyed before it completed leaves nothing half-written behind.
    for (auto& record : downloader->downloads) {
        DiscardTemporary(record);
        record.~DownloadRecord();
    }
    downloader->downloads = {};
    GeneralPurposeAllocator::Instance().Delete(downloader);
}

// ---------------------------------------------------------------------------------------------------------
// Reports from the platform client

Outcome<void> detail::DownloadResponseStarted(FileDownloader& downloader, u32, u32 status,
                                              Optional<u64> content_length) {
    HV_TRY(CheckHttpStatus(status));
    if (content_length) downloader.total_bytes.fetch_add(content_length.Value());
    return {};
}

Outcome<void> detail::DownloadBodyReceived(FileDownloader& downloader, u32 index, Span<const char> bytes) {
    DownloadRecord& record = downloader.downloads[index];
    {
        record.mutex.Lock();
        HV_DEFER { record.mutex.Unlock(); };
        // A failed set has deleted its temporary files; none is written again.
        if ((downloader.pending.load() & (u64(1) << index)) == 0)
            return HV_ERROR(OperationCancelled, "DownloadBodyReceived after the set failed");
        if (!record.file) {
            HV_TRY(auto file, OpenFile(record.temporary_path, "wb"_s));
            record.file.Emplace(std::move(file));
            record.temporary_written = true;
        }
        HV_TRY(record.file->Write(bytes));
    }
    // Once the set has failed (the pending set is empty), the owner hears nothing more but failures. The
    // count is added after the event, so a handler reading it sees the total before this chunk.
    if (downloader.pending.load() != 0) SendEvent(downloader, DownloadFilesEventType::Progress);
    downloader.downloaded_bytes.fetch_add(bytes.size);
    return {};
}

void detail::DownloadEnded(FileDownloader& downloader, u32 index, Outcome<void> result) {
    DownloadRecord& record = downloader.downloads[index];
    if (result.HasError()) {
        ReportDownloadError(downloader, result.Error());
        return;
    }

    u64 const bit = u64(1) << index;
    bool set_failed = false, last = false;
    Outcome<void> placed {};
    {
        downloader.outcome_mutex.Lock();
        HV_DEFER { downloader.outcome_mutex.Unlock(); };
        // Once the set has failed nothing more is put in place; the failure deletes the temporary files.
        set_failed = (downloader.pending.load() & bit) == 0;
        if (!set_failed) placed = MoveIntoPlace(record);
        if (!set_failed && placed.Succeeded()) last = downloader.pending.fetch_and(~bit) == bit;
    }
    if (set_failed) {
        DiscardTemporary(record);
    } else if (placed.HasError()) {
        ReportDownloadError(downloader, placed.Error());
    } else if (last) {
        SendEvent(downloader, DownloadFilesEventType::Completed);
        downloader.done.Signal();
    }
}

void detail::ReportDownloadError(FileDownloader& downloader, ErrorCode error) {
    u64 unfinished = 0;
    {
        downloader.outcome_mutex.Lock();
        HV_DEFER { downloader.outcome_mutex.Unlock(); };
        unfinished = downloader.pending.exchange(0);
    }
    if (unfinished == 0) return;
    // The transfers still running would otherwise put their files in place later, unseen by the owner, who
    // cannot tell which destinations were written. Their partial files go as well.
    platform::StopDownloads(downloader);
    for (auto& record : downloader.downloads)
        DiscardTemporary(record);
    SendEvent(downloader, DownloadFilesEventType::Failure, error);
    downloader.done.Signal();
}

} // namespace HV
