// The file downloader's rules above the platform client: the checks on a request set, the pending set and its
// first-error and last-file rules, temporary files moved into place or deleted, which failures are tried again,
// when, and from where, the checksum, byte counts and the rate update.
#include "hv_libs/core/hv_downloader.h"

#include <cstring>
#include <utility>

#include "hv_libs/core/hv_assert.h"
#include "hv_libs/core/hv_dynamic_array.h"
#include "hv_libs/core/hv_filesystem.h"
#include "hv_libs/core/hv_format.h"
#include "hv_libs/core/hv_logger.h"
#include "hv_libs/core/hv_scope_guard.h"
#include "hv_libs/core/hv_string.h"
#include "hv_libs/core/hv_time.h"
#include "hv_libs/core/hv_web.h"

namespace HV {

namespace {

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

void SendEvent(FileDownloader& downloader, DownloadFilesEventType type, ErrorCode error = {},
               Optional<u32> failed_request = {}) {
    downloader.callback(
        DownloadFilesEvent {.type = type, .error = error, .downloader = &downloader, .failed_request = failed_request});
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
    return candidate.size == destination.size + k_download_temporary_suffix.size && candidate.StartsWith(destination) &&
           candidate.EndsWith(k_download_temporary_suffix);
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
Outcome<void> CheckRequests(const FileDownloader& downloader, Span<DownloadRequest> requests) {
    HV_TRY(CheckAddresses(downloader));
    for (u64 i = 0; i < requests.size; ++i)
        if (requests[i].sha256.size && !downloader.downloads[i].expected_sha256)
            return HV_ERROR(InvalidArguments, "ParseSha256: a checksum is not 64 hexadecimal digits");
    return CheckDistinctDestinations(downloader);
}

// The bytes of the open `file`, of `size` bytes, hashed from the start. Stops early, failing, when the set is
// destroyed meanwhile: a large file takes a while.
Outcome<Sha256> HashOfFile(const FileDownloader& downloader, File& file, u64 size) {
    Sha256 hash;
    char buffer[k_download_chunk_size];
    for (u64 done = 0; done < size;) {
        if (downloader.destroying.load(std::memory_order_relaxed))
            return HV_ERROR(OperationCancelled, "HashOfFile: the set is being destroyed");
        u64 const wanted = size - done < sizeof(buffer) ? size - done : sizeof(buffer);
        u64 const read = std::fread(buffer, 1, wanted, file.Stream());
        if (read != wanted) return HV_ERROR(FailedReadingFile, "fread");
        hash.Update({buffer, read});
        done += read;
    }
    return hash;
}

// Checks that the temporary file is the one `kept` describes, completes the state (its hash, when the request
// expects a checksum) and opens the file to append the rest. Called with the record's mutex held.
Outcome<void> ContinueKeptTemporary(const FileDownloader& downloader, DownloadRecord& record, DownloadResume& kept) {
    {
        HV_TRY(auto file, OpenFile(record.temporary_path, "rb"_s));
        HV_TRY(u64 const size, file.FileSize());
        if (size != kept.bytes) return HV_ERROR(InvalidArguments, "the kept temporary file has another size");
        if (!record.expected_sha256)
            kept.hash.Reset();
        else if (!kept.hash) {
            HV_TRY(auto hash, HashOfFile(downloader, file, size));
            kept.hash.Emplace(std::move(hash));
        }
    }
    HV_TRY(auto appended, OpenFile(record.temporary_path, "ab"_s));
    record.file.Emplace(std::move(appended));
    return {};
}

// On the downloader's thread, before any request: each download handed a kept state continues from it when its
// temporary file still fits it, and otherwise starts from zero without the file.
void TakeOverKeptTemporaries(FileDownloader& downloader) {
    for (u32 index = 0; index < downloader.downloads.size; ++index) {
        DownloadRecord& record = downloader.downloads[index];
        record.mutex.Lock();
        HV_DEFER { record.mutex.Unlock(); };
        // A set cancelled meanwhile leaves the state as it was handed in, for the owner to take back.
        if (!record.kept || downloader.pending.load() == 0) continue;
        DownloadResume kept = std::move(record.kept.Value());
        record.kept.Reset();
        if (auto const continued = ContinueKeptTemporary(downloader, record, kept); continued.HasError()) {
            record.file.Reset();
            record.temporary_written = false;
            (void)DeleteFile(record.temporary_path);
            LogAsOneLine(Format("Download of {} cannot continue the {} bytes kept by an earlier try ({}); it starts "
                                "from zero"_s,
                                record.log_name, kept.bytes, continued.Error())
                             .Items(),
                         LogLevel::Warning);
            continue;
        }
        downloader.downloaded_bytes.fetch_add(kept.bytes);
        Log(Format("Download of {} continues from byte {}, kept by an earlier try"_s, record.log_name, kept.bytes)
                .Items(),
            LogLevel::Info);
        record.resume = std::move(kept);
    }
}

// `started` comes in as the outcome of CheckRequests: a refused set is reported from here like any other failure
// to start.
void RunDownloaderThread(FileDownloader& downloader, Outcome<void> started) {
    if (started.Succeeded()) {
        TakeOverKeptTemporaries(downloader);
        started = platform::StartDownloads(downloader);
    }
    if (started.HasError()) detail::ReportDownloadError(downloader, started.Error());
    platform::RunDownloadTransfers(downloader);
}

// ---------------------------------------------------------------------------------------------------------
// Tries

u64 Bit(u32 index) { return u64(1) << index; }

bool IsUnfinished(const FileDownloader& downloader, u32 index) { return (downloader.pending.load() & Bit(index)) != 0; }

// The statuses a server gives when it may well answer the same request a moment later.
bool IsTransientStatus(u32 status) {
    switch (status) {
        case 408: // request time-out
        case 429: // too many requests
        case 500:
        case 502:
        case 503:
        case 504: return true;
        default: return false;
    }
}

bool IsHeaderText(String text) {
    for (char c : text)
        if (c < ' ' || c > '~') return false;
    return true;
}

// What an If-Range may name: a strong ETag (a weak one is not allowed there), else the date. Anything that would
// not fit a header line safely is not kept, and the file is then not continued.
String ValidatorOf(const DownloadResponseHeaders& headers) {
    constexpr u64 k_longest = 512;
    String const etag = headers.etag;
    if (etag.size >= 2 && etag.size <= k_longest && etag[0] == '"' && etag[etag.size - 1] == '"' && IsHeaderText(etag))
        return etag;
    if (headers.last_modified.size <= k_longest && IsHeaderText(headers.last_modified)) return headers.last_modified;
    return {};
}

// A decimal number of seconds, of which no more than k_longest_retry_after_seconds are waited: a server that
// wants much longer is not kept waiting for. The date form is not taken; the usual waits apply then.
Optional<u32> ParseRetryAfter(String text) {
    auto const seconds = ParseHeaderNumber(text);
    if (!seconds) return k_nullopt;
    return seconds.Value() < k_longest_retry_after_seconds ? (u32)seconds.Value() : k_longest_retry_after_seconds;
}

// Makes `size` the file's full size in `total_bytes`, in place of what was counted for it before. Called with the
// record's mutex held.
void CountFullSize(FileDownloader& downloader, DownloadRecord& record, Optional<u64> size) {
    if (!size || size.Value() == record.counted_size) return;
    if (size.Value() > record.counted_size)
        downloader.total_bytes.fetch_add(size.Value() - record.counted_size);
    else
        downloader.total_bytes.fetch_sub(record.counted_size - size.Value());
    record.counted_size = size.Value();
}

// The bytes already in the temporary file are dropped: the counts go back by them and the file is emptied.
// Called with the record's mutex held.
Outcome<void> StartFromZero(FileDownloader& downloader, DownloadRecord& record) {
    record.restart_from_zero = false;
    record.body_complete = false;
    if (record.resume.hash) record.resume.hash->Reset();
    downloader.downloaded_bytes.fetch_sub(record.resume.bytes);
    record.resume.bytes = 0;
    if (!record.temporary_written) return {};
    record.file.Reset();
    HV_TRY(auto file, OpenFile(record.temporary_path, "wb"_s));
    record.file.Emplace(std::move(file));
    return {};
}

// The byte the next try asks from: the temporary file's end when its bytes may be continued, else 0. Called with
// the record's mutex held.
u64 NextTryStart(const DownloadRecord& record) {
    bool const continues = record.resume.bytes != 0 && record.resume.validator.size != 0 && !record.restart_from_zero;
    return continues ? record.resume.bytes : 0;
}

// The end of a download that is in place, with the time since the set began and the rate of what it received.
void LogCompletion(const FileDownloader& downloader, DownloadRecord& record) {
    u64 size, received;
    {
        record.mutex.Lock();
        HV_DEFER { record.mutex.Unlock(); };
        size = record.resume.bytes;
        received = record.received_bytes;
    }
    f64 const seconds = (f64)(MonotonicTicks() - downloader.created_ticks) / (f64)MonotonicTicksPerSecond();
    f64 const rate = seconds > 0 ? (f64)received / seconds / 1048576.0 : 0.0;
    Log(Format("Download of {} complete: {} bytes, {} of them received in {.2} s ({.2} MB/s)."_s, record.log_name, size,
               received, seconds, rate)
            .Items(),
        LogLevel::Info);
}

// On the scheduler thread, once the wait is over: asks the client for the next try.
void StartNextTry(FileDownloader& downloader, u32 index) {
    // A set that has failed meanwhile has stopped its client and deleted its temporary files.
    if (!IsUnfinished(downloader, index)) return;
    ScratchScope scratch;
    String lines[2];
    u32 const count = detail::NextTryHeaderLines(downloader, index, scratch.Allocator(), lines);
    platform::RestartDownload(downloader, index, {lines, count});
}

void ScheduleNextTry(FileDownloader& downloader, u32 index, s32 wait_ms) {
    downloader.downloads[index].retry.ScheduleCallback(wait_ms, false,
                                                       [&downloader, index]() { StartNextTry(downloader, index); });
}

// How long to wait before the further try number `retry` (from 0): the usual wait, or the server's Retry-After
// when it asks for longer.
s32 RetryWait(u32 retry, Optional<u32> retry_after_seconds) {
    s32 const usual = k_download_retry_waits_ms[retry];
    s32 const asked = retry_after_seconds ? (s32)retry_after_seconds.Value() * 1000 : 0;
    return asked > usual ? asked : usual;
}

// True when the failed transfer gets another try, which is then scheduled. A transfer that failed because the set
// had already ended is not this download's failure, and is not logged as one.
bool TryAgainAfterFailure(FileDownloader& downloader, u32 index, TransferFailure failure, ErrorCode reason) {
    DownloadRecord& record = downloader.downloads[index];
    s32 wait_ms = 0;
    u32 try_number = 0;
    u64 next_start = 0;
    bool tried_again = false;
    {
        record.mutex.Lock();
        HV_DEFER { record.mutex.Unlock(); };
        if (record.answer_failure) failure = record.answer_failure.Value();
        record.answer_failure.Reset();
        Optional<u32> const retry_after = record.retry_after_seconds;
        record.retry_after_seconds.Reset();
        try_number = record.retries + 1;
        tried_again = failure == TransferFailure::Transient && record.retries < k_download_retries;
        if (tried_again) {
            wait_ms = RetryWait(record.retries, retry_after);
            next_start = NextTryStart(record);
            ++record.retries;
        }
    }
    if (!IsUnfinished(downloader, index)) return false;
    if (!tried_again) {
        LogAsOneLine(Format("Download of {} failed on try {} of {}: {} It is not tried again."_s, record.log_name,
                            try_number, k_download_retries + 1, reason)
                         .Items(),
                     LogLevel::Error);
        return false;
    }
    LogAsOneLine(Format("Download of {} failed on try {} of {}: {} Trying again in {} ms from byte {}."_s,
                        record.log_name, try_number, k_download_retries + 1, reason, wait_ms, next_start)
                     .Items(),
                 LogLevel::Warning);
    ScheduleNextTry(downloader, index, wait_ms);
    return true;
}

// The complete body's checksum, when one is expected. A mismatch gets one fresh try from zero (true), then fails.
Outcome<bool> CheckContent(FileDownloader& downloader, u32 index) {
    DownloadRecord& record = downloader.downloads[index];
    if (!record.expected_sha256) return false;
    {
        record.mutex.Lock();
        HV_DEFER { record.mutex.Unlock(); };
        if (record.resume.hash->Finish() == record.expected_sha256.Value()) return false;
        if (record.checksum_retried) {
            Log(Format("Download of {} does not match its checksum again; it is not tried again."_s, record.log_name)
                    .Items(),
                LogLevel::Error);
            return HV_ERROR(ChecksumMismatch, "SHA-256 of the download");
        }
        record.checksum_retried = true;
        record.restart_from_zero = true;
    }
    Log(Format("Download of {} does not match its checksum; fetching it once more from zero."_s, record.log_name)
            .Items(),
        LogLevel::Warning);
    ScheduleNextTry(downloader, index, 0);
    return true;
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

// After the set has failed: closes the record's temporary file, and deletes it unless the owner asked to keep it.
void CloseOrDiscardTemporary(FileDownloader& downloader, DownloadRecord& record) {
    if (!downloader.keep_partial_downloads) {
        DiscardTemporary(record);
        return;
    }
    record.mutex.Lock();
    HV_DEFER { record.mutex.Unlock(); };
    record.file.Reset();
}

// Ends the set as failed unless it has ended already: the transfers stop and no destination is written after
// this. The owner hears of it by `done`, and by `event` when there is one.
void EndSetAsFailed(FileDownloader& downloader, Optional<DownloadFilesEvent> event) {
    u64 unfinished = 0;
    {
        downloader.outcome_mutex.Lock();
        HV_DEFER { downloader.outcome_mutex.Unlock(); };
        unfinished = downloader.pending.exchange(0);
    }
    if (unfinished == 0) return;
    // The transfers still running would otherwise put their files in place later, unseen by the owner, who
    // cannot tell which destinations were written. Their partial files go as well, unless they are kept.
    platform::StopDownloads(downloader);
    for (auto& record : downloader.downloads)
        CloseOrDiscardTemporary(downloader, record);
    if (event) downloader.callback(event.Value());
    downloader.done.Signal();
}

bool IsWorthContinuing(const DownloadResume& resume) { return resume.bytes != 0 && resume.validator.size != 0; }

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

DownloadResume::DownloadResume(const DownloadResume& other)
    : validator(other.validator.Items(), GeneralPurposeAllocator::Instance()), bytes(other.bytes), hash(other.hash) {}

DownloadResume& DownloadResume::operator=(const DownloadResume& other) {
    if (this != &other) {
        Assign(validator, other.validator.Items());
        bytes = other.bytes;
        hash = other.hash;
    }
    return *this;
}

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

FileDownloader* CreateFileDownloader(Span<DownloadRequest> requests, Function<void(DownloadFilesEvent)>&& callback,
                                     DownloadSetOptions options) {
    HV_ASSERT(requests.size >= 1 && requests.size <= k_max_download_requests,
              "A downloader takes 1 to 64 requests");
    auto* downloader = GeneralPurposeAllocator::Instance().New<FileDownloader>();
    downloader->callback = std::move(callback);
    downloader->keep_partial_downloads = options.keep_partial_downloads;
    downloader->report_each_download = options.report_each_download;
    downloader->created_ticks = MonotonicTicks();
    downloader->pending.store(AllRequestsBits(requests.size));
    StartRateCallback(downloader);

    auto block = downloader->arena.Allocate(requests.size * sizeof(DownloadRecord), alignof(DownloadRecord));
    auto* records = (DownloadRecord*)block.data;
    for (u64 i = 0; i < requests.size; ++i) {
        auto* record = new (records + i) DownloadRecord {};
        record->url = CopyTerminated(downloader->arena, requests[i].url);
        record->path = CopyTerminated(downloader->arena, requests[i].path);
        record->temporary_path = CopyTerminated(downloader->arena, requests[i].path, k_download_temporary_suffix);
        record->log_name = requests[i].name.size ? CopyTerminated(downloader->arena, requests[i].name)
                                                 : AddressForLog(requests[i].url, downloader->arena).Items();
        if (requests[i].sha256.size) record->expected_sha256 = ParseSha256(requests[i].sha256);
        if (record->expected_sha256) record->resume.hash.Emplace();
        if (requests[i].resume && IsWorthContinuing(*requests[i].resume)) record->kept.Emplace(*requests[i].resume);
    }
    downloader->downloads = {records, requests.size};

    // A refused set touches no file, not even what looks like a leftover: it may be another request's destination.
    Outcome<void> checked = CheckRequests(*downloader, requests);
    if (checked.Succeeded()) {
        // A leftover of an earlier, interrupted attempt would otherwise be appended to or moved into place. A
        // kept one is checked on the downloader's thread.
        for (auto& record : downloader->downloads) {
            if (record.kept)
                record.temporary_written = true;
            else
                (void)DeleteFile(record.temporary_path);
        }
    }

    downloader->session = platform::CreateDownloadSession(*downloader);
    downloader->thread.Start([downloader, checked]() { RunDownloaderThread(*downloader, checked); },
                             "CreateFileDownloader"_s);
    return downloader;
}

void CancelFileDownloads(FileDownloader* downloader) { EndSetAsFailed(*downloader, k_nullopt); }

Optional<DownloadResume> TakePartialDownload(FileDownloader* downloader, u32 index) {
    HV_ASSERT(downloader->keep_partial_downloads && downloader->pending.load() == 0,
              "only a failed set that keeps its partial downloads gives them away");
    DownloadRecord& record = downloader->downloads[index];
    record.mutex.Lock();
    HV_DEFER { record.mutex.Unlock(); };
    // A state handed in and never taken over goes back as it came, its file untouched.
    if (record.kept) {
        Optional<DownloadResume> kept = std::move(record.kept);
        record.temporary_written = false;
        return kept;
    }
    if (!record.temporary_written || record.body_complete || record.restart_from_zero ||
        !IsWorthContinuing(record.resume))
        return k_nullopt;
    record.file.Reset();
    record.temporary_written = false;
    return std::move(record.resume);
}

void DestroyFileDownloader(FileDownloader* downloader) {
    RegisteredLoggers {}.Trace(HV_SOURCE_LOCATION(), {});
    downloader->destroying.store(true, std::memory_order_relaxed);
    // The rate update reads the counters; it is removed first so that it never runs during the tear-down.
    downloader->rate_callback.Cancel();
    platform::StopDownloads(*downloader);
    downloader->thread.Join();
    // Nothing schedules a try any more; one that is waiting is dropped, one that is starting is waited for.
    for (auto& record : downloader->downloads)
        record.retry.Cancel();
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

namespace {

// DownloadResponseStarted's rules for the answer, with the record's mutex held.
Outcome<void> AcceptResponse(FileDownloader& downloader, u32 index, u32 status, Optional<u64> content_length,
                             const DownloadResponseHeaders& headers) {
    DownloadRecord& record = downloader.downloads[index];
    // A failed set may keep the temporary file for a later one: an answer that arrives now must not empty it.
    if (!IsUnfinished(downloader, index))
        return HV_ERROR(OperationCancelled, "DownloadResponseStarted after the set failed");
    record.retry_after_seconds = ParseRetryAfter(headers.retry_after);

    auto const accepted = CheckHttpStatus(status);
    if (accepted.HasError()) {
        // A range past the end: the file has shrunk under the same validator, or our count is wrong.
        bool const range_refused = status == 416 && record.ranged;
        if (range_refused) record.restart_from_zero = true;
        record.answer_failure =
            range_refused || IsTransientStatus(status) ? TransferFailure::Transient : TransferFailure::Permanent;
        return accepted.Error();
    }

    if (record.ranged && status == 206) {
        auto const range = ParseContentRange(headers.content_range);
        if (!range || range->first != record.resume.bytes) {
            record.restart_from_zero = true;
            record.answer_failure = TransferFailure::Transient;
            return InvalidServerResponse(HV_ERROR_CONTEXT("Content-Range"));
        }
        CountFullSize(downloader, record, range->complete_length);
        return {};
    }

    // The whole file: whatever an earlier try left in the temporary file goes.
    if (record.resume.bytes) {
        if (record.ranged)
            Log(Format("Download of {}: the server sends the whole file (status {}) instead of the rest from byte {}; "
                       "it starts again from zero."_s,
                       record.log_name, status, record.resume.bytes)
                    .Items(),
                LogLevel::Info);
        auto const emptied = StartFromZero(downloader, record);
        if (emptied.HasError()) {
            record.answer_failure = TransferFailure::Permanent;
            return emptied.Error();
        }
    }
    Assign(record.resume.validator, ValidatorOf(headers));
    CountFullSize(downloader, record, content_length);
    return {};
}

// Tells the owner that request `index` has an accepted answer, with the validator its body's bytes go by.
void ReportAnswer(FileDownloader& downloader, u32 index) {
    DownloadRecord& record = downloader.downloads[index];
    ScratchScope scratch;
    DynamicString validator {scratch.Allocator()};
    {
        record.mutex.Lock();
        HV_DEFER { record.mutex.Unlock(); };
        Assign(validator, record.resume.validator.Items());
    }
    if (!IsUnfinished(downloader, index)) return;
    downloader.callback(DownloadFilesEvent {.type = DownloadFilesEventType::Answered,
                                            .error = {},
                                            .downloader = &downloader,
                                            .request = index,
                                            .validator = validator.Items()});
}

} // namespace

Outcome<void> detail::DownloadResponseStarted(FileDownloader& downloader, u32 index, u32 status,
                                              Optional<u64> content_length, const DownloadResponseHeaders& headers) {
    {
        DownloadRecord& record = downloader.downloads[index];
        record.mutex.Lock();
        HV_DEFER { record.mutex.Unlock(); };
        HV_TRY(AcceptResponse(downloader, index, status, content_length, headers));
    }
    if (downloader.report_each_download) ReportAnswer(downloader, index);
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
        record.resume.bytes += bytes.size;
        record.received_bytes += bytes.size;
        if (record.resume.hash) record.resume.hash->Update(bytes);
    }
    // Once the set has failed (the pending set is empty), the owner hears nothing more but failures. The
    // count is added after the event, so a handler reading it sees the total before this chunk.
    if (downloader.pending.load() != 0) SendEvent(downloader, DownloadFilesEventType::Progress);
    downloader.downloaded_bytes.fetch_add(bytes.size);
    return {};
}

void detail::DownloadEnded(FileDownloader& downloader, u32 index, Outcome<void> result, TransferFailure failure) {
    DownloadRecord& record = downloader.downloads[index];
    if (result.HasError()) {
        if (!TryAgainAfterFailure(downloader, index, failure, result.Error()))
            ReportDownloadError(downloader, result.Error(), index);
        return;
    }
    record.mutex.Lock();
    record.body_complete = true;
    record.mutex.Unlock();
    auto const checked = CheckContent(downloader, index);
    if (checked.HasError()) {
        ReportDownloadError(downloader, checked.Error(), index);
        return;
    }
    if (checked.Value()) return;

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
        return;
    }
    if (placed.HasError()) {
        ReportDownloadError(downloader, placed.Error(), index);
        return;
    }
    if (downloader.report_each_download)
        downloader.callback(
            DownloadFilesEvent {.type = DownloadFilesEventType::FileCompleted, .error = {}, .downloader = &downloader, .request = index});
    LogCompletion(downloader, record);
    if (last) {
        SendEvent(downloader, DownloadFilesEventType::Completed);
        downloader.done.Signal();
    }
}

void detail::ReportDownloadError(FileDownloader& downloader, ErrorCode error, Optional<u32> index) {
    EndSetAsFailed(downloader, DownloadFilesEvent {.type = DownloadFilesEventType::Failure,
                                                   .error = error,
                                                   .downloader = &downloader,
                                                   .failed_request = index});
}

u32 detail::NextTryHeaderLines(FileDownloader& downloader, u32 index, Allocator& allocator, String (&lines)[2]) {
    DownloadRecord& record = downloader.downloads[index];
    record.mutex.Lock();
    HV_DEFER { record.mutex.Unlock(); };
    record.ranged = NextTryStart(record) != 0;
    if (!record.ranged) return 0;
    // Null-terminated, so that a client may hand them to C interfaces.
    lines[0] = CopyTerminated(allocator, Format("Range: bytes={}-"_s, record.resume.bytes).Items());
    lines[1] = CopyTerminated(allocator, Format("If-Range: {}"_s, record.resume.validator.Items()).Items());
    return 2;
}

} // namespace HV
