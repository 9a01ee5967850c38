// The file downloader: a set of files fetched over HTTPS in parallel, each into its own destination, with
// byte counts and a rate the owner reads while it runs, and one event function told of progress, the first
// error and the end of the whole set.
#pragma once

#include <atomic>

#include "hv_libs/core/hv_allocators.h"
#include "hv_libs/core/hv_base.h"
#include "hv_libs/core/hv_dynamic_array.h"
#include "hv_libs/core/hv_error_code.h"
#include "hv_libs/core/hv_file.h"
#include "hv_libs/core/hv_function.h"
#include "hv_libs/core/hv_mutex.h"
#include "hv_libs/core/hv_optional.h"
#include "hv_libs/core/hv_outcome.h"
#include "hv_libs/core/hv_scheduler.h"
#include "hv_libs/core/hv_sha256.h"
#include "hv_libs/core/hv_span.h"
#include "hv_libs/core/hv_threading.h"

namespace HV {

struct FileDownloader;

namespace platform {
// The platform client's state for one downloader (libcurl's multi handle, WinHTTP's session).
struct DownloadSession;
} // namespace platform

// Where one file's download stands, so that a new try continues it with a ranged request instead of starting
// again: within a set after a transient failure, or in a later set that is handed what a failed one kept (see
// TakePartialDownload). The address is the request's.
struct DownloadResume {
    // The strong ETag of the answer whose bytes the temporary file holds, else its Last-Modified: a ranged request
    // names it in If-Range, so that a changed file comes whole. Empty when the answer had neither; a new try then
    // starts from zero.
    DynamicString validator {GeneralPurposeAllocator::Instance()};
    // Bytes in the temporary file, all counted in `downloaded_bytes`.
    u64 bytes = 0;
    // The SHA-256 of those bytes, kept only when the request expects a checksum.
    Optional<Sha256> hash;

    DownloadResume() = default;
    DownloadResume(const DownloadResume& other);
    DownloadResume& operator=(const DownloadResume& other);
    DownloadResume(DownloadResume&&) noexcept = default;
    DownloadResume& operator=(DownloadResume&&) noexcept = default;
};

struct DownloadRequest {
    // Absolute URL, UTF-8. Fetched over HTTPS whatever its scheme says; an explicit port is kept.
    String url;
    // Destination file path, UTF-8.
    String path;
    // The content's SHA-256 as 64 hexadecimal digits, checked against the bytes as they are written; empty checks
    // nothing.
    String sha256 {};
    // What an earlier set of this process kept of this download in "<path>.download" (the same address and
    // checksum): when the file still holds exactly `bytes` bytes, the download continues from there, counted as
    // downloaded already; otherwise it starts from zero. Copied; none starts from zero.
    const DownloadResume* resume = nullptr;
    // How the log names this download (a component's name); empty names it by its address as AddressForLog gives
    // it. The set logs each download's continuation of kept bytes, each further try (why, after how long, from
    // which byte), a try that gives up, a checksum mismatch and the end with the time and rate; never a query.
    String name {};
};

struct DownloadSetOptions {
    // A set that fails or is cancelled keeps the temporary files of its unfinished downloads, closed, for the
    // owner to take with TakePartialDownload before DestroyFileDownloader, which deletes what was not taken.
    bool keep_partial_downloads = false;
    // The owner also hears where each download stands (Answered, FileCompleted), to record it while the set runs:
    // a process that is killed never reaches the set's end.
    bool report_each_download = false;
};

enum class DownloadFilesEventType : u32 {
    Progress = 0, // a chunk was written to some file
    Failure = 1, // the downloads failed
    Completed = 2, // every file is complete
    // With report_each_download only. Request `request` has an answer whose body follows: its first, a
    // continuation, or a start from zero. From now until the next Answered its temporary file holds bytes of the
    // content `validator` names (empty when the answer named none, so that they cannot be continued). Sent
    // before the first byte of that body is written.
    Answered = 3,
    // With report_each_download only. Request `request`'s file is complete at its destination.
    FileCompleted = 4,
};

struct DownloadFilesEvent {
    DownloadFilesEventType type;
    // Meaningful only for Failure; the empty code otherwise.
    ErrorCode error;
    // The downloader that sends the event, so that a handler can read its counters even when the event comes
    // before CreateFileDownloader has returned to the owner.
    FileDownloader* downloader;
    // For Failure: the index of the request whose download failed; none when the set failed as a whole (it was
    // refused, or could not be started).
    Optional<u32> failed_request {};
    // For Answered and FileCompleted: the index of the request.
    u32 request = 0;
    // For Answered: the validator, valid during the call.
    String validator {};
};

// How a transfer that failed in the platform client failed.
enum class TransferFailure : u8 {
    // Another try will not help: TLS and certificate failures, a refused connection, anything not known to pass.
    Permanent,
    // Worth another try: a connection cut or reset, a body shorter than announced, a receive time-out.
    Transient,
};

// One request's state. Internal to the downloader and its platform client.
struct DownloadRecord {
    // Null-terminated copies in the downloader's arena.
    String url;
    String path;
    // `path` followed by ".download": where the body is written until it is complete.
    String temporary_path;
    // The content's checksum; none checks nothing.
    Optional<Sha256Digest> expected_sha256;
    // Guards everything below but `retry`.
    Mutex mutex;
    // The state the request handed in, until the downloader's thread has checked the temporary file against it.
    Optional<DownloadResume> kept;
    // Open from the first chunk of the body until the file is complete, through failed tries.
    Optional<File> file;
    // The temporary file is this downloader's to move into place or delete: it wrote it, or took it over from a
    // kept state, and has not given it away.
    bool temporary_written = false;
    // The whole body is in the temporary file: nothing of it is left to continue.
    bool body_complete = false;
    DownloadResume resume;
    // The file's full size as counted in `total_bytes`; 0 while none is known.
    u64 counted_size = 0;
    // The request under way asks for the bytes from `resume.bytes` on.
    bool ranged = false;
    // The temporary file's bytes must not be continued (they failed the checksum, or the server would not give
    // the rest): the next try starts from zero.
    bool restart_from_zero = false;
    // Further tries taken after transient failures, and whether the fresh try after a checksum mismatch was taken.
    u32 retries = 0;
    bool checksum_retried = false;
    // The last answer's Retry-After, in seconds.
    Optional<u32> retry_after_seconds;
    // Set when the rules here refused an answer: how that transfer's failure counts, whatever the client says.
    Optional<TransferFailure> answer_failure;
    // Starts the next try once its wait is over.
    ScheduledCallback retry;
    // How log lines name the download, in the downloader's arena.
    String log_name;
    // Bytes of the body received by this set, over every try (kept bytes it continued from not counted).
    u64 received_bytes = 0;
};

// At most this many requests: one bit each in `pending`.
inline constexpr u64 k_max_download_requests = 64;
// Added to a destination's path to name the file its body is written to until it is complete.
inline constexpr String k_download_temporary_suffix = ".download"_s;
// Each body arrives in chunks of at most this many bytes, so memory does not grow with the file size.
inline constexpr u64 k_download_chunk_size = 16384;
inline constexpr s32 k_download_rate_interval_ms = 700;
// A transfer that fails transiently is tried again up to this many times, after these waits (or the answer's
// Retry-After, when it asks for longer, up to k_longest_retry_after_seconds).
inline constexpr u32 k_download_retries = 4;
inline constexpr s32 k_download_retry_waits_ms[k_download_retries] = {500, 1000, 2000, 4000};
inline constexpr u32 k_longest_retry_after_seconds = 30;

struct FileDownloader {
    // Bit i is set while request i is unfinished. All set at creation; emptied at once by the first error.
    std::atomic<u64> pending {0};
    // Held while a file is moved into place and its bit cleared, and while the first error empties `pending`:
    // no destination is written once the set has failed.
    Mutex outcome_mutex;
    // Bytes written to files so far, over all requests.
    std::atomic<u64> downloaded_bytes {0};
    // The sum of the Content-Length values of the responses received so far (none adds 0).
    std::atomic<u64> total_bytes {0};
    // Signalled when the set completes or fails.
    AutoResetEvent done;
    ScheduledCallback rate_callback;
    // `downloaded_bytes` at the previous rate update; touched only by the rate update.
    u64 previous_downloaded_bytes = 0;
    // Units of 1048576 bytes per second over the last rate interval; 0 until the first update.
    std::atomic<f64> megabytes_per_second {0};
    // Owns the records and the copies of every URL and path.
    ArenaAllocator arena {GeneralPurposeAllocator::Instance()};
    platform::DownloadSession* session = nullptr;
    Span<DownloadRecord> downloads {};
    Function<void(DownloadFilesEvent)> callback;
    // Issues the requests and, where the platform client has no threads of its own, runs the transfers.
    Thread thread;
    bool keep_partial_downloads = false;
    bool report_each_download = false;
    // Set when the owner destroys the set: work of the downloader's thread that is not a transfer stops early.
    std::atomic<bool> destroying {false};
    // MonotonicTicks when the set was created, for the time and rate each download's end logs.
    s64 created_ticks = 0;
};

// ---------------------------------------------------------------------------------------------------------
// Implemented once (hv_downloader.cpp)

// Copies the requests, deletes leftover "<path>.download" files of earlier attempts, starts every download in
// the background and returns at once (never null). `requests` holds 1 to 64 entries. `callback` receives any
// number of Progress events and then one Completed event, or Failure events: only the first error is reported
// as such, and nothing but Failure events follows it. It runs on the downloader's threads, possibly on several
// at once, and must not destroy the downloader. A status outside 2xx fails the set with the HTTP error and
// that body is never stored; a complete empty body leaves an empty file.
// A set in which two requests name one destination (compared in full form, so "a//b" and "a/x/../b" meet
// "a/b"), or one names another's temporary file, or a checksum is not 64 hexadecimal digits, fails with
// InvalidArguments (a Failure event from the downloader's thread) before anything is requested or deleted; so
// does an address that is not UTF-8 (TextEncodingInvalid).
// A transfer that fails transiently (the connection cut or reset, a body shorter than announced, a receive
// time-out, or the status 408, 429, 500, 502, 503 or 504) is tried again up to k_download_retries times after
// the waits k_download_retry_waits_ms, continuing from the bytes already written with a ranged request that
// names the first answer's validator; a server that sends the whole file instead, or refuses the range, starts
// it from zero. Other failures, and the last try's, fail the set. A body whose SHA-256 differs from the expected
// one is fetched once more from zero, then fails the set with ChecksumMismatch.
// Each file's full size counts once in `total_bytes`; a continued transfer's bytes are counted once, and
// `downloaded_bytes` goes back only by the bytes of a file that starts from zero.
// Once the set has failed no destination is written: the transfers still running are stopped and every
// temporary file is deleted before the Failure event is sent.
// A request that hands in a kept state (`resume`) has its temporary file checked on the downloader's thread: the
// set then starts that download as a continuation, with Range and If-Range, unless the file's size differs
// (missing, changed), when it starts from zero. A kept state without a hash for a request that expects a
// checksum has the file's bytes read once to rebuild it.
FileDownloader* CreateFileDownloader(Span<DownloadRequest> requests, Function<void(DownloadFilesEvent)>&& callback,
                                     DownloadSetOptions options = {});

// The owner's cancel: unless the set has completed or failed already, it ends as failed, without a Failure event
// (the owner knows why). The transfers stop, no destination is written once this has returned, and `done` is
// signalled. Temporary files are kept or deleted as for any failure.
void CancelFileDownloads(FileDownloader* downloader);

// For a set created with keep_partial_downloads that has failed or been cancelled, before DestroyFileDownloader:
// the resume state of request `index` when its temporary file holds part of the body that a later set may
// continue; the file is then the caller's, closed and left in place. None for a download that completed, kept
// nothing worth continuing (no validator, no bytes, bytes that must not be continued), or was taken already.
Optional<DownloadResume> TakePartialDownload(FileDownloader* downloader, u32 index);

// Stops the downloads still running, waits for the downloader's thread and frees everything. Called once for
// every downloader, also after it completed or failed. Temporary files of unfinished downloads that the owner
// has not taken are deleted.
void DestroyFileDownloader(FileDownloader* downloader);

// Schedules the rate update every 700 ms; CreateFileDownloader calls it.
void StartRateCallback(FileDownloader* downloader);

// The rate for `bytes` received in one 700 ms interval, in units of 1048576 bytes per second: whole bytes per
// second (rounded down) times 2^-20.
f64 MegabytesPerSecond(u64 bytes_in_interval);

// The headers of an answer that the retry rules read: values as received without surrounding white space, empty
// when absent. Valid during the call they are passed to.
struct DownloadResponseHeaders {
    String content_range;
    String etag;
    String last_modified;
    String retry_after;
};

namespace detail {
// What the platform client reports for request `index`, on whatever thread it delivers on. An error returned
// by the first two ends that transfer; the client then reports it through DownloadEnded. A transfer started
// again by RestartDownload reports the same way.

// The head of the final response (after redirects) has arrived. `content_length` is empty when there is none.
Outcome<void> DownloadResponseStarted(FileDownloader& downloader, u32 index, u32 status,
                                      Optional<u64> content_length, const DownloadResponseHeaders& headers = {});
// A chunk of the body, at most k_download_chunk_size bytes.
Outcome<void> DownloadBodyReceived(FileDownloader& downloader, u32 index, Span<const char> bytes);
// The transfer has ended: its body is complete, or `result` holds why it stopped and `failure` whether the
// client takes that for transient (an error the two reports above returned may be passed as Permanent: the
// rules here remember how they count it). Nothing follows for it unless it is started again. Reports may still
// arrive after StopDownloads for transfers that were ending at that moment.
void DownloadEnded(FileDownloader& downloader, u32 index, Outcome<void> result,
                   TransferFailure failure = TransferFailure::Permanent);
// Fails the set with `error` (of request `index`, when it is one request's) unless an error was reported before:
// stops the transfers and deletes the temporary files (closes them, for a set that keeps them).
void ReportDownloadError(FileDownloader& downloader, ErrorCode error, Optional<u32> index = {});
// The extra header lines of request `index`'s next try, put in `lines` (their text from `allocator`): a Range
// from the bytes the temporary file holds and an If-Range with their validator, when there is something to
// continue; nothing otherwise. The number of lines.
u32 NextTryHeaderLines(FileDownloader& downloader, u32 index, Allocator& allocator, String (&lines)[2]);
} // namespace detail

} // namespace HV

// ---------------------------------------------------------------------------------------------------------
// Implemented per platform (hv_web_posix.cpp, hv_web_windows.cpp)

namespace HV::platform {
// Made on the owner's thread before the downloader's thread starts.
DownloadSession* CreateDownloadSession(FileDownloader& downloader);
// On the downloader's thread: issues every request, in order, each with its detail::NextTryHeaderLines (a
// continued download asks for the rest). An error ends the issuing; the requests issued before it keep running.
Outcome<void> StartDownloads(FileDownloader& downloader);
// On the downloader's thread, after StartDownloads: runs the transfers until every one has ended or
// StopDownloads is called. A client with threads of its own returns at once.
void RunDownloadTransfers(FileDownloader& downloader);
// From the owner's thread before it joins the downloader's thread, or from a report on any of the downloader's
// threads once the set has failed: makes the transfers stop promptly. Nothing is reported for them once the
// transfers that were ending at that moment have been reported.
void StopDownloads(FileDownloader& downloader);
// After the downloader's thread has ended: releases the session and everything it still holds.
void DestroyDownloadSession(FileDownloader& downloader);
// Starts request `index` again, after its transfer has ended, with the same address and these extra request
// header lines ("Name: value", without line ends), which it copies. Called from the scheduler thread; it must
// not block, and does nothing once StopDownloads has been called. The new transfer reports as the first did.
void RestartDownload(FileDownloader& downloader, u32 index, Span<const String> header_lines);
} // namespace HV::platform
