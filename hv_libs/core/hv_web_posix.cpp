// HTTPS on libcurl: the options every request shares, libcurl's failures in WinHTTP's numbers, and one transfer
// loop over a multi handle that runs a POST request or a downloader's whole set.
#include <curl/curl.h>

#include <atomic>
#include <utility>

#include "hv_libs/core/hv_assert.h"
#include "hv_libs/core/hv_downloader.h"
#include "hv_libs/core/hv_dynamic_array.h"
#include "hv_libs/core/hv_file.h"
#include "hv_libs/core/hv_scope_guard.h"
#include "hv_libs/core/hv_time.h"
#include "hv_libs/core/hv_web.h"

namespace HV {

namespace {

void InitialiseCurl() {
    // libcurl's global set-up must not run twice at once; a function-local static runs it exactly once.
    static CURLcode const result = curl_global_init(CURL_GLOBAL_DEFAULT);
    HV_ASSERT(result == CURLE_OK, "libcurl could not be initialised");
}

// libcurl's own codes, for the failures that have no WinHTTP counterpart. Described by libcurl.
class CurlErrorCodeType final : public ErrorCodeType {
  public:
    String CategoryId() const override { return "CU"_s; }
    void WriteMessage(s64 code, DynamicString& out) const override {
        Append(out, FromNullTerminated(curl_easy_strerror((CURLcode)code)));
    }
};

constexpr CurlErrorCodeType k_curl_error_category;

// WinHTTP's numbers for the failures a Windows user would see in the same situation.
enum : s64 {
    k_winhttp_timeout = 12002,
    k_winhttp_invalid_url = 12005,
    k_winhttp_unrecognized_scheme = 12006,
    k_winhttp_name_not_resolved = 12007,
    k_winhttp_cannot_connect = 12029,
    k_winhttp_connection_error = 12030,
    k_winhttp_secure_cert_date_invalid = 12037,
    k_winhttp_secure_cert_cn_invalid = 12038,
    k_winhttp_secure_invalid_ca = 12045,
    k_winhttp_secure_invalid_cert = 12169,
    k_winhttp_secure_failure = 12175,
};

// libcurl reports every refused certificate alike; the TLS library's verification result tells which problem it
// was. The numbers are OpenSSL's X509_V_ERR_* values.
s64 CertificateProblem(long verify_result) {
    switch (verify_result) {
        // libcurl checks the host name itself, before it reads the chain's result; a refused name leaves the
        // "not verified" mark (1) there, or 0 where the chain was already read.
        case 0:
        case 1:
        case 62: // HOSTNAME_MISMATCH
        case 64: // IP_ADDRESS_MISMATCH
            return k_winhttp_secure_cert_cn_invalid;
        case 9: // CERT_NOT_YET_VALID
        case 10: // CERT_HAS_EXPIRED
            return k_winhttp_secure_cert_date_invalid;
        case 2: // UNABLE_TO_GET_ISSUER_CERT
        case 18: // DEPTH_ZERO_SELF_SIGNED_CERT
        case 19: // SELF_SIGNED_CERT_IN_CHAIN
        case 20: // UNABLE_TO_GET_ISSUER_CERT_LOCALLY
        case 21: // UNABLE_TO_VERIFY_LEAF_SIGNATURE
        case 27: // CERT_UNTRUSTED
        case 79: // INVALID_CA
            return k_winhttp_secure_invalid_ca;
        default: return k_winhttp_secure_invalid_cert;
    }
}

ErrorCode TransferError(CURLcode code, CURL* easy, const char* context) {
    switch (code) {
        case CURLE_OPERATION_TIMEDOUT: return Win32ErrorCode(k_winhttp_timeout, context);
        case CURLE_URL_MALFORMAT: return Win32ErrorCode(k_winhttp_invalid_url, context);
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_COULDNT_RESOLVE_HOST: return Win32ErrorCode(k_winhttp_name_not_resolved, context);
        case CURLE_COULDNT_CONNECT: return Win32ErrorCode(k_winhttp_cannot_connect, context);
        case CURLE_PARTIAL_FILE:
        case CURLE_GOT_NOTHING:
        case CURLE_SEND_ERROR:
        case CURLE_RECV_ERROR: return Win32ErrorCode(k_winhttp_connection_error, context);
        case CURLE_SSL_CONNECT_ERROR: return Win32ErrorCode(k_winhttp_secure_failure, context);
        case CURLE_PEER_FAILED_VERIFICATION: {
            long verify_result = 0;
            curl_easy_getinfo(easy, CURLINFO_SSL_VERIFYRESULT, &verify_result);
            return Win32ErrorCode(CertificateProblem(verify_result), context);
        }
        default: return {(s64)code, &k_curl_error_category, context};
    }
}

// The failures of the connection itself, which a new try may well not meet. TLS, certificates, a refused
// connection or an unknown host are not among them.
TransferFailure FailureKind(CURLcode code) {
    switch (code) {
        case CURLE_PARTIAL_FILE:
        case CURLE_RECV_ERROR:
        case CURLE_SEND_ERROR:
        case CURLE_GOT_NOTHING:
        case CURLE_OPERATION_TIMEDOUT: return TransferFailure::Transient;
        default: return TransferFailure::Permanent;
    }
}

template <typename T>
Outcome<void> SetOption(CURL* easy, CURLoption option, T value) {
    CURLcode const result = curl_easy_setopt(easy, option, value);
    if (result != CURLE_OK) return ErrorCode((s64)result, &k_curl_error_category, HV_ERROR_CONTEXT("curl_easy_setopt"));
    return {};
}

bool EqualIgnoringCase(String a, String b) {
    if (a.size != b.size) return false;
    for (u64 i = 0; i < a.size; ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = char(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = char(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

// The address as requested: always HTTPS, an explicit port kept. Only http and https addresses are taken, as
// WinHTTP takes only those.
Outcome<void> SetHttpsAddress(CURL* easy, const char* url) {
    CURLU* address = curl_url();
    HV_ASSERT(address != nullptr, "Out of memory");
    HV_DEFER { curl_url_cleanup(address); };
    if (curl_url_set(address, CURLUPART_URL, url, CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
        return Win32ErrorCode(k_winhttp_invalid_url, HV_ERROR_CONTEXT("curl_url_set"));

    char* scheme = nullptr;
    if (curl_url_get(address, CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK)
        return Win32ErrorCode(k_winhttp_invalid_url, HV_ERROR_CONTEXT("curl_url_get"));
    String const scheme_text = FromNullTerminated(scheme);
    bool const web_scheme = EqualIgnoringCase(scheme_text, "https"_s) || EqualIgnoringCase(scheme_text, "http"_s);
    curl_free(scheme);
    if (!web_scheme) return Win32ErrorCode(k_winhttp_unrecognized_scheme, HV_ERROR_CONTEXT("curl_url_get"));

    char* https_url = nullptr;
    if (curl_url_set(address, CURLUPART_SCHEME, "https", 0) != CURLUE_OK ||
        curl_url_get(address, CURLUPART_URL, &https_url, 0) != CURLUE_OK)
        return Win32ErrorCode(k_winhttp_invalid_url, HV_ERROR_CONTEXT("curl_url_get"));
    HV_DEFER { curl_free(https_url); };
    return SetOption(easy, CURLOPT_URL, (const char*)https_url);
}

// What one request or download set runs with, taken when it starts.
struct ClientSettings {
    WebTimeouts timeouts;
    // PEM text of the extra trusted CA (empty: the system store alone).
    DynamicArray<char> extra_certificates {GeneralPurposeAllocator::Instance()};
};

// A CA file given to libcurl would replace the system bundle, so the extra CA goes in as an in-memory bundle
// instead, which libcurl uses together with its system CA folder. A libcurl built without a CA folder gets the
// system bundle copied into the in-memory one as well.
Outcome<ClientSettings> CurrentClientSettings() {
    ClientSettings settings;
    settings.timeouts = CurrentWebTimeouts();
    ScratchScope scratch;
    DynamicString const path = ExtraCaFile(scratch.Allocator());
    if (path.size == 0) return settings;

    CURL* probe = curl_easy_init();
    HV_ASSERT(probe != nullptr, "Out of memory");
    HV_DEFER { curl_easy_cleanup(probe); };
    char* ca_folder = nullptr;
    char* ca_bundle = nullptr;
    curl_easy_getinfo(probe, CURLINFO_CAPATH, &ca_folder);
    curl_easy_getinfo(probe, CURLINFO_CAINFO, &ca_bundle);
    if (!ca_folder && ca_bundle) {
        auto system_bundle = ReadEntireFile(FromNullTerminated(ca_bundle), scratch.Allocator());
        if (system_bundle.HasValue()) {
            settings.extra_certificates.AppendSpan(system_bundle.Value().Items());
            settings.extra_certificates.Append('\n');
        }
    }
    HV_TRY(auto extra, ReadEntireFile(path.Items(), scratch.Allocator()));
    settings.extra_certificates.AppendSpan(extra.Items());
    return settings;
}

// What a transfer hands on: the head of its final response, its body, and its end.
class TransferReceiver {
  public:
    virtual Outcome<void> ResponseStarted(u32 index, u32 status, Optional<u64> content_length,
                                          const DownloadResponseHeaders& headers) = 0;
    virtual Outcome<void> BodyReceived(u32 index, Span<const char> bytes) = 0;
    virtual void Ended(u32 index, Outcome<void> result, TransferFailure failure) = 0;

  protected:
    ~TransferReceiver() = default;
};

// The response headers a download's retry rules read, taken from the head as it arrives.
struct ResponseHeaderValues {
    DynamicString content_range {GeneralPurposeAllocator::Instance()};
    DynamicString etag {GeneralPurposeAllocator::Instance()};
    DynamicString last_modified {GeneralPurposeAllocator::Instance()};
    DynamicString retry_after {GeneralPurposeAllocator::Instance()};

    void Clear() {
        content_range.Clear();
        etag.Clear();
        last_modified.Clear();
        retry_after.Clear();
    }
    DownloadResponseHeaders Headers() const {
        return {content_range.Items(), etag.Items(), last_modified.Items(), retry_after.Items()};
    }
};

struct Transfer {
    CURL* easy = nullptr;
    curl_slist* headers = nullptr;
    TransferReceiver* receiver = nullptr;
    u32 index = 0;
    bool in_multi = false;
    // Set once the connection is ready for the request (new or reused); the receive time-out counts from here.
    bool connected = false;
    bool location_seen = false;
    s64 last_activity = 0;
    curl_off_t uploaded = 0;
    // Set when one of our callbacks stopped the transfer; libcurl itself only reports a write error then.
    Optional<ErrorCode> error;
    ResponseHeaderValues response_headers;
    // The header list of the transfer's next try, handed over by RestartDownload (under the session's lock).
    curl_slist* restart_headers = nullptr;
};

void ReleaseTransfer(Transfer& transfer) {
    if (transfer.easy) curl_easy_cleanup(transfer.easy);
    if (transfer.headers) curl_slist_free_all(transfer.headers);
    if (transfer.restart_headers) curl_slist_free_all(transfer.restart_headers);
    transfer.easy = nullptr;
    transfer.headers = nullptr;
    transfer.restart_headers = nullptr;
}

bool IsHeaderName(String line, String name) {
    return line.size > name.size && line[name.size] == ':' && EqualIgnoringCase(line.SubSpan(0, name.size), name);
}

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Keeps the value of `line` in `value` when the line is the header `name`.
bool TakeHeaderValue(String line, String name, DynamicString& value) {
    if (!IsHeaderName(line, name)) return false;
    String text = line.SubSpan(name.size + 1);
    while (text.size && IsSpace(text[0]))
        text = text.SubSpan(1);
    while (text.size && IsSpace(text[text.size - 1]))
        text = text.SubSpan(0, text.size - 1);
    Assign(value, text);
    return true;
}

void TakeResponseHeader(String line, ResponseHeaderValues& values) {
    (void)(TakeHeaderValue(line, "etag"_s, values.etag) || TakeHeaderValue(line, "last-modified"_s, values.last_modified) ||
           TakeHeaderValue(line, "content-range"_s, values.content_range) ||
           TakeHeaderValue(line, "retry-after"_s, values.retry_after));
}

size_t ReceiveHeaderLine(char* data, size_t size, size_t count, void* user) {
    auto& transfer = *(Transfer*)user;
    u64 const bytes = (u64)size * count;
    transfer.last_activity = MonotonicTicks();
    String const line {data, bytes};
    if (line.StartsWith("HTTP/"_s)) {
        transfer.location_seen = false;
        transfer.response_headers.Clear();
        return bytes;
    }
    if (IsHeaderName(line, "location"_s)) transfer.location_seen = true;
    TakeResponseHeader(line, transfer.response_headers);
    if (!(line == "\r\n"_s || line == "\n"_s)) return bytes;

    // The blank line ends a head. Interim answers (100 Continue) and redirects that libcurl follows are not the
    // response; their successor is.
    long status = 0;
    curl_easy_getinfo(transfer.easy, CURLINFO_RESPONSE_CODE, &status);
    if (status < 200 || (status >= 300 && status <= 399 && transfer.location_seen)) return bytes;

    curl_off_t content_length = -1;
    curl_easy_getinfo(transfer.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &content_length);
    Optional<u64> length;
    if (content_length >= 0) length = (u64)content_length;
    auto started = transfer.receiver->ResponseStarted(transfer.index, (u32)status, length,
                                                      transfer.response_headers.Headers());
    if (started.HasError()) {
        transfer.error = started.Error();
        return 0;
    }
    return bytes;
}

size_t ReceiveBody(char* data, size_t size, size_t count, void* user) {
    auto& transfer = *(Transfer*)user;
    u64 const bytes = (u64)size * count;
    transfer.last_activity = MonotonicTicks();
    auto received = transfer.receiver->BodyReceived(transfer.index, {data, bytes});
    if (received.HasError()) {
        transfer.error = received.Error();
        return CURL_WRITEFUNC_ERROR;
    }
    return bytes;
}

int ConnectionReady(void* user, char*, char*, int, int) {
    auto& transfer = *(Transfer*)user;
    transfer.connected = true;
    transfer.last_activity = MonotonicTicks();
    return CURL_PREREQFUNC_OK;
}

Outcome<void> PrepareTransfer(Transfer& transfer, const char* url, const char* user_agent,
                              const ClientSettings& settings) {
    transfer.easy = curl_easy_init();
    HV_ASSERT(transfer.easy != nullptr, "Out of memory");
    CURL* const easy = transfer.easy;
    HV_TRY(SetHttpsAddress(easy, url));
    HV_TRY(SetOption(easy, CURLOPT_PROTOCOLS_STR, "https"));
    // Redirects are followed as WinHTTP follows them, but never away from HTTPS.
    HV_TRY(SetOption(easy, CURLOPT_REDIR_PROTOCOLS_STR, "https"));
    HV_TRY(SetOption(easy, CURLOPT_FOLLOWLOCATION, 1L));
    HV_TRY(SetOption(easy, CURLOPT_MAXREDIRS, 10L));
    HV_TRY(SetOption(easy, CURLOPT_SSL_VERIFYPEER, 1L));
    HV_TRY(SetOption(easy, CURLOPT_SSL_VERIFYHOST, 2L));
    if (settings.extra_certificates.size) {
        curl_blob blob {settings.extra_certificates.data, settings.extra_certificates.size, CURL_BLOB_COPY};
        HV_TRY(SetOption(easy, CURLOPT_CAINFO_BLOB, &blob));
    }
    HV_TRY(SetOption(easy, CURLOPT_USERAGENT, user_agent));
    // HTTP/1.1 as WinHTTP speaks it by default, which also gives every download a connection of its own.
    HV_TRY(SetOption(easy, CURLOPT_HTTP_VERSION, (long)CURL_HTTP_VERSION_1_1));
    HV_TRY(SetOption(easy, CURLOPT_CONNECTTIMEOUT_MS, (long)settings.timeouts.connect_ms));
    // Several threads run transfers; signals must not be used for name-resolution time-outs.
    HV_TRY(SetOption(easy, CURLOPT_NOSIGNAL, 1L));
    HV_TRY(SetOption(easy, CURLOPT_BUFFERSIZE, (long)k_download_chunk_size));
    HV_TRY(SetOption(easy, CURLOPT_HEADERFUNCTION, &ReceiveHeaderLine));
    HV_TRY(SetOption(easy, CURLOPT_HEADERDATA, (void*)&transfer));
    HV_TRY(SetOption(easy, CURLOPT_WRITEFUNCTION, &ReceiveBody));
    HV_TRY(SetOption(easy, CURLOPT_WRITEDATA, (void*)&transfer));
    HV_TRY(SetOption(easy, CURLOPT_PREREQFUNCTION, &ConnectionReady));
    HV_TRY(SetOption(easy, CURLOPT_PREREQDATA, (void*)&transfer));
    HV_TRY(SetOption(easy, CURLOPT_PRIVATE, (void*)&transfer));
    return {};
}

Outcome<void> SetRequestHeaders(Transfer& transfer, Span<const char* const> lines) {
    for (const char* line : lines) {
        curl_slist* const appended = curl_slist_append(transfer.headers, line);
        HV_ASSERT(appended != nullptr, "Out of memory");
        transfer.headers = appended;
    }
    return SetOption(transfer.easy, CURLOPT_HTTPHEADER, transfer.headers);
}

void EndTransfer(CURLM* multi, Transfer& transfer, Outcome<void> result,
                 TransferFailure failure = TransferFailure::Permanent) {
    curl_multi_remove_handle(multi, transfer.easy);
    transfer.in_multi = false;
    transfer.receiver->Ended(transfer.index, std::move(result), failure);
}

u64 EndCompletedTransfers(CURLM* multi) {
    u64 ended = 0;
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
        if (message->msg != CURLMSG_DONE) continue;
        // The message does not survive the removal of its handle.
        CURL* const easy = message->easy_handle;
        CURLcode const code = message->data.result;
        Transfer* transfer = nullptr;
        curl_easy_getinfo(easy, CURLINFO_PRIVATE, (char**)&transfer);
        if (code == CURLE_OK)
            EndTransfer(multi, *transfer, {});
        else if (transfer->error)
            EndTransfer(multi, *transfer, transfer->error.Value());
        else
            EndTransfer(multi, *transfer, TransferError(code, easy, HV_ERROR_CONTEXT("curl_multi_info_read")),
                        FailureKind(code));
        ++ended;
    }
    return ended;
}

// WinHTTP's receive time-out: a connected transfer that receives nothing (and sends nothing) for that long
// fails. libcurl's low-speed limit averages over several seconds, so the rule is kept here.
u64 EndIdleTransfers(CURLM* multi, Span<Transfer> transfers, s64 now, s64 idle_limit_ticks) {
    u64 ended = 0;
    for (auto& transfer : transfers) {
        if (!transfer.in_multi || !transfer.connected) continue;
        curl_off_t uploaded = 0;
        curl_easy_getinfo(transfer.easy, CURLINFO_SIZE_UPLOAD_T, &uploaded);
        if (uploaded != transfer.uploaded) {
            transfer.uploaded = uploaded;
            transfer.last_activity = now;
        }
        if (now - transfer.last_activity < idle_limit_ticks) continue;
        EndTransfer(multi, transfer, Win32ErrorCode(k_winhttp_timeout, HV_ERROR_CONTEXT("curl_multi_poll")),
                    TransferFailure::Transient);
        ++ended;
    }
    return ended;
}

constexpr int k_poll_interval_ms = 100;

// What a downloader's loop has beyond a single request's: a stop from other threads, and transfers that end and
// are started again later.
class TransferLoopControl {
  public:
    virtual bool Stopped() const = 0;
    // Puts the transfers queued for a new try back into `multi`; returns how many.
    virtual u64 AddRestartedTransfers(CURLM* multi) = 0;
    // Some ended transfer waits for its new try, so the loop goes on without running transfers.
    virtual bool AwaitsRestart() const = 0;

  protected:
    ~TransferLoopControl() = default;
};

// Runs the transfers of `multi` until every one has ended (and none waits to start again), or until the
// control says stop (then the rest are left as they are, unreported).
void RunTransfers(CURLM* multi, Span<Transfer> transfers, u32 receive_ms, TransferLoopControl* control) {
    u64 active = 0;
    for (auto const& transfer : transfers)
        active += transfer.in_multi ? 1 : 0;
    s64 const idle_limit_ticks = (s64)MonotonicTicksPerSecond() * receive_ms / 1000;
    s64 const check_interval_ticks = (s64)MonotonicTicksPerSecond() * k_poll_interval_ms / 1000;
    s64 next_idle_check = MonotonicTicks() + check_interval_ticks;

    while (!(control && control->Stopped())) {
        if (control) active += control->AddRestartedTransfers(multi);
        if (active == 0 && !(control && control->AwaitsRestart())) break;
        int running = 0;
        CURLMcode const performed = curl_multi_perform(multi, &running);
        HV_ASSERT(performed == CURLM_OK, "libcurl failed to run its transfers");
        active -= EndCompletedTransfers(multi);

        s64 const now = MonotonicTicks();
        if (receive_ms != 0 && now >= next_idle_check) {
            active -= EndIdleTransfers(multi, transfers, now, idle_limit_ticks);
            next_idle_check = now + check_interval_ticks;
        }
        if (active == 0 && !(control && control->AwaitsRestart())) break;
        CURLMcode const polled = curl_multi_poll(multi, nullptr, 0, k_poll_interval_ms, nullptr);
        HV_ASSERT(polled == CURLM_OK, "libcurl failed to wait for its transfers");
    }
}

CURLM* NewMulti() {
    CURLM* multi = curl_multi_init();
    HV_ASSERT(multi != nullptr, "Out of memory");
    return multi;
}

void AddToMulti(CURLM* multi, Transfer& transfer) {
    HV_ASSERT(curl_multi_add_handle(multi, transfer.easy) == CURLM_OK, "libcurl refused a transfer");
    transfer.in_multi = true;
}

// A single request's receiver: the status rule and the body's limit, then the body into the caller's array.
class ResponseCollector final : public TransferReceiver {
  public:
    ResponseCollector(DynamicArray<char>& body, const platform::RequestExtras& extras) : m_body(body), m_extras(extras) {}

    Outcome<void> ResponseStarted(u32, u32 status, Optional<u64> content_length,
                                  const DownloadResponseHeaders& headers) override {
        HV_TRY(CheckHttpStatus(status, m_extras.required_status));
        if (m_extras.content_range) Assign(*m_extras.content_range, headers.content_range);
        if (content_length && content_length.Value() > m_extras.max_body_size)
            return InvalidServerResponse(HV_ERROR_CONTEXT("Content-Length"));
        return {};
    }
    Outcome<void> BodyReceived(u32, Span<const char> bytes) override {
        if (bytes.size > m_extras.max_body_size - m_body.size)
            return InvalidServerResponse(HV_ERROR_CONTEXT("ReceiveBody"));
        m_body.AppendSpan(bytes);
        return {};
    }
    void Ended(u32, Outcome<void> result, TransferFailure) override { this->result = std::move(result); }

    Outcome<void> result {};

  private:
    DynamicArray<char>& m_body;
    const platform::RequestExtras& m_extras;
};

} // namespace

Outcome<DynamicArray<char>> platform::SendWebRequest(WebRequestMethod method, String url, String body,
                                                     const Optional<BasicAuth>& auth, const RequestExtras& extras,
                                                     Allocator& allocator) {
    InitialiseCurl();
    HV_TRY(auto settings, CurrentClientSettings());
    ScratchScope scratch;

    DynamicArray<char> response(allocator);
    ResponseCollector collector(response, extras);
    Transfer transfer;
    transfer.receiver = &collector;
    HV_DEFER { ReleaseTransfer(transfer); };

    DynamicString url_text(url, scratch.Allocator());
    HV_TRY(PrepareTransfer(transfer, url_text.NullTerminated(), k_web_request_user_agent, settings));
    // The one header line the server expects. libcurl's own Accept and Expect lines are removed, so that the
    // request carries what WinHTTP's would.
    if (method == WebRequestMethod::Post) {
        const char* const lines[] = {"content-type:application/x-www-form-urlencoded", "Accept:", "Expect:"};
        HV_TRY(SetRequestHeaders(transfer, lines));
        HV_TRY(SetOption(transfer.easy, CURLOPT_POST, 1L));
        HV_TRY(SetOption(transfer.easy, CURLOPT_POSTFIELDSIZE_LARGE, (curl_off_t)body.size));
        // An empty body still has to be a pointer: null would make libcurl look for a read function instead.
        HV_TRY(SetOption(transfer.easy, CURLOPT_POSTFIELDS, body.size ? body.data : ""));
    } else {
        const char* const lines[] = {"Accept:"};
        HV_TRY(SetRequestHeaders(transfer, lines));
        HV_TRY(SetOption(transfer.easy, CURLOPT_HTTPGET, 1L));
    }
    for (String const line : extras.header_lines) {
        DynamicString text(line, scratch.Allocator());
        const char* const lines[] = {text.NullTerminated()};
        HV_TRY(SetRequestHeaders(transfer, lines));
    }
    if (auth) {
        DynamicString user_name(auth->user_name, scratch.Allocator());
        DynamicString password(auth->password, scratch.Allocator());
        HV_TRY(SetOption(transfer.easy, CURLOPT_HTTPAUTH, (long)CURLAUTH_BASIC));
        HV_TRY(SetOption(transfer.easy, CURLOPT_USERNAME, (const char*)user_name.NullTerminated()));
        HV_TRY(SetOption(transfer.easy, CURLOPT_PASSWORD, (const char*)password.NullTerminated()));
    }

    CURLM* const multi = NewMulti();
    HV_DEFER { curl_multi_cleanup(multi); };
    AddToMulti(multi, transfer);
    RunTransfers(multi, {&transfer, 1}, settings.timeouts.receive_ms, nullptr);
    HV_TRY(collector.result);
    return response;
}

// ---------------------------------------------------------------------------------------------------------
// The downloader's client: every transfer on one multi handle, driven by the downloader's thread.

namespace {

class DownloadReceiver final : public TransferReceiver {
  public:
    explicit DownloadReceiver(FileDownloader& downloader) : m_downloader(downloader) {}

    Outcome<void> ResponseStarted(u32 index, u32 status, Optional<u64> content_length,
                                  const DownloadResponseHeaders& headers) override {
        return detail::DownloadResponseStarted(m_downloader, index, status, content_length, headers);
    }
    Outcome<void> BodyReceived(u32 index, Span<const char> bytes) override {
        return detail::DownloadBodyReceived(m_downloader, index, bytes);
    }
    void Ended(u32 index, Outcome<void> result, TransferFailure failure) override {
        detail::DownloadEnded(m_downloader, index, std::move(result), failure);
    }

  private:
    FileDownloader& m_downloader;
};

} // namespace

struct platform::DownloadSession final : TransferLoopControl {
    explicit DownloadSession(FileDownloader& d) : downloader(d), receiver(d) {}

    bool Stopped() const override { return stop.load(std::memory_order_acquire); }
    u64 AddRestartedTransfers(CURLM* multi) override;
    // An unfinished file whose transfer is not running has ended for a new try: every other end either finishes
    // the file or fails the set.
    bool AwaitsRestart() const override { return downloader.pending.load() != 0; }

    FileDownloader& downloader;
    CURLM* multi = NewMulti();
    std::atomic<bool> stop {false};
    DownloadReceiver receiver;
    // One per request, made at once so that the addresses handed to libcurl never move.
    DynamicArray<Transfer> transfers {GeneralPurposeAllocator::Instance()};
    u32 receive_ms = 0;
    // Guards `restarts`, every transfer's `restart_headers`, and the check of `stop` when a restart is queued.
    Mutex restart_mutex;
    // Bit i is set while transfer i waits to be put back into the multi handle by the downloader's thread.
    u64 restarts = 0;
};

namespace {

curl_slist* AppendHeaderLine(curl_slist* list, const char* line) {
    curl_slist* const appended = curl_slist_append(list, line);
    HV_ASSERT(appended != nullptr, "Out of memory");
    return appended;
}

// libcurl's own Accept line is removed, so that a download carries what WinHTTP's would.
curl_slist* DownloadHeaders(Span<const String> extra_lines) {
    curl_slist* list = AppendHeaderLine(nullptr, "Accept:");
    ScratchScope scratch;
    for (String line : extra_lines) {
        DynamicString text(line, scratch.Allocator());
        list = AppendHeaderLine(list, text.NullTerminated());
    }
    return list;
}

// A transfer taken up again: the same handle with the next try's header lines, timed and read as a new one.
Outcome<void> PrepareNewTry(Transfer& transfer, curl_slist* headers) {
    curl_slist* const previous = transfer.headers;
    transfer.headers = headers;
    if (previous) curl_slist_free_all(previous);
    transfer.connected = false;
    transfer.location_seen = false;
    transfer.uploaded = 0;
    transfer.last_activity = MonotonicTicks();
    transfer.error.Reset();
    transfer.response_headers.Clear();
    return SetOption(transfer.easy, CURLOPT_HTTPHEADER, transfer.headers);
}

} // namespace

u64 platform::DownloadSession::AddRestartedTransfers(CURLM* multi_handle) {
    curl_slist* headers[k_max_download_requests] = {};
    u64 queued = 0;
    {
        restart_mutex.Lock();
        HV_DEFER { restart_mutex.Unlock(); };
        queued = std::exchange(restarts, 0);
        for (u32 i = 0; i < transfers.size; ++i)
            if (queued & (u64(1) << i)) headers[i] = std::exchange(transfers[i].restart_headers, nullptr);
    }
    u64 added = 0;
    for (u32 i = 0; i < transfers.size; ++i) {
        if (!(queued & (u64(1) << i))) continue;
        Transfer& transfer = transfers[i];
        auto const prepared = PrepareNewTry(transfer, headers[i]);
        if (prepared.HasError()) {
            transfer.receiver->Ended(i, prepared.Error(), TransferFailure::Permanent);
            continue;
        }
        AddToMulti(multi_handle, transfer);
        ++added;
    }
    return added;
}

platform::DownloadSession* platform::CreateDownloadSession(FileDownloader& downloader) {
    InitialiseCurl();
    auto* session = GeneralPurposeAllocator::Instance().New<DownloadSession>(downloader);
    session->transfers.Resize(downloader.downloads.size);
    return session;
}

Outcome<void> platform::StartDownloads(FileDownloader& downloader) {
    DownloadSession& session = *downloader.session;
    HV_TRY(auto settings, CurrentClientSettings());
    session.receive_ms = settings.timeouts.receive_ms;
    for (u32 i = 0; i < downloader.downloads.size; ++i) {
        Transfer& transfer = session.transfers[i];
        transfer.index = i;
        transfer.receiver = &session.receiver;
        HV_TRY(PrepareTransfer(transfer, downloader.downloads[i].url.data, k_download_user_agent, settings));
        ScratchScope scratch;
        String lines[2];
        u32 const count = detail::NextTryHeaderLines(downloader, i, scratch.Allocator(), lines);
        transfer.headers = DownloadHeaders({lines, count});
        HV_TRY(SetOption(transfer.easy, CURLOPT_HTTPHEADER, transfer.headers));
        HV_TRY(SetOption(transfer.easy, CURLOPT_HTTPGET, 1L));
        AddToMulti(session.multi, transfer);
    }
    return {};
}

void platform::RunDownloadTransfers(FileDownloader& downloader) {
    DownloadSession& session = *downloader.session;
    RunTransfers(session.multi, session.transfers.Items(), session.receive_ms, &session);
}

void platform::RestartDownload(FileDownloader& downloader, u32 index, Span<const String> header_lines) {
    DownloadSession& session = *downloader.session;
    curl_slist* const headers = DownloadHeaders(header_lines);
    {
        session.restart_mutex.Lock();
        HV_DEFER { session.restart_mutex.Unlock(); };
        if (!session.Stopped()) {
            Transfer& transfer = session.transfers[index];
            if (transfer.restart_headers) curl_slist_free_all(transfer.restart_headers);
            transfer.restart_headers = headers;
            session.restarts |= u64(1) << index;
            // The loop may be waiting in curl_multi_poll for up to its interval.
            curl_multi_wakeup(session.multi);
            return;
        }
    }
    curl_slist_free_all(headers);
}

void platform::StopDownloads(FileDownloader& downloader) {
    DownloadSession& session = *downloader.session;
    {
        session.restart_mutex.Lock();
        HV_DEFER { session.restart_mutex.Unlock(); };
        session.stop.store(true, std::memory_order_release);
    }
    curl_multi_wakeup(session.multi);
}

void platform::DestroyDownloadSession(FileDownloader& downloader) {
    DownloadSession* session = downloader.session;
    for (auto& transfer : session->transfers) {
        if (transfer.in_multi) curl_multi_remove_handle(session->multi, transfer.easy);
        ReleaseTransfer(transfer);
    }
    curl_multi_cleanup(session->multi);
    GeneralPurposeAllocator::Instance().Delete(session);
}

} // namespace HV
