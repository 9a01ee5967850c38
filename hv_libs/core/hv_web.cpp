// HTTPS requests: the request thread and its private copies, the checks every platform shares, the status
// rule and the process-wide client settings.
#include "hv_libs/core/hv_web.h"

#include <cstring>
#include <utility>

#include "hv_libs/core/hv_format.h"
#include "hv_libs/core/hv_mutex.h"
#include "hv_libs/core/hv_scope_guard.h"
#include "hv_libs/core/hv_string.h"

#ifndef HV_EXTRA_CA_FILE
#define HV_EXTRA_CA_FILE ""
#endif

namespace HV {

namespace {

// The settings live as long as the process and are never destroyed: a detached request thread may still read
// them while exit-time destructors run.
struct WebSettings {
    std::atomic<u32> connect_ms {WebTimeouts {}.connect_ms};
    std::atomic<u32> receive_ms {WebTimeouts {}.receive_ms};
    Mutex extra_ca_mutex;
    DynamicString extra_ca_file {FromNullTerminated(HV_EXTRA_CA_FILE), GeneralPurposeAllocator::Instance()};
};

WebSettings& Settings() {
    static WebSettings& settings = *GeneralPurposeAllocator::Instance().New<WebSettings>();
    return settings;
}

String CopyInto(Allocator& allocator, String text) {
    if (text.size == 0) return {};
    auto block = allocator.Allocate(text.size, 1);
    std::memcpy(block.data, text.data, text.size);
    return {(const char*)block.data, text.size};
}

// Everything the request thread needs, owned by it. The texts point into `arena`, so the caller's buffers
// are free to change once WebPostRequest has returned.
struct PostRequestState {
    WebSession* session;
    ArenaAllocator arena;
    String url;
    String body;
    Optional<BasicAuth> auth;
    Function<void(Outcome<Span<const char>>)> completion;
};

void RunPostRequest(PostRequestState& state) {
    {
        auto result = PerformWebRequest(WebRequestMethod::Post, state.url, state.body, state.auth);
        // The completion is moved out so that it, and whatever it captured, is gone before the waiter wakes.
        auto completion = std::move(state.completion);
        if (result.HasError())
            completion(result.Error());
        else
            completion(Span<const char>(result.Value().Items()));
    }
    state.auth.Reset();
    state.arena.FreeAll();
    state.session->completion.Signal();
}

} // namespace

WebSession* WebPostRequest(String url, String body, Function<void(Outcome<Span<const char>>)>&& completion,
                           Optional<BasicAuth> auth) {
    auto& heap = GeneralPurposeAllocator::Instance();
    auto* session = heap.New<WebSession>();

    auto* state = heap.New<PostRequestState>(PostRequestState {
        .session = session,
        .arena = ArenaAllocator(heap),
        .url = {},
        .body = {},
        .auth = {},
        .completion = std::move(completion),
    });
    state->url = CopyInto(state->arena, url);
    state->body = CopyInto(state->arena, body);
    if (auth) {
        state->auth.Emplace(BasicAuth {
            .user_name = CopyInto(state->arena, auth->user_name),
            .password = CopyInto(state->arena, auth->password),
        });
    }

    Thread thread;
    thread.Start(
        [state]() {
            RunPostRequest(*state);
            GeneralPurposeAllocator::Instance().Delete(state);
        },
        "WinHttp"_s);
    thread.Detach();
    return session;
}

void AwaitWebSession(WebSession* session) {
    session->completion.Wait();
    GeneralPurposeAllocator::Instance().Delete(session);
}

Outcome<DynamicArray<char>> PerformWebRequest(WebRequestMethod method, String url, Optional<String> body,
                                              const Optional<BasicAuth>& auth) {
    // The Windows client converts these texts to UTF-16 and fails on broken UTF-8; every platform refuses them
    // the same way before anything is sent.
    if (!IsValidUtf8(url)) return HV_ERROR(TextEncodingInvalid, "IsValidUtf8");
    if (auth && (!IsValidUtf8(auth->user_name) || !IsValidUtf8(auth->password)))
        return HV_ERROR(TextEncodingInvalid, "IsValidUtf8");
    if (method == WebRequestMethod::Post && !body) return HV_ERROR(InvalidArguments, "");
    String const sent_body = method == WebRequestMethod::Post ? body.Value() : String {};
    return platform::SendWebRequest(method, url, sent_body, auth, {}, DefaultAllocator());
}

Outcome<void> CheckHttpStatus(u32 status) {
    if (status >= 200 && status <= 299) return {};
    return HttpErrorCode(status, HV_ERROR_CONTEXT(""));
}

namespace {

// The parts of an address around its host: where the authority ("user:password@host:port") starts and ends.
struct AddressParts {
    u64 authority_start;
    u64 authority_end;
};

// The scheme is what comes before the first "://", unless a "/", "?" or "#" comes before that.
u64 AuthorityStart(String url) {
    for (u64 i = 0; i + 2 < url.size; ++i) {
        if (url[i] == '/' || url[i] == '?' || url[i] == '#') return 0;
        if (url[i] == ':' && url[i + 1] == '/' && url[i + 2] == '/') return i + 3;
    }
    return 0;
}

AddressParts SplitAddress(String url) {
    u64 const start = AuthorityStart(url);
    u64 end = start;
    while (end < url.size && url[end] != '/' && url[end] != '?' && url[end] != '#')
        ++end;
    return {start, end};
}

// The authority without its user information: everything up to the last "@", since a password may hold "@"
// unescaped.
String HostAndPort(String authority) {
    s64 const at = FindLast(authority, '@');
    return at >= 0 ? authority.SubSpan((u64)at + 1) : authority;
}

} // namespace

DynamicString AddressForLog(String url, Allocator& allocator) {
    AddressParts const parts = SplitAddress(url);
    u64 path_end = parts.authority_end;
    while (path_end < url.size && url[path_end] != '?' && url[path_end] != '#')
        ++path_end;
    DynamicString text(url.SubSpan(0, parts.authority_start), allocator);
    Append(text, HostAndPort(url.SubSpan(parts.authority_start, parts.authority_end - parts.authority_start)));
    Append(text, url.SubSpan(parts.authority_end, path_end - parts.authority_end));
    return text;
}

String AddressHost(String url) {
    AddressParts const parts = SplitAddress(url);
    String const host_and_port =
        HostAndPort(url.SubSpan(parts.authority_start, parts.authority_end - parts.authority_start));
    // A port follows the last ":", unless that ":" is inside the brackets of an IPv6 address.
    s64 const colon = FindLast(host_and_port, ':');
    s64 const bracket = FindLast(host_and_port, ']');
    if (colon < 0 || colon < bracket) return host_and_port;
    return host_and_port.SubSpan(0, (u64)colon);
}

Outcome<void> CheckHttpStatus(u32 status, u32 required) {
    if (required == 0 || status == required) return CheckHttpStatus(status);
    return HttpErrorCode(status, HV_ERROR_CONTEXT(""));
}

ErrorCode InvalidServerResponse(const char* context) { return Win32ErrorCode(12152, context); }

namespace {

// The part of a file of `file_size` bytes that the server owes for `range`: [first, first + count).
struct OwedPart {
    u64 first;
    u64 count;
};

Optional<OwedPart> OwedFor(ByteRange range, u64 file_size) {
    if (!range.first) {
        u64 const count = range.count < file_size ? range.count : file_size;
        return OwedPart {file_size - count, count};
    }
    if (range.first.Value() >= file_size) return k_nullopt;
    u64 const rest = file_size - range.first.Value();
    return OwedPart {range.first.Value(), range.count < rest ? range.count : rest};
}

} // namespace

Outcome<FetchedRange> FetchByteRange(String url, ByteRange range, Allocator& allocator) {
    if (!IsValidUtf8(url)) return HV_ERROR(TextEncodingInvalid, "IsValidUtf8");
    if (range.count == 0 || (range.first && range.count - 1 > ~range.first.Value()))
        return HV_ERROR(InvalidArguments, "");
    Allocator& heap = GeneralPurposeAllocator::Instance();
    DynamicString line(heap);
    if (range.first)
        AssignFormat(line, "Range: bytes={}-{}"_s, range.first.Value(), range.first.Value() + (range.count - 1));
    else
        AssignFormat(line, "Range: bytes=-{}"_s, range.count);
    String const lines[] = {line.Items()};
    DynamicString content_range(heap);
    platform::RequestExtras const extras {
        .header_lines = lines, .required_status = 206, .max_body_size = range.count, .content_range = &content_range};
    HV_TRY(auto body, platform::SendWebRequest(WebRequestMethod::Get, url, {}, {}, extras, allocator));

    auto const answered = ParseContentRange(content_range.Items());
    if (!answered || !answered->complete_length) return InvalidServerResponse(HV_ERROR_CONTEXT("Content-Range"));
    auto const owed = OwedFor(range, answered->complete_length.Value());
    if (!owed || answered->first != owed->first || answered->last - answered->first + 1 != owed->count ||
        body.size != owed->count)
        return InvalidServerResponse(HV_ERROR_CONTEXT("Content-Range"));
    return FetchedRange {.first = owed->first, .file_size = answered->complete_length.Value(), .bytes = std::move(body)};
}

Optional<u64> ParseHeaderNumber(String text) {
    if (text.size == 0 || text.size > 19) return k_nullopt;
    u64 value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return k_nullopt;
        value = value * 10 + u64(c - '0');
    }
    return value;
}

Optional<ContentRange> ParseContentRange(String text) {
    constexpr String k_unit = "bytes "_s;
    if (!text.StartsWith(k_unit)) return k_nullopt;
    text = text.SubSpan(k_unit.size);
    s64 const dash = Find(text, '-'), slash = Find(text, '/');
    if (dash < 0 || slash < dash) return k_nullopt;
    auto const first = ParseHeaderNumber(text.SubSpan(0, (u64)dash));
    auto const last = ParseHeaderNumber(text.SubSpan((u64)dash + 1, (u64)(slash - dash - 1)));
    if (!first || !last || last.Value() < first.Value()) return k_nullopt;
    String const length = text.SubSpan((u64)slash + 1);
    if (length == "*"_s) return ContentRange {first.Value(), last.Value(), k_nullopt};
    auto const complete = ParseHeaderNumber(length);
    if (!complete || complete.Value() <= last.Value()) return k_nullopt;
    return ContentRange {first.Value(), last.Value(), complete};
}

void SetWebTimeouts(WebTimeouts timeouts) {
    Settings().connect_ms.store(timeouts.connect_ms);
    Settings().receive_ms.store(timeouts.receive_ms);
}

WebTimeouts CurrentWebTimeouts() { return {Settings().connect_ms.load(), Settings().receive_ms.load()}; }

void SetExtraCaFile(String path) {
    WebSettings& settings = Settings();
    settings.extra_ca_mutex.Lock();
    HV_DEFER { settings.extra_ca_mutex.Unlock(); };
    Assign(settings.extra_ca_file, path);
}

DynamicString ExtraCaFile(Allocator& allocator) {
    WebSettings& settings = Settings();
    settings.extra_ca_mutex.Lock();
    HV_DEFER { settings.extra_ca_mutex.Unlock(); };
    return DynamicString(settings.extra_ca_file.Items(), allocator);
}

} // namespace HV
