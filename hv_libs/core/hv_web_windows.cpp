// HTTPS on WinHTTP: the POST request in WinHTTP's synchronous mode, the downloader's transfers in its
// asynchronous mode with a status callback, and the build-time extra CA, which WinHTTP cannot take, checked by
// a chain engine of our own.
#include <windows.h>

#include <wincrypt.h>
#include <winhttp.h>

#include <atomic>
#include <cstddef>
#include <utility>

#include "hv_libs/core/hv_assert.h"
#include "hv_libs/core/hv_downloader.h"
#include "hv_libs/core/hv_dynamic_array.h"
#include "hv_libs/core/hv_file.h"
#include "hv_libs/core/hv_mutex.h"
#include "hv_libs/core/hv_scope_guard.h"
#include "hv_libs/core/hv_string.h"
#include "hv_libs/core/hv_web.h"
#include "hv_libs/core/hv_windows_path.h"

namespace HV {

namespace {

using WideText = DynamicArray<WideChar>;

// wine lets a few socket errors through where Windows reports WinHTTP's own numbers; they are reported as the
// WinHTTP failures they stand for, as on every platform.
s64 WinHttpNumber(DWORD error) {
    switch (error) {
        case WSAETIMEDOUT: return ERROR_WINHTTP_TIMEOUT;
        case WSAECONNREFUSED: return ERROR_WINHTTP_CANNOT_CONNECT;
        case WSAECONNRESET:
        case WSAECONNABORTED:
        // wine's TLS layer reports a connection that closes inside a record as a record cut short.
        case (DWORD)SEC_E_INCOMPLETE_MESSAGE: return ERROR_WINHTTP_CONNECTION_ERROR;
        case WSAHOST_NOT_FOUND: return ERROR_WINHTTP_NAME_NOT_RESOLVED;
        default: return (s64)error;
    }
}

ErrorCode LastError(const char* context) { return Win32ErrorCode(WinHttpNumber(GetLastError()), context); }

// A body that ends before its announced length was cut off; WinHTTP under wine takes the closed connection for
// the body's end.
Outcome<void> CheckBodyComplete(u64 received, Optional<u64> announced) {
    if (announced && received < announced.Value())
        return Win32ErrorCode(ERROR_WINHTTP_CONNECTION_ERROR, HV_ERROR_CONTEXT("WinHttpReadData"));
    return {};
}

// ---------------------------------------------------------------------------------------------------------
// Addresses

struct Target {
    WideText host;
    // The path with its query, as the request line carries it.
    WideText path;
    INTERNET_PORT port = INTERNET_DEFAULT_HTTPS_PORT;
};

u64 SchemeSeparatorEnd(String url) {
    for (u64 i = 0; i + 2 < url.size; ++i)
        if (url[i] == ':' && url[i + 1] == '/' && url[i + 2] == '/') return i + 3;
    return 0;
}

bool HasSchemeSeparator(String url) { return SchemeSeparatorEnd(url) != 0; }

// Whether the authority of `url` names a port. WinHttpCrackUrl fills in the scheme's default port when there
// is none, which for an http address is 80, while such an address is fetched over TLS on 443.
bool HasExplicitPort(String url) {
    u64 start = SchemeSeparatorEnd(url);
    u64 end = start;
    while (end < url.size && url[end] != '/' && url[end] != '?' && url[end] != '#')
        ++end;
    for (u64 i = end; i-- > start;)
        if (url[i] == '@') {
            start = i + 1;
            break;
        }
    bool in_brackets = false;
    for (u64 i = start; i < end; ++i) {
        if (url[i] == '[') in_brackets = true;
        if (url[i] == ']') in_brackets = false;
        if (url[i] == ':' && !in_brackets) return true;
    }
    return false;
}

// A zero after the last character, not counted in the size.
void Terminate(WideText& text) {
    text.Append(0);
    text.size -= 1;
}

WideText TerminatedCopy(const WideChar* text, DWORD size, Allocator& allocator) {
    WideText copy(allocator);
    copy.AppendSpan({text, size});
    Terminate(copy);
    return copy;
}

// Only http and https addresses are taken (WinHttpCrackUrl refuses the rest); both are fetched over TLS, on the
// address's own port when it names one.
Outcome<Target> CrackAddress(String url, Allocator& allocator) {
    // The parts are taken from `allocator`, which may be the thread's scratch allocator: a scratch scope of our
    // own here would give their memory back on return.
    HV_TRY(auto wide_url, platform::WideText(url, allocator));
    URL_COMPONENTS parts {};
    parts.dwStructSize = sizeof(parts);
    // Lengths of -1 ask for each part as a pointer into the address with its length.
    parts.dwHostNameLength = (DWORD)-1;
    parts.dwUrlPathLength = (DWORD)-1;
    parts.dwExtraInfoLength = (DWORD)-1;
    if (!WinHttpCrackUrl(wide_url.data, (DWORD)wide_url.size, 0, &parts)) {
        // Text without any scheme is no address at all, as libcurl says; an unknown scheme stays WinHTTP's own
        // complaint.
        if (GetLastError() == ERROR_WINHTTP_UNRECOGNIZED_SCHEME && !HasSchemeSeparator(url))
            return Win32ErrorCode(ERROR_WINHTTP_INVALID_URL, HV_ERROR_CONTEXT("WinHttpCrackUrl"));
        return LastError(HV_ERROR_CONTEXT("WinHttpCrackUrl"));
    }

    Target target {.host = TerminatedCopy(parts.lpszHostName, parts.dwHostNameLength, allocator),
                   .path = WideText(allocator)};
    if (parts.dwUrlPathLength == 0) target.path.Append(L'/');
    target.path.AppendSpan({parts.lpszUrlPath, parts.dwUrlPathLength});
    target.path.AppendSpan({parts.lpszExtraInfo, parts.dwExtraInfoLength});
    Terminate(target.path);
    if (HasExplicitPort(url)) target.port = parts.nPort;
    return target;
}

// ---------------------------------------------------------------------------------------------------------
// Sessions and their settings

HINTERNET OpenSession(const char* user_agent, DWORD flags) {
    ScratchScope scratch;
    auto agent = platform::WideText(FromNullTerminated(user_agent), scratch.Allocator());
    HV_ASSERT(agent.HasValue(), "The user agent is ASCII");
    // The system's automatic proxy settings exist from Windows 8.1 on; earlier systems refuse the access type
    // and take the configured proxy instead.
    HINTERNET session =
        WinHttpOpen(agent.Value().data, WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, flags);
    if (!session && GetLastError() == ERROR_INVALID_PARAMETER)
        session = WinHttpOpen(agent.Value().data, WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                              WINHTTP_NO_PROXY_BYPASS, flags);
    return session;
}

// The send time-out stays WinHTTP's 30 s. The wait for the response head counts as receiving, so that a server
// that answers nothing fails after the receive time-out as on every platform, not after WinHTTP's 90 s.
Outcome<void> ApplyTimeouts(HINTERNET session, WebTimeouts timeouts) {
    if (!WinHttpSetTimeouts(session, 0, (int)timeouts.connect_ms, 30000, (int)timeouts.receive_ms))
        return LastError(HV_ERROR_CONTEXT("WinHttpSetTimeouts"));
    return {};
}

Outcome<void> ApplyResponseTimeout(HINTERNET request, WebTimeouts timeouts) {
    DWORD timeout = timeouts.receive_ms;
    if (!WinHttpSetOption(request, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &timeout, sizeof(timeout)))
        return LastError(HV_ERROR_CONTEXT("WinHttpSetOption"));
    return {};
}

// ---------------------------------------------------------------------------------------------------------
// The extra CA

// The roots that our own check accepts: the system's trusted roots and the certificates of the extra CA file,
// and a chain engine that trusts exactly those.
struct ExtraTrust {
    HCERTSTORE extra = nullptr;
    HCERTSTORE system_roots = nullptr;
    HCERTSTORE roots = nullptr;
    HCERTCHAINENGINE engine = nullptr;

    explicit operator bool() const { return engine != nullptr; }
};

void ReleaseExtraTrust(ExtraTrust& trust) {
    if (trust.engine) CertFreeCertificateChainEngine(trust.engine);
    if (trust.roots) CertCloseStore(trust.roots, 0);
    if (trust.system_roots) CertCloseStore(trust.system_roots, 0);
    if (trust.extra) CertCloseStore(trust.extra, 0);
    trust = {};
}

u64 Find(String text, String part, u64 from) {
    for (u64 i = from; i + part.size <= text.size; ++i)
        if (text.SubSpan(i, part.size) == part) return i;
    return text.size;
}

// Adds every PEM certificate block of `pem` to `store`. A file without one is refused: it would trust nothing
// while looking as if it did.
Outcome<void> AddPemCertificates(HCERTSTORE store, String pem) {
    constexpr String k_begin = "-----BEGIN CERTIFICATE-----"_s;
    constexpr String k_end = "-----END CERTIFICATE-----"_s;
    ScratchScope scratch;
    u64 added = 0;
    for (u64 begin = Find(pem, k_begin, 0); begin < pem.size; begin = Find(pem, k_begin, begin + 1)) {
        u64 const end = Find(pem, k_end, begin);
        if (end == pem.size) break;
        String const block = pem.SubSpan(begin, end + k_end.size - begin);
        DWORD size = 0;
        if (!CryptStringToBinaryA(block.data, (DWORD)block.size, CRYPT_STRING_BASE64HEADER, nullptr, &size, nullptr, nullptr))
            return LastError(HV_ERROR_CONTEXT("CryptStringToBinaryA"));
        auto der = scratch.Allocator().Allocate(size, 1);
        if (!CryptStringToBinaryA(block.data, (DWORD)block.size, CRYPT_STRING_BASE64HEADER, der.data, &size, nullptr, nullptr))
            return LastError(HV_ERROR_CONTEXT("CryptStringToBinaryA"));
        if (!CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, der.data, size, CERT_STORE_ADD_REPLACE_EXISTING,
                                              nullptr))
            return LastError(HV_ERROR_CONTEXT("CertAddEncodedCertificateToStore"));
        ++added;
    }
    if (added == 0) return Win32ErrorCode(CRYPT_E_NOT_FOUND, HV_ERROR_CONTEXT("CryptStringToBinaryA"));
    return {};
}

Outcome<void> BuildExtraTrust(ExtraTrust& trust, String ca_file) {
    ScratchScope scratch;
    HV_TRY(auto pem, ReadEntireFile(ca_file, scratch.Allocator()));
    trust.extra = CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr);
    if (!trust.extra) return LastError(HV_ERROR_CONTEXT("CertOpenStore"));
    HV_TRY(AddPemCertificates(trust.extra, pem.Items()));

    trust.system_roots = CertOpenSystemStoreW(0, L"ROOT");
    if (!trust.system_roots) return LastError(HV_ERROR_CONTEXT("CertOpenSystemStoreW"));
    trust.roots = CertOpenStore(CERT_STORE_PROV_COLLECTION, 0, 0, 0, nullptr);
    if (!trust.roots) return LastError(HV_ERROR_CONTEXT("CertOpenStore"));
    if (!CertAddStoreToCollection(trust.roots, trust.system_roots, 0, 0) ||
        !CertAddStoreToCollection(trust.roots, trust.extra, 0, 0))
        return LastError(HV_ERROR_CONTEXT("CertAddStoreToCollection"));

    CERT_CHAIN_ENGINE_CONFIG config {};
    // The Windows 7 form of the record, the first with the exclusive root: every later system takes it, while
    // wine refuses the size of the Windows 8 form, which adds flags we do not use.
    config.cbSize = offsetof(CERT_CHAIN_ENGINE_CONFIG, dwExclusiveFlags);
    config.hExclusiveRoot = trust.roots;
    if (!CertCreateCertificateChainEngine(&config, &trust.engine)) {
        trust.engine = nullptr;
        return LastError(HV_ERROR_CONTEXT("CertCreateCertificateChainEngine"));
    }
    return {};
}

// Empty (no engine) when the setting names no file: release builds leave the verification to WinHTTP.
Outcome<void> LoadExtraTrust(ExtraTrust& trust) {
    ScratchScope scratch;
    DynamicString const ca_file = ExtraCaFile(scratch.Allocator());
    if (ca_file.size == 0) return {};
    auto built = BuildExtraTrust(trust, ca_file.Items());
    if (built.HasError()) ReleaseExtraTrust(trust);
    return built;
}

// WinHTTP would refuse a server whose CA only the extra file holds; with the extra CA it is told to ignore an
// unknown CA, and the chain is checked here instead. The name and the dates are still WinHTTP's to check.
Outcome<void> RelaxCaCheck(HINTERNET request, const ExtraTrust& trust) {
    if (!trust) return {};
    DWORD flags = SECURITY_FLAG_IGNORE_UNKNOWN_CA;
    if (!WinHttpSetOption(request, WINHTTP_OPTION_SECURITY_FLAGS, &flags, sizeof(flags)))
        return LastError(HV_ERROR_CONTEXT("WinHttpSetOption"));
    return {};
}

// The certificate of the request's current connection, checked against the system's roots and the extra CA,
// with the host name. A refusal is the failure WinHTTP itself reports for a certificate it does not trust.
Outcome<void> CheckServerCertificate(HINTERNET request, const WideChar* host, const ExtraTrust& trust) {
    PCCERT_CONTEXT certificate = nullptr;
    DWORD size = sizeof(certificate);
    if (!WinHttpQueryOption(request, WINHTTP_OPTION_SERVER_CERT_CONTEXT, &certificate, &size))
        return LastError(HV_ERROR_CONTEXT("WinHttpQueryOption"));
    HV_DEFER { CertFreeCertificateContext(certificate); };

    char server_auth[] = szOID_PKIX_KP_SERVER_AUTH;
    char* usages[] = {server_auth};
    CERT_CHAIN_PARA chain_para {};
    chain_para.cbSize = sizeof(chain_para);
    chain_para.RequestedUsage.dwType = USAGE_MATCH_TYPE_AND;
    chain_para.RequestedUsage.Usage.cUsageIdentifier = 1;
    chain_para.RequestedUsage.Usage.rgpszUsageIdentifier = usages;
    PCCERT_CHAIN_CONTEXT chain = nullptr;
    // The certificate's own store holds the intermediate certificates the server sent.
    if (!CertGetCertificateChain(trust.engine, certificate, nullptr, certificate->hCertStore, &chain_para, 0, nullptr,
                                 &chain))
        return LastError(HV_ERROR_CONTEXT("CertGetCertificateChain"));
    HV_DEFER { CertFreeCertificateChain(chain); };

    SSL_EXTRA_CERT_CHAIN_POLICY_PARA ssl {};
    ssl.cbSize = sizeof(ssl);
    ssl.dwAuthType = AUTHTYPE_SERVER;
    ssl.pwszServerName = const_cast<WideChar*>(host);
    CERT_CHAIN_POLICY_PARA policy {};
    policy.cbSize = sizeof(policy);
    policy.pvExtraPolicyPara = &ssl;
    CERT_CHAIN_POLICY_STATUS status {};
    status.cbSize = sizeof(status);
    if (!CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain, &policy, &status))
        return LastError(HV_ERROR_CONTEXT("CertVerifyCertificateChainPolicy"));
    // wine's policy check lets a chain that ends below any root (a partial chain) through; the chain's own
    // status says so on every system.
    if (status.dwError != 0 || chain->TrustStatus.dwErrorStatus != CERT_TRUST_NO_ERROR)
        return Win32ErrorCode(ERROR_WINHTTP_SECURE_FAILURE, HV_ERROR_CONTEXT("CertVerifyCertificateChainPolicy"));
    return {};
}

// The checks of one request's server certificates. WinHTTP announces each connection's request (the first, and
// one per redirect) after the TLS handshake; every such connection is checked then, so the answer of a
// refused server is never read. WinHTTP cannot be stopped from that notification, so a refusal is recorded and
// reported once the request returns.
struct CertificateCheck {
    const ExtraTrust* trust = nullptr;
    const WideChar* host = nullptr;
    std::atomic<bool> checked {false};
    std::atomic<bool> refused {false};
    // Written before `refused` is set.
    ErrorCode error {};
};

void CheckBeforeSending(HINTERNET request, CertificateCheck& check) {
    if (!check.trust || !*check.trust || check.refused.load(std::memory_order_acquire)) return;
    auto checked = CheckServerCertificate(request, check.host, *check.trust);
    if (checked.HasError()) {
        check.error = checked.Error();
        check.refused.store(true, std::memory_order_release);
    }
    check.checked.store(true, std::memory_order_release);
}

// Before any of the response is read. Should no connection have been announced, the current one is checked here.
Outcome<void> CertificateOutcome(HINTERNET request, CertificateCheck& check) {
    if (!check.trust || !*check.trust) return {};
    if (check.refused.load(std::memory_order_acquire)) return check.error;
    if (!check.checked.load(std::memory_order_acquire)) return CheckServerCertificate(request, check.host, *check.trust);
    return {};
}

void CALLBACK PostStatusCallback(HINTERNET request, DWORD_PTR context, DWORD status, void*, DWORD) {
    if (context != 0 && status == WINHTTP_CALLBACK_STATUS_SENDING_REQUEST)
        CheckBeforeSending(request, *(CertificateCheck*)context);
}

// ---------------------------------------------------------------------------------------------------------
// Reading a response

Outcome<u32> QueryStatus(HINTERNET request) {
    DWORD status = 0;
    DWORD size = sizeof(status);
    if (!WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER, WINHTTP_HEADER_NAME_BY_INDEX,
                             &status, &size, WINHTTP_NO_HEADER_INDEX))
        return LastError(HV_ERROR_CONTEXT("WinHttpQueryHeaders"));
    return (u32)status;
}

// The Content-Length as a 64-bit count (WinHTTP's numeric form is 32-bit); empty when there is none or it is
// not a number.
Outcome<Optional<u64>> QueryContentLength(HINTERNET request) {
    WideChar text[32];
    DWORD size = sizeof(text);
    if (!WinHttpQueryHeaders(request, WINHTTP_QUERY_CONTENT_LENGTH, WINHTTP_HEADER_NAME_BY_INDEX, text, &size,
                             WINHTTP_NO_HEADER_INDEX)) {
        if (GetLastError() == ERROR_WINHTTP_HEADER_NOT_FOUND) return Optional<u64> {};
        return LastError(HV_ERROR_CONTEXT("WinHttpQueryHeaders"));
    }
    u64 const digits = size / sizeof(WideChar);
    if (digits == 0 || digits > 19) return Optional<u64> {};
    u64 length = 0;
    for (u64 i = 0; i < digits; ++i) {
        if (text[i] < L'0' || text[i] > L'9') return Optional<u64> {};
        length = length * 10 + u64(text[i] - L'0');
    }
    return Optional<u64> {length};
}

// The raw value of one response header in UTF-8, without surrounding white space; empty when there is none.
Outcome<void> QueryHeaderText(HINTERNET request, DWORD query, DynamicString& value) {
    DWORD size = 0;
    WinHttpQueryHeaders(request, query, WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER, &size,
                        WINHTTP_NO_HEADER_INDEX);
    if (GetLastError() == ERROR_WINHTTP_HEADER_NOT_FOUND) return {};
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) return LastError(HV_ERROR_CONTEXT("WinHttpQueryHeaders"));
    // Not from a scratch scope of its own: `value` may be growing in the caller's.
    WideText text(GeneralPurposeAllocator::Instance());
    text.Resize(size / sizeof(WideChar) + 1);
    if (!WinHttpQueryHeaders(request, query, WINHTTP_HEADER_NAME_BY_INDEX, text.data, &size, WINHTTP_NO_HEADER_INDEX))
        return LastError(HV_ERROR_CONTEXT("WinHttpQueryHeaders"));
    HV_TRY(Narrow(value, WideString {text.data, size / sizeof(WideChar)}));
    TrimWhitespace(value);
    return {};
}

struct Handle {
    HINTERNET value = nullptr;
    ~Handle() {
        if (value) WinHttpCloseHandle(value);
    }
};

} // namespace

// ---------------------------------------------------------------------------------------------------------
// The POST request, synchronous on the request thread

namespace {

// WinHTTP's redirect handling is switched off for the POST request and done here: under wine WinHTTP fails to
// follow a redirect of a request that carried a body, and fails a 3xx answer without a Location where that
// answer is the response. Followed as WinHTTP and libcurl follow them: at most this many, a POST turned into a
// GET for 301, 302 and 303.
constexpr int k_max_redirects = 10;

bool IsFollowedRedirect(u32 status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// One request and its response: the status, the Location of a redirect, the body of a 2xx answer.
struct Exchange {
    u32 status = 0;
    Optional<DynamicString> location;
    DynamicArray<char> body;
};

Outcome<Optional<DynamicString>> QueryLocation(HINTERNET request) {
    DWORD size = 0;
    WinHttpQueryHeaders(request, WINHTTP_QUERY_LOCATION, WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER, &size,
                        WINHTTP_NO_HEADER_INDEX);
    if (GetLastError() == ERROR_WINHTTP_HEADER_NOT_FOUND) return Optional<DynamicString> {};
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) return LastError(HV_ERROR_CONTEXT("WinHttpQueryHeaders"));
    ScratchScope scratch;
    WideText text(scratch.Allocator());
    text.Resize(size / sizeof(WideChar) + 1);
    if (!WinHttpQueryHeaders(request, WINHTTP_QUERY_LOCATION, WINHTTP_HEADER_NAME_BY_INDEX, text.data, &size,
                             WINHTTP_NO_HEADER_INDEX))
        return LastError(HV_ERROR_CONTEXT("WinHttpQueryHeaders"));
    HV_TRY(auto location, Narrow(WideString {text.data, size / sizeof(WideChar)}));
    return Optional<DynamicString> {std::move(location)};
}

// The target a redirect's Location names: an absolute address, a path on the same server, or a path relative
// to the current one.
Outcome<void> FollowLocation(Target& target, String location, Allocator& allocator) {
    if (HasSchemeSeparator(location)) {
        HV_TRY(target, CrackAddress(location, allocator));
        return {};
    }
    HV_TRY(auto wide, platform::WideText(location, allocator));
    WideText path(allocator);
    if (location.size == 0 || location[0] != '/') {
        u64 directory_end = 0;
        for (u64 i = 0; i < target.path.size && target.path[i] != L'?'; ++i)
            if (target.path[i] == L'/') directory_end = i + 1;
        path.AppendSpan({target.path.data, directory_end});
    }
    path.AppendSpan(wide.Items());
    Terminate(path);
    target.path = std::move(path);
    return {};
}

// The lines as one UTF-16 block, each ended by CRLF.
Outcome<WideText> HeaderBlock(Span<const String> header_lines, Allocator& allocator) {
    WideText block(allocator);
    for (String const line : header_lines) {
        HV_TRY(Widen(block, line));
        block.Append(L'\r');
        block.Append(L'\n');
    }
    Terminate(block);
    return block;
}

// Reads the body of `request` into `received`, refusing one longer than the request takes.
Outcome<void> ReadBody(HINTERNET request, const platform::RequestExtras& extras, DynamicArray<char>& received) {
    HV_TRY(auto length, QueryContentLength(request));
    if (length && length.Value() > extras.max_body_size) return InvalidServerResponse(HV_ERROR_CONTEXT("Content-Length"));
    for (;;) {
        DWORD available = 0;
        if (!WinHttpQueryDataAvailable(request, &available))
            return LastError(HV_ERROR_CONTEXT("WinHttpQueryDataAvailable"));
        if (available == 0) break;
        if (available > extras.max_body_size - received.size)
            return InvalidServerResponse(HV_ERROR_CONTEXT("WinHttpQueryDataAvailable"));
        u64 const old_size = received.size;
        received.Resize(old_size + available);
        DWORD read = 0;
        if (!WinHttpReadData(request, received.data + old_size, available, &read))
            return LastError(HV_ERROR_CONTEXT("WinHttpReadData"));
        received.Resize(old_size + read);
    }
    return CheckBodyComplete(received.size, length);
}

Outcome<Exchange> ExchangeOnce(HINTERNET session, const Target& target, WebRequestMethod method, String body,
                               const Optional<BasicAuth>& auth, const platform::RequestExtras& extras,
                               const ExtraTrust& trust, Allocator& allocator) {
    ScratchScope scratch;
    // Closed in reverse order of opening: request, then connection.
    Handle connection, request;
    connection.value = WinHttpConnect(session, target.host.data, target.port, 0);
    if (!connection.value) return LastError(HV_ERROR_CONTEXT("WinHttpConnect"));
    const WideChar* const verb = method == WebRequestMethod::Post ? L"POST" : L"GET";
    request.value = WinHttpOpenRequest(connection.value, verb, target.path.data, nullptr, WINHTTP_NO_REFERER,
                                       WINHTTP_DEFAULT_ACCEPT_TYPES, WINHTTP_FLAG_SECURE);
    if (!request.value) return LastError(HV_ERROR_CONTEXT("WinHttpOpenRequest"));
    DWORD disabled = WINHTTP_DISABLE_REDIRECTS;
    if (!WinHttpSetOption(request.value, WINHTTP_OPTION_DISABLE_FEATURE, &disabled, sizeof(disabled)))
        return LastError(HV_ERROR_CONTEXT("WinHttpSetOption"));
    HV_TRY(ApplyResponseTimeout(request.value, CurrentWebTimeouts()));
    HV_TRY(RelaxCaCheck(request.value, trust));
    CertificateCheck check;
    check.trust = &trust;
    check.host = target.host.data;
    DWORD_PTR const context = (DWORD_PTR)&check;
    if (trust) {
        if (WinHttpSetStatusCallback(request.value, &PostStatusCallback, WINHTTP_CALLBACK_FLAG_SEND_REQUEST, 0) ==
            WINHTTP_INVALID_STATUS_CALLBACK)
            return LastError(HV_ERROR_CONTEXT("WinHttpSetStatusCallback"));
        if (!WinHttpSetOption(request.value, WINHTTP_OPTION_CONTEXT_VALUE, (void*)&context, sizeof(context)))
            return LastError(HV_ERROR_CONTEXT("WinHttpSetOption"));
    }

    if (auth) {
        HV_TRY(auto user_name, platform::WideText(auth->user_name, scratch.Allocator()));
        HV_TRY(auto password, platform::WideText(auth->password, scratch.Allocator()));
        if (!WinHttpSetCredentials(request.value, WINHTTP_AUTH_TARGET_SERVER, WINHTTP_AUTH_SCHEME_BASIC, user_name.data,
                                   password.data, nullptr))
            return LastError(HV_ERROR_CONTEXT("WinHttpSetCredentials"));
    }

    if (extras.header_lines.size) {
        HV_TRY(auto block, HeaderBlock(extras.header_lines, scratch.Allocator()));
        if (!WinHttpAddRequestHeaders(request.value, block.data, (DWORD)block.size,
                                      WINHTTP_ADDREQ_FLAG_ADD | WINHTTP_ADDREQ_FLAG_REPLACE))
            return LastError(HV_ERROR_CONTEXT("WinHttpAddRequestHeaders"));
    }

    BOOL sent = FALSE;
    if (method == WebRequestMethod::Post) {
        // The one header line the server expects.
        sent = WinHttpSendRequest(request.value, L"content-type:application/x-www-form-urlencoded", (DWORD)-1,
                                  (void*)body.data, (DWORD)body.size, (DWORD)body.size, context);
    } else {
        sent = WinHttpSendRequest(request.value, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0, context);
    }
    if (!sent) return LastError(HV_ERROR_CONTEXT("WinHttpSendRequest"));
    if (check.refused.load()) return check.error;
    if (!WinHttpReceiveResponse(request.value, nullptr)) return LastError(HV_ERROR_CONTEXT("WinHttpReceiveResponse"));
    HV_TRY(CertificateOutcome(request.value, check));

    Exchange exchange {.status = 0, .location = {}, .body = DynamicArray<char>(allocator)};
    HV_TRY(exchange.status, QueryStatus(request.value));
    if (IsFollowedRedirect(exchange.status)) {
        HV_TRY(exchange.location, QueryLocation(request.value));
        if (exchange.location) return exchange;
    }
    HV_TRY(CheckHttpStatus(exchange.status, extras.required_status));
    if (extras.content_range) HV_TRY(QueryHeaderText(request.value, WINHTTP_QUERY_CONTENT_RANGE, *extras.content_range));
    HV_TRY(ReadBody(request.value, extras, exchange.body));
    return exchange;
}

} // namespace

Outcome<DynamicArray<char>> platform::SendWebRequest(WebRequestMethod method, String url, String body,
                                                     const Optional<BasicAuth>& auth, const RequestExtras& extras,
                                                     Allocator& allocator) {
    ScratchScope scratch;
    HV_TRY(auto target, CrackAddress(url, scratch.Allocator()));
    ExtraTrust trust;
    HV_DEFER { ReleaseExtraTrust(trust); };
    HV_TRY(LoadExtraTrust(trust));

    Handle session;
    session.value = OpenSession(k_web_request_user_agent, 0);
    if (!session.value) return LastError(HV_ERROR_CONTEXT("WinHttpOpen"));
    HV_TRY(ApplyTimeouts(session.value, CurrentWebTimeouts()));

    // The credentials go to the server they were given for, never to another one a redirect names.
    DynamicArray<WideChar> const first_host(target.host.Items(), scratch.Allocator());
    for (int redirects = 0;; ++redirects) {
        bool const same_host = target.host.Items() == first_host.Items();
        HV_TRY(auto exchange, ExchangeOnce(session.value, target, method, body, same_host ? auth : Optional<BasicAuth> {},
                                           extras, trust, allocator));
        if (!exchange.location) return std::move(exchange.body);
        if (redirects == k_max_redirects) return CheckHttpStatus(exchange.status).Error();
        HV_TRY(FollowLocation(target, exchange.location->Items(), scratch.Allocator()));
        if (exchange.status == 301 || exchange.status == 302 || exchange.status == 303) {
            method = WebRequestMethod::Get;
            body = {};
        }
    }
}

// ---------------------------------------------------------------------------------------------------------
// The downloader's client: WinHTTP's asynchronous mode. The downloader's thread issues every request; from then
// on WinHTTP's status callback drives each transfer on WinHTTP's own threads. A transfer that is tried again gets
// a new request on its connection, sent from the scheduler thread.

namespace {

struct Transfer {
    platform::DownloadSession* session = nullptr;
    u32 index = 0;
    Target target {.host = WideText(GeneralPurposeAllocator::Instance()),
                   .path = WideText(GeneralPurposeAllocator::Instance())};
    HINTERNET connection = nullptr;
    // The current try's request. Its notifications are the transfer's; those of an earlier try's request, which
    // may still come while that handle closes, are not.
    std::atomic<HINTERNET> request {nullptr};
    // The notification the transfer has to act on next. A transfer has one operation outstanding at a time,
    // so one slot is enough; it is written before `queued` is raised and read by whoever drains the queue.
    HINTERNET event_handle = nullptr;
    DWORD event_status = 0;
    DWORD event_value = 0;
    // Notifications not yet handled, plus one while a thread is handling them. WinHTTP may complete a read
    // inside WinHttpReadData and call back on the same thread; handling it there would recurse once per chunk,
    // so the thread that is already handling the transfer takes it over instead.
    std::atomic<u32> queued {0};
    // The try has reported its end; nothing more is reported for it.
    bool ended = false;
    char* buffer = nullptr;
    CertificateCheck check;
    // The body's announced length and what has arrived of it.
    Optional<u64> announced;
    u64 received = 0;
};

} // namespace

struct platform::DownloadSession {
    explicit DownloadSession(FileDownloader& d) : downloader(d) {}

    FileDownloader& downloader;
    HINTERNET session = nullptr;
    ExtraTrust trust;
    // Guards the handles against StopDownloads while requests are issued.
    Mutex handles_mutex;
    std::atomic<bool> stopped {false};
    // Request handles whose closing WinHTTP has yet to report, plus one that DestroyDownloadSession gives up;
    // whoever takes the count to zero signals `all_closed`. The closing notification is the last one for a
    // handle, so the transfers may be freed once the count is zero.
    std::atomic<u64> open_requests {1};
    HANDLE all_closed = nullptr;
    // Notifications being handled. Once `stopped` is set, one that starts reports nothing, so when this is 0
    // nothing touches the downloader any more.
    std::atomic<u32> active_callbacks {0};
    Span<Transfer> transfers {};
};

namespace {

// The failures of the connection itself, which a new try may well not meet: the connection cut or reset (also a
// body that ends short of its announced length), or nothing received within the time-out. TLS, certificates and
// a refused connection are not among them.
TransferFailure FailureKind(const ErrorCode& error) {
    bool const transient = error.type == &win32_error_category &&
                           (error.code == ERROR_WINHTTP_CONNECTION_ERROR || error.code == ERROR_WINHTTP_TIMEOUT);
    return transient ? TransferFailure::Transient : TransferFailure::Permanent;
}

void EndTransfer(Transfer& transfer, Outcome<void> result, TransferFailure failure = TransferFailure::Permanent) {
    if (transfer.ended) return;
    transfer.ended = true;
    platform::DownloadSession& session = *transfer.session;
    if (session.stopped.load(std::memory_order_acquire)) return;
    detail::DownloadEnded(session.downloader, transfer.index, std::move(result), failure);
}

// An error of WinHTTP's own, as opposed to one the downloader's rules returned.
void EndTransferWithClientError(Transfer& transfer, ErrorCode error) {
    EndTransfer(transfer, error, FailureKind(error));
}

// Asks how much of the body has arrived. A read of a whole chunk would wait for the chunk to fill, so bytes that
// came just before a stall would not be written, and a new try would fetch them again.
void QueryNextChunk(Transfer& transfer, HINTERNET request) {
    if (transfer.session->stopped.load(std::memory_order_acquire)) return;
    if (!WinHttpQueryDataAvailable(request, nullptr))
        EndTransferWithClientError(transfer, LastError(HV_ERROR_CONTEXT("WinHttpQueryDataAvailable")));
}

void ReadChunk(Transfer& transfer, HINTERNET request, DWORD available) {
    if (transfer.session->stopped.load(std::memory_order_acquire)) return;
    DWORD const size = available < (DWORD)k_download_chunk_size ? available : (DWORD)k_download_chunk_size;
    if (!WinHttpReadData(request, transfer.buffer, size, nullptr))
        EndTransferWithClientError(transfer, LastError(HV_ERROR_CONTEXT("WinHttpReadData")));
}

void EndBody(Transfer& transfer) {
    auto const complete = CheckBodyComplete(transfer.received, transfer.announced);
    if (complete.HasError())
        EndTransferWithClientError(transfer, complete.Error());
    else
        EndTransfer(transfer, {});
}

Outcome<void> StartResponse(Transfer& transfer, HINTERNET request) {
    platform::DownloadSession& session = *transfer.session;
    HV_TRY(CertificateOutcome(request, transfer.check));
    HV_TRY(auto status, QueryStatus(request));
    HV_TRY(transfer.announced, QueryContentLength(request));
    ScratchScope scratch;
    DynamicString content_range(scratch.Allocator()), etag(scratch.Allocator()), last_modified(scratch.Allocator()),
        retry_after(scratch.Allocator());
    HV_TRY(QueryHeaderText(request, WINHTTP_QUERY_CONTENT_RANGE, content_range));
    HV_TRY(QueryHeaderText(request, WINHTTP_QUERY_ETAG, etag));
    HV_TRY(QueryHeaderText(request, WINHTTP_QUERY_LAST_MODIFIED, last_modified));
    HV_TRY(QueryHeaderText(request, WINHTTP_QUERY_RETRY_AFTER, retry_after));
    DownloadResponseHeaders const headers {.content_range = content_range.Items(),
                                           .etag = etag.Items(),
                                           .last_modified = last_modified.Items(),
                                           .retry_after = retry_after.Items()};
    return detail::DownloadResponseStarted(session.downloader, transfer.index, status, transfer.announced, headers);
}

// `request` is the handle the notification came for: StopDownloads may clear the transfer's own copy meanwhile.
void HandleNotification(Transfer& transfer, HINTERNET request, DWORD status, DWORD value) {
    platform::DownloadSession& session = *transfer.session;
    if (transfer.ended || session.stopped.load(std::memory_order_acquire)) return;
    switch (status) {
        case WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE:
            if (!WinHttpReceiveResponse(request, nullptr))
                EndTransferWithClientError(transfer, LastError(HV_ERROR_CONTEXT("WinHttpReceiveResponse")));
            return;
        case WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE: {
            auto started = StartResponse(transfer, request);
            if (started.HasError())
                EndTransfer(transfer, started.Error());
            else
                QueryNextChunk(transfer, request);
            return;
        }
        case WINHTTP_CALLBACK_STATUS_DATA_AVAILABLE:
            if (value == 0)
                EndBody(transfer);
            else
                ReadChunk(transfer, request, value);
            return;
        case WINHTTP_CALLBACK_STATUS_READ_COMPLETE: {
            if (value == 0) {
                EndBody(transfer);
                return;
            }
            transfer.received += value;
            auto received = detail::DownloadBodyReceived(session.downloader, transfer.index, {transfer.buffer, value});
            if (received.HasError())
                EndTransfer(transfer, received.Error());
            else
                QueryNextChunk(transfer, request);
            return;
        }
        case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR:
            EndTransferWithClientError(
                transfer, Win32ErrorCode(WinHttpNumber(value), HV_ERROR_CONTEXT("WINHTTP_CALLBACK_STATUS_REQUEST_ERROR")));
            return;
        default: return;
    }
}

void CALLBACK DownloadStatusCallback(HINTERNET handle, DWORD_PTR context, DWORD status, void* info, DWORD info_size) {
    // Connection and session handles carry no context; only the requests' notifications matter.
    if (context == 0) return;
    auto& transfer = *(Transfer*)context;
    if (status == WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING) {
        platform::DownloadSession& session = *transfer.session;
        // Nothing of the session may be touched after the count has gone: it may be freed at once.
        HANDLE const all_closed = session.all_closed;
        if (session.open_requests.fetch_sub(1, std::memory_order_acq_rel) == 1) SetEvent(all_closed);
        return;
    }

    platform::DownloadSession& session = *transfer.session;
    session.active_callbacks.fetch_add(1);
    HV_DEFER { session.active_callbacks.fetch_sub(1); };
    if (handle != transfer.request.load(std::memory_order_acquire)) return;
    // Checked at once, on WinHTTP's thread, while it waits to send the request.
    if (status == WINHTTP_CALLBACK_STATUS_SENDING_REQUEST) {
        if (!transfer.session->stopped.load(std::memory_order_acquire)) CheckBeforeSending(handle, transfer.check);
        return;
    }

    DWORD value = 0;
    switch (status) {
        case WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE:
        case WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE: break;
        case WINHTTP_CALLBACK_STATUS_DATA_AVAILABLE: value = *(DWORD*)info; break;
        case WINHTTP_CALLBACK_STATUS_READ_COMPLETE: value = info_size; break;
        case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR: value = ((WINHTTP_ASYNC_RESULT*)info)->dwError; break;
        default: return;
    }
    transfer.event_handle = handle;
    transfer.event_status = status;
    transfer.event_value = value;
    if (transfer.queued.fetch_add(1, std::memory_order_acq_rel) != 0) return;
    do {
        HandleNotification(transfer, transfer.event_handle, transfer.event_status, transfer.event_value);
    } while (transfer.queued.fetch_sub(1, std::memory_order_acq_rel) != 1);
}

// Opens, configures and sends a request for the transfer's target on its connection, with the extra header
// lines. Called with the handles' mutex held, so that StopDownloads cannot close the handles between these calls.
Outcome<void> IssueRequest(platform::DownloadSession& session, Transfer& transfer, Span<const String> header_lines) {
    HINTERNET const request = WinHttpOpenRequest(transfer.connection, L"GET", transfer.target.path.data, nullptr,
                                                 WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES, WINHTTP_FLAG_SECURE);
    if (!request) return LastError(HV_ERROR_CONTEXT("WinHttpOpenRequest"));
    DWORD_PTR context = (DWORD_PTR)&transfer;
    if (!WinHttpSetOption(request, WINHTTP_OPTION_CONTEXT_VALUE, &context, sizeof(context))) {
        // Its closing then comes without our context and is not counted.
        ErrorCode const error = LastError(HV_ERROR_CONTEXT("WinHttpSetOption"));
        WinHttpCloseHandle(request);
        return error;
    }
    session.open_requests.fetch_add(1, std::memory_order_acq_rel);
    // Before anything is sent, so that its first notification finds it the transfer's.
    transfer.request.store(request, std::memory_order_release);
    HV_TRY(ApplyResponseTimeout(request, CurrentWebTimeouts()));
    HV_TRY(RelaxCaCheck(request, session.trust));
    if (header_lines.size) {
        ScratchScope scratch;
        HV_TRY(auto block, HeaderBlock(header_lines, scratch.Allocator()));
        if (!WinHttpAddRequestHeaders(request, block.data, (DWORD)block.size,
                                      WINHTTP_ADDREQ_FLAG_ADD | WINHTTP_ADDREQ_FLAG_REPLACE))
            return LastError(HV_ERROR_CONTEXT("WinHttpAddRequestHeaders"));
    }
    if (!WinHttpSendRequest(request, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0, context))
        return LastError(HV_ERROR_CONTEXT("WinHttpSendRequest"));
    return {};
}

void ResetCheck(CertificateCheck& check) {
    check.checked.store(false, std::memory_order_relaxed);
    check.refused.store(false, std::memory_order_relaxed);
    check.error = {};
}

} // namespace

platform::DownloadSession* platform::CreateDownloadSession(FileDownloader& downloader) {
    auto& heap = GeneralPurposeAllocator::Instance();
    auto* session = heap.New<DownloadSession>(downloader);
    session->all_closed = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HV_ASSERT(session->all_closed != nullptr, "An event could not be created");
    u64 const count = downloader.downloads.size;
    auto block = heap.Allocate(count * sizeof(Transfer), alignof(Transfer));
    auto* transfers = (Transfer*)block.data;
    for (u64 i = 0; i < count; ++i) {
        auto* transfer = new (transfers + i) Transfer {};
        transfer->session = session;
        transfer->index = (u32)i;
    }
    session->transfers = {transfers, count};
    return session;
}

Outcome<void> platform::StartDownloads(FileDownloader& downloader) {
    DownloadSession& session = *downloader.session;
    HV_TRY(LoadExtraTrust(session.trust));
    session.session = OpenSession(k_download_user_agent, WINHTTP_FLAG_ASYNC);
    if (!session.session) return LastError(HV_ERROR_CONTEXT("WinHttpOpen"));
    if (WinHttpSetStatusCallback(session.session, &DownloadStatusCallback, WINHTTP_CALLBACK_FLAG_ALL_NOTIFICATIONS, 0) ==
        WINHTTP_INVALID_STATUS_CALLBACK)
        return LastError(HV_ERROR_CONTEXT("WinHttpSetStatusCallback"));
    HV_TRY(ApplyTimeouts(session.session, CurrentWebTimeouts()));

    for (u64 i = 0; i < session.transfers.size; ++i) {
        Transfer& transfer = session.transfers[i];
        HV_TRY(transfer.target, CrackAddress(downloader.downloads[i].url, GeneralPurposeAllocator::Instance()));
        transfer.check.trust = &session.trust;
        transfer.check.host = transfer.target.host.data;
        transfer.buffer = (char*)GeneralPurposeAllocator::Instance().Allocate(k_download_chunk_size, 16).data;
        ScratchScope scratch;
        String lines[2];
        u32 const count = detail::NextTryHeaderLines(downloader, (u32)i, scratch.Allocator(), lines);
        session.handles_mutex.Lock();
        HV_DEFER { session.handles_mutex.Unlock(); };
        if (session.stopped.load()) return {};
        transfer.connection = WinHttpConnect(session.session, transfer.target.host.data, transfer.target.port, 0);
        if (!transfer.connection) return LastError(HV_ERROR_CONTEXT("WinHttpConnect"));
        HV_TRY(IssueRequest(session, transfer, {lines, count}));
    }
    return {};
}

// The try before has ended and reported so: nothing is outstanding on its request, which is closed here.
void platform::RestartDownload(FileDownloader& downloader, u32 index, Span<const String> header_lines) {
    DownloadSession& session = *downloader.session;
    Transfer& transfer = session.transfers[index];
    Outcome<void> issued {};
    {
        session.handles_mutex.Lock();
        HV_DEFER { session.handles_mutex.Unlock(); };
        if (session.stopped.load(std::memory_order_acquire)) return;
        if (HINTERNET const previous = transfer.request.exchange(nullptr)) WinHttpCloseHandle(previous);
        transfer.ended = false;
        transfer.announced.Reset();
        transfer.received = 0;
        ResetCheck(transfer.check);
        issued = IssueRequest(session, transfer, header_lines);
    }
    // Reported as a failure of the try, outside the lock: it fails the set, which stops the transfers.
    if (issued.HasError()) EndTransfer(transfer, issued.Error());
}

void platform::RunDownloadTransfers(FileDownloader&) {}

namespace {
// How long the closed requests get to report that they have gone (Windows reports it at once).
constexpr DWORD k_closing_wait_ms = 300;
} // namespace

void platform::StopDownloads(FileDownloader& downloader) {
    DownloadSession& session = *downloader.session;
    session.handles_mutex.Lock();
    HV_DEFER { session.handles_mutex.Unlock(); };
    session.stopped.store(true, std::memory_order_release);
    // Closing a request cancels what it has outstanding; the notifications that follow are not reported.
    for (auto& transfer : session.transfers) {
        if (HINTERNET const request = transfer.request.exchange(nullptr)) WinHttpCloseHandle(request);
        if (transfer.connection) WinHttpCloseHandle(transfer.connection);
        transfer.connection = nullptr;
    }
}

void platform::DestroyDownloadSession(FileDownloader& downloader) {
    DownloadSession* session = downloader.session;
    StopDownloads(downloader);
    bool const all_closed = session->open_requests.fetch_sub(1, std::memory_order_acq_rel) == 1 ||
                            WaitForSingleObject(session->all_closed, k_closing_wait_ms) == WAIT_OBJECT_0;
    if (session->session) WinHttpCloseHandle(session->session);
    while (session->active_callbacks.load() != 0)
        Sleep(1);
    if (!all_closed) {
        // wine ends a closed request whose read waits on a silent server only when the read times out. The
        // session stays for the notifications still to come, which find it stopped and report nothing; the
        // downloader's owner does not wait for them.
        return;
    }
    CloseHandle(session->all_closed);
    ReleaseExtraTrust(session->trust);

    auto& heap = GeneralPurposeAllocator::Instance();
    for (auto& transfer : session->transfers) {
        if (transfer.buffer) heap.Free({(u8*)transfer.buffer, k_download_chunk_size});
        transfer.~Transfer();
    }
    heap.Free({(u8*)session->transfers.data, session->transfers.size * sizeof(Transfer)});
    heap.Delete(session);
}

} // namespace HV
