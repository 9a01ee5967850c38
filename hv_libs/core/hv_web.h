// HTTPS requests: one POST on a thread of its own whose answer goes to a completion function, and the client
// settings (time-outs, the extra trusted CA) that the file downloader shares.
#pragma once

#include <atomic>

#include "hv_libs/core/hv_allocators.h"
#include "hv_libs/core/hv_base.h"
#include "hv_libs/core/hv_dynamic_array.h"
#include "hv_libs/core/hv_function.h"
#include "hv_libs/core/hv_optional.h"
#include "hv_libs/core/hv_outcome.h"
#include "hv_libs/core/hv_span.h"
#include "hv_libs/core/hv_threading.h"

namespace HV {

// HTTP Basic authorisation. Both texts are UTF-8.
struct BasicAuth {
    String user_name;
    String password;
};

// One request in flight. Made by WebPostRequest; the caller waits for it and frees it with AwaitWebSession.
struct WebSession {
    // Released once by the request thread, after the completion function has returned.
    Semaphore completion;
};

enum class WebRequestMethod : u8 {
    Get = 0, // no body
    Post = 1, // a body is required
};

// How long the client waits. The defaults are WinHTTP's: 60 s to connect (the TLS handshake included) and
// 30 s without receiving anything once connected. 0 leaves the limit to the platform's client (no limit for
// receiving).
struct WebTimeouts {
    u32 connect_ms = 60000;
    u32 receive_ms = 30000;
};

// The user-agent texts the maker's servers know.
inline constexpr char k_web_request_user_agent[] = "HVClient Windows";
inline constexpr char k_download_user_agent[] = "HVClient";

// ---------------------------------------------------------------------------------------------------------
// Implemented once (hv_web.cpp)

// Sends `body` to `url` with POST on a new detached thread named "WinHttp" and returns at once with a session
// (never null). The URL, body and credentials are copied first, so the caller may reuse its buffers as soon as
// this returns. `completion` runs exactly once, on the request thread, with the response body (valid only
// during the call) or the error. The address is always requested over HTTPS; an explicit port is kept.
WebSession* WebPostRequest(String url, String body, Function<void(Outcome<Span<const char>>)>&& completion,
                           Optional<BasicAuth> auth);

// Waits until the session's completion function has returned, then frees the session. Once per session.
void AwaitWebSession(WebSession* session);

// Sends one request on the calling thread and returns the body, from the thread's default allocator. POST
// needs a body (possibly empty); GET sends none. A status outside 200..299 is an error of the HTTP category
// whose number is the status, and that response's body is not read.
Outcome<DynamicArray<char>> PerformWebRequest(WebRequestMethod method, String url, Optional<String> body,
                                              const Optional<BasicAuth>& auth);

// Success for a status in 200..299; otherwise the HTTP error that the requests and the downloader report.
Outcome<void> CheckHttpStatus(u32 status);
// With `required` not 0, success for that status alone: any other, 2xx or not, is the HTTP error of its status.
Outcome<void> CheckHttpStatus(u32 status, u32 required);

// Part of a file, as a ranged GET asks for it: `count` bytes from `first`, or with no `first` the last `count`
// bytes (all of a shorter file).
struct ByteRange {
    Optional<u64> first;
    u64 count = 0;
};

// The part of a file a server sent for a ByteRange.
struct FetchedRange {
    // Where `bytes` start in the file, and the whole file's size.
    u64 first = 0;
    u64 file_size = 0;
    DynamicArray<char> bytes;
};

// GETs `range` of the file at `url` with a "Range" header, on the calling thread, into `allocator` (never the
// thread's scratch allocator: the request takes scratch scopes of its own while the body grows). Only a 206
// answer is read, and only as far as the range: a server that ignores Range (200) fails with the HTTP error of
// its status before any of its body is read, so asking for the end of a large file never downloads all of it.
// An answer whose Content-Range is not the part asked for, or whose body is longer or shorter than that part,
// fails as an invalid server response (WinHTTP's 12152).
Outcome<FetchedRange> FetchByteRange(String url, ByteRange range, Allocator& allocator);

// An answer's "Content-Range: bytes FIRST-LAST/LENGTH" (or ".../*").
struct ContentRange {
    u64 first;
    u64 last;
    // The whole file's size; none for "*".
    Optional<u64> complete_length;
};
// None for a text of any other form, or whose numbers contradict each other.
Optional<ContentRange> ParseContentRange(String text);
// A decimal number of at most 19 digits, as headers carry them; none for anything else.
Optional<u64> ParseHeaderNumber(String text);

// WinHTTP's "invalid server response" (12152), which every platform reports for an answer that contradicts itself
// or the request.
ErrorCode InvalidServerResponse(const char* context);

// An address as a log may show it: without user information ("user:password@"), query ("?…") and fragment
// ("#…"), which may carry credentials or tokens. "https://u:p@host:8443/files/a.zip?token=x" gives
// "https://host:8443/files/a.zip". Without a scheme the address starts with its host. From `allocator`.
DynamicString AddressForLog(String url, Allocator& allocator);
// The host of an address, without scheme, user information, port, path, query and fragment: "www.example.com" of
// "https://u:p@www.example.com:8443/a?b". An IPv6 host keeps its brackets. A view into `url`.
String AddressHost(String url);

// Process-wide client settings. The installer never changes them; tests shorten the time-outs and point the
// extra CA at their own test CA. A request or download set takes the values current when it starts.
void SetWebTimeouts(WebTimeouts timeouts);
WebTimeouts CurrentWebTimeouts();
// A PEM file of CA certificates trusted in addition to the system's store. Starts as the build's extra CA
// file (empty in release builds); empty trusts the system store alone.
void SetExtraCaFile(String path);
DynamicString ExtraCaFile(Allocator& allocator);

} // namespace HV

// ---------------------------------------------------------------------------------------------------------
// Implemented per platform (hv_web_posix.cpp, hv_web_windows.cpp)

namespace HV::platform {
// What a request asks beyond its method, body and credentials, and how much of the answer it takes.
struct RequestExtras {
    // Sent as they are, each "Name: value".
    Span<const String> header_lines;
    // As CheckHttpStatus(status, required_status): 0 takes any 2xx.
    u32 required_status = 0;
    // A body longer than this (announced or received) ends the request with InvalidServerResponse, unread.
    u64 max_body_size = ~u64(0);
    // When not null, receives the answer's Content-Range value (empty when it has none).
    DynamicString* content_range = nullptr;
};

// The request itself: the arguments have been checked (valid UTF-8; POST has its body). The body is read
// into `allocator` only for a status that `extras` takes; any other status is the error CheckHttpStatus gives.
Outcome<DynamicArray<char>> SendWebRequest(WebRequestMethod method, String url, String body,
                                           const Optional<BasicAuth>& auth, const RequestExtras& extras,
                                           Allocator& allocator);
} // namespace HV::platform
