// HTTPS requests against the local test server: answers and statuses, what the server receives, the
// download-link exchange, and TLS and transport failures in WinHTTP's words.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "hv_libs/core/hv_web.h"
#include "tests/support/test_helpers.h"
#include "tests/support/test_platform.h"
#include "tests/support/test_server.h"

namespace HV {
namespace {

String Text(const std::string& text) { return {text.data(), text.size()}; }

std::string MessageOf(ErrorCode error) { return test::ErrorText(error, ErrorTextFlagsMessage); }

struct PostResult {
    int calls = 0;
    bool succeeded = false;
    std::string body;
    ErrorCode error {};
};

PostResult Post(const std::string& url, const std::string& body, Optional<BasicAuth> auth = {}) {
    PostResult result;
    WebSession* session = WebPostRequest(
        Text(url), Text(body),
        [&result](Outcome<Span<const char>> outcome) {
            ++result.calls;
            if (outcome.HasError()) {
                result.error = outcome.Error();
                return;
            }
            result.succeeded = true;
            result.body.assign(outcome.Value().data, outcome.Value().size);
        },
        auth);
    AwaitWebSession(session);
    return result;
}

class WebTest : public test::ServerTest {};

TEST_F(WebTest, SuccessfulStatusesDeliverTheBody) {
    struct Case {
        std::string path;
        std::string body;
    };
    Case const cases[] = {
        {"/x?status=200&body=hello", "hello"},
        {"/x?status=201&body=made", "made"},
        {"/x?status=204", ""},
        {"/x?status=299&body=edge", "edge"},
        {"/x?status=200&body=in%20pieces&fault=chunked", "in pieces"},
        {"/x?status=200&body=until%20closed&fault=nolength", "until closed"},
        // A redirect is followed (libcurl, like WinHTTP, turns the POST into a GET for a 302).
        {"/x?status=302&location=/x%3Fstatus%3D200%26body%3Dmoved", "moved"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.path);
        auto const result = Post(server->Url(c.path), "{}");
        EXPECT_EQ(result.calls, 1);
        EXPECT_TRUE(result.succeeded) << MessageOf(result.error);
        EXPECT_EQ(result.body, c.body);
    }
}

TEST_F(WebTest, OtherStatusesAreHttpErrors) {
    struct Case {
        u32 status;
        std::string message;
    };
    Case const cases[] = {
        {401, "HTTP status 401."},
        {404, "HTTP status 404."},
        {500, "HTTP status 500."},
        // A redirect without a Location cannot be followed.
        {302, "HTTP status 302."},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.status);
        auto const result =
            Post(server->Url("/x?status=" + std::to_string(c.status) + "&body=not%20for%20the%20caller"), "{}");
        EXPECT_EQ(result.calls, 1);
        ASSERT_FALSE(result.succeeded);
        EXPECT_EQ(result.error.type, &http_error_category);
        EXPECT_EQ(result.error.code, (s64)c.status);
        EXPECT_EQ(MessageOf(result.error), c.message);
        EXPECT_NE(std::string(result.error.context).find("File: hv_libs/core/hv_web."), std::string::npos);
    }
}

TEST_F(WebTest, DownloadLinkEndpointAnswersTicketsAndAccounts) {
    std::string const endpoint = server->Url("/default/hv_download_link_server");
    struct Case {
        const char* name;
        std::string body;
        std::optional<std::pair<std::string, std::string>> account;
        s64 status; // 0: success
    };
    Case const cases[] = {
        {"valid ticket", R"({"ticket":"TICKET-1234","device":3735928559})", std::nullopt, 0},
        {"valid account", R"({"device":42})", std::pair<std::string, std::string> {"user@example.com", "password"}, 0},
        {"wrong password", R"({"device":42})", std::pair<std::string, std::string> {"user@example.com", "nope"}, 401},
        {"unknown ticket", R"({"ticket":"NO-SUCH-TICKET","device":42})", std::nullopt, 404},
        {"no ticket and no account", R"({"device":42})", std::nullopt, 404},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        Optional<BasicAuth> auth;
        if (c.account) auth = BasicAuth {Text(c.account->first), Text(c.account->second)};
        auto const result = Post(endpoint, c.body, auth);
        EXPECT_EQ(result.calls, 1);
        if (c.status == 0) {
            ASSERT_TRUE(result.succeeded) << MessageOf(result.error);
            EXPECT_EQ(result.body.front(), '[');
            EXPECT_NE(result.body.find(R"("url": ")" + server->Url("/files/Sabrel.dll?size=")), std::string::npos);
            EXPECT_NE(result.body.find(R"("type": "library")"), std::string::npos);
        } else {
            ASSERT_FALSE(result.succeeded);
            EXPECT_EQ(result.error, HttpErrorCode(c.status, nullptr));
        }
    }
}

TEST_F(WebTest, ServerReceivesTheCopiedRequestExactly) {
    // Bytes that text handling would lose: a NUL, a byte that is not UTF-8, line breaks.
    auto body = std::make_unique<std::string>(std::string("{\"ticket\":\"T\xc3\xa9\",\"device\":7}\0\xff\r\n", 32));
    auto user = std::make_unique<std::string>("h\xc3\xa9l\xc3\xa8ne@example.com");
    auto password = std::make_unique<std::string>("p:ss w\xc3\xb6rd");
    std::string const expected_body = *body, expected_user = *user, expected_password = *password;

    PostResult result;
    WebSession* session = WebPostRequest(
        Text(server->Url("/x?status=200&body=ok")), Text(*body),
        [&result](Outcome<Span<const char>> outcome) {
            ++result.calls;
            result.succeeded = outcome.HasValue();
        },
        BasicAuth {Text(*user), Text(*password)});
    // The request is running on its own thread: the caller's buffers change and go at once.
    for (auto* text : {body.get(), user.get(), password.get()})
        std::memset(text->data(), 'X', text->size());
    body.reset();
    user.reset();
    password.reset();
    AwaitWebSession(session);
    EXPECT_EQ(result.calls, 1);
    EXPECT_TRUE(result.succeeded);

    auto const requests = server->Requests();
    ASSERT_FALSE(requests.empty());
    auto const& received = requests.back();
    EXPECT_EQ(received.method, "POST");
    EXPECT_EQ(received.path, "/x?status=200&body=ok");
    EXPECT_EQ(received.body, expected_body);
    EXPECT_EQ(received.basic_user, expected_user);
    EXPECT_EQ(received.basic_password, expected_password);
    std::string const head = "\r\n" + received.head;
    // The one header line; WinHTTP puts a space after the colon.
    EXPECT_TRUE(head.find("\r\ncontent-type:application/x-www-form-urlencoded\r\n") != std::string::npos ||
                head.find("\r\ncontent-type: application/x-www-form-urlencoded\r\n") != std::string::npos)
        << head;
    EXPECT_EQ(head.find("ontent-type", head.find("ontent-type") + 1), std::string::npos) << head;
    EXPECT_NE(head.find("\r\nUser-Agent: HVClient Windows\r\n"), std::string::npos) << head;
    EXPECT_NE(head.find("\r\nContent-Length: 32\r\n"), std::string::npos) << head;
    EXPECT_EQ(head.find("\r\nAccept:"), std::string::npos) << head;
    EXPECT_EQ(head.find("\r\nExpect:"), std::string::npos) << head;
}

TEST_F(WebTest, NoAuthorisationUnlessAsked) {
    auto const result = Post(server->Url("/x?status=200"), "");
    EXPECT_TRUE(result.succeeded);
    auto const requests = server->Requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_FALSE(requests.back().basic_user.has_value());
    EXPECT_EQ(requests.back().head.find("Authorization"), std::string::npos);
    EXPECT_NE(requests.back().head.find("Content-Length: 0\r\n"), std::string::npos);
}

TEST_F(WebTest, AnyWebAddressIsFetchedOverTls) {
    // The server speaks nothing but TLS, on the port the address names.
    for (auto const* scheme : {"http://", "HTTP://", "https://"}) {
        SCOPED_TRACE(scheme);
        auto const url = scheme + (server->Host() + ":" + std::to_string(server->Port())) + "/x?status=200&body=tls";
        auto const result = Post(url, "{}");
        EXPECT_TRUE(result.succeeded) << MessageOf(result.error);
        EXPECT_EQ(result.body, "tls");
    }
}

TEST_F(WebTest, TransportFailuresCarryWinHttpNumbers) {
    struct Case {
        std::string url;
        // Any of these; a refused certificate is reported by number as precisely as the platform's client can.
        std::vector<s64> codes;
        // Empty: the WinHTTP text of the number reported.
        std::string message;
    };
    Case const cases[] = {
        {server->UntrustedUrl("/x?status=200"), test::platform::UntrustedCertificateErrors(), ""},
        {server->WrongNameUrl("/x?status=200"), test::platform::WrongNameCertificateErrors(), ""},
        {"https://127.0.0.1:" + std::to_string(test::platform::UnusedPort()) + "/x", {12029}, "Cannot connect."},
        {"https://nonexistent.invalid/x", {12007}, "Name not resolved."},
        {"not an address", {12005}, "Invalid url."},
        {"ftp://127.0.0.1/x", {12006}, "Unrecognized scheme."},
        {server->Url("/x?status=200&body=0123456789&fault=truncate"), {12030}, "Connection error."},
        {server->Url("/x?status=200&body=0123456789&fault=reset"), {12030}, "Connection error."},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.url);
        auto const result = Post(c.url, "{}");
        EXPECT_EQ(result.calls, 1);
        ASSERT_FALSE(result.succeeded) << result.body;
        EXPECT_EQ(result.error.type, &win32_error_category);
        EXPECT_NE(std::find(c.codes.begin(), c.codes.end(), result.error.code), c.codes.end())
            << result.error.code << ": " << MessageOf(result.error);
        String const text = WinHttpErrorText(result.error.code);
        std::string const message = c.message.empty() ? std::string(text.data, text.size) : c.message;
        EXPECT_EQ(MessageOf(result.error), message);
    }
}

TEST_F(WebTest, ReceiveTimeOutEndsASilentRequest) {
    SetWebTimeouts({.connect_ms = 60000, .receive_ms = 500});
    // Silent before the head, and silent in the middle of the body.
    for (auto const* query : {"?status=200&delay_ms=5000", "?status=200&body=0123456789&fault=stall"}) {
        SCOPED_TRACE(query);
        auto const start = std::chrono::steady_clock::now();
        auto const result = Post(server->Url(std::string("/x") + query), "{}");
        auto const elapsed = std::chrono::steady_clock::now() - start;
        ASSERT_FALSE(result.succeeded);
        EXPECT_EQ(result.error.type, &win32_error_category);
        EXPECT_EQ(result.error.code, 12002);
        EXPECT_EQ(MessageOf(result.error), "Timeout.");
        EXPECT_LT(elapsed, std::chrono::seconds(4));
    }
}

TEST_F(WebTest, RequestArgumentsAreCheckedBeforeSending) {
    std::string const url = server->Url("/x?status=200&body=got");
    auto const sent_before = server->Requests().size();

    auto const post_without_body = PerformWebRequest(WebRequestMethod::Post, Text(url), k_nullopt, k_nullopt);
    ASSERT_TRUE(post_without_body.HasError());
    EXPECT_EQ(post_without_body.Error(), HVErrorType::InvalidArguments);

    auto const broken_address = PerformWebRequest(WebRequestMethod::Post, "https://127.0.0.1/\xff"_s, ""_s, k_nullopt);
    ASSERT_TRUE(broken_address.HasError());
    EXPECT_EQ(broken_address.Error(), HVErrorType::TextEncodingInvalid);

    Optional<BasicAuth> const broken_password = BasicAuth {"user"_s, "\xc3"_s};
    auto const broken_auth = PerformWebRequest(WebRequestMethod::Post, Text(url), ""_s, broken_password);
    ASSERT_TRUE(broken_auth.HasError());
    EXPECT_EQ(broken_auth.Error(), HVErrorType::TextEncodingInvalid);

    EXPECT_EQ(server->Requests().size(), sent_before);
}

TEST_F(WebTest, GetSendsNoBodyAndNoContentType) {
    auto const result = PerformWebRequest(WebRequestMethod::Get, Text(server->Url("/x?status=200&body=got")),
                                          "ignored"_s, k_nullopt);
    ASSERT_FALSE(result.HasError()) << MessageOf(result.Error());
    EXPECT_EQ(std::string(result.Value().data, result.Value().size), "got");
    auto const requests = server->Requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.back().method, "GET");
    EXPECT_EQ(requests.back().body, "");
    EXPECT_EQ(requests.back().head.find("ontent-type"), std::string::npos);
}

// A part of a file: the Range header asked for, the part the answer's Content-Range places, and the statuses that
// leave it unread. 1000 generated bytes.
TEST_F(WebTest, ByteRangesAreFetchedAsAskedOrRefused) {
    std::string const content = test::GeneratedFileContent("range.bin", 1000);
    struct Case {
        const char* name;
        ByteRange range;
        std::string query;
        // The header sent; empty when nothing is sent.
        std::string header;
        u64 first;
        u64 count;
        Optional<ErrorCode> error;
    };
    Case const cases[] = {
        {"the last bytes", {k_nullopt, 100}, "", "bytes=-100", 900, 100, {}},
        {"more last bytes than the file has", {k_nullopt, 5000}, "", "bytes=-5000", 0, 1000, {}},
        {"bytes from the middle", {10, 20}, "", "bytes=10-29", 10, 20, {}},
        {"bytes running past the end", {990, 20}, "", "bytes=990-1009", 990, 10, {}},
        {"bytes past the end", {1000, 1}, "", "bytes=1000-1000", 0, 0, HttpErrorCode(416, nullptr)},
        {"a server that ignores Range", {k_nullopt, 100}, "&ignore_range=1", "bytes=-100", 0, 0, HttpErrorCode(200, nullptr)},
        {"a part of no bytes", {k_nullopt, 0}, "", "", 0, 0, ErrorCode(HVErrorType::InvalidArguments, nullptr)},
        {"a part beyond 64 bits", {~u64(0), 2}, "", "", 0, 0, ErrorCode(HVErrorType::InvalidArguments, nullptr)},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        size_t const before = server->Requests().size();
        auto const fetched = FetchByteRange(Text(server->Url("/files/range.bin?size=1000" + c.query)), c.range,
                                            GeneralPurposeAllocator::Instance());
        auto const requests = server->Requests();
        if (c.header.empty()) {
            EXPECT_EQ(requests.size(), before);
        } else {
            ASSERT_EQ(requests.size(), before + 1);
            EXPECT_EQ(requests.back().Header("Range"), c.header);
        }
        if (c.error) {
            ASSERT_TRUE(fetched.HasError());
            EXPECT_EQ(fetched.Error(), *c.error) << MessageOf(fetched.Error());
            continue;
        }
        ASSERT_FALSE(fetched.HasError()) << MessageOf(fetched.Error());
        EXPECT_EQ(fetched.Value().first, c.first);
        EXPECT_EQ(fetched.Value().file_size, 1000u);
        EXPECT_EQ(std::string(fetched.Value().bytes.data, fetched.Value().bytes.size), content.substr(c.first, c.count));
    }
}

TEST_F(WebTest, UnreadableExtraCaFileFailsTheRequest) {
    SetExtraCaFile(Text(server->Folder() + "/no-such-ca.pem"));
    auto const result = Post(server->Url("/x?status=200"), "{}");
    EXPECT_EQ(result.calls, 1);
    ASSERT_FALSE(result.succeeded);
    EXPECT_EQ(result.error, HVErrorType::DoesNotExist);
}

// A test's child process (on Windows the program started again for the test, which runs it from its start) sends
// its requests to the servers the parent runs, the suite's and the test's own, not to second ones of its own; a
// server the test stopped before the call is started and stopped again in the child without taking another's
// place.
TEST_F(WebTest, AChildProcessUsesTheServersItsParentRuns) {
    test::TestServer stopped;
    ASSERT_TRUE(stopped.Start());
    stopped.Stop();
    test::TestServer own;
    ASSERT_TRUE(own.Start());
    std::string const seen_file = test::TestHomeFolder() + "/ports seen by the child";
    size_t const suite_requests = server->Requests().size();

    int const exit_code = test::RunInChildProcess([&] {
        bool const suite_answered = Post(server->Url("/x?status=200"), "{}").succeeded;
        SetExtraCaFile(Text(own.CaFile()));
        bool const own_answered = Post(own.Url("/x?status=200"), "{}").succeeded;
        std::ofstream(seen_file) << server->Port() << " " << own.Port() << " " << suite_answered << own_answered;
        std::_Exit(0);
    });

    EXPECT_EQ(exit_code, 0);
    std::ifstream seen(seen_file);
    std::string ports[3];
    seen >> ports[0] >> ports[1] >> ports[2];
    EXPECT_EQ(ports[0], std::to_string(server->Port()));
    EXPECT_EQ(ports[1], std::to_string(own.Port()));
    EXPECT_EQ(ports[2], "11");
    EXPECT_EQ(server->Requests().size(), suite_requests + 1);
    EXPECT_EQ(own.Requests().size(), 1u);
}

// Addresses from the server may carry tokens in their query, and an address may carry a user and password:
// neither reaches a log.
TEST(AddressForLog, KeepsSchemeHostPortAndPathOnly) {
    struct Case {
        const char* url;
        const char* for_log;
        const char* host;
    };
    Case const cases[] = {
        {"https://www.example.com/files/a.zip", "https://www.example.com/files/a.zip", "www.example.com"},
        {"https://127.0.0.1:28443/files/Strings%20Library.zip?token=SECRET&size=5",
         "https://127.0.0.1:28443/files/Strings%20Library.zip", "127.0.0.1"},
        {"https://user:pass@host.example/a?b#c", "https://host.example/a", "host.example"},
        // A password may hold an unescaped "@"; the host follows the last one.
        {"https://user:p@ss@host.example:8443/a", "https://host.example:8443/a", "host.example"},
        {"https://host.example?token=x", "https://host.example", "host.example"},
        {"https://host.example#fragment", "https://host.example", "host.example"},
        {"https://host.example/a/b/#part?not-a-query", "https://host.example/a/b/", "host.example"},
        {"https://[::1]:8443/files/a.zip?t=1", "https://[::1]:8443/files/a.zip", "[::1]"},
        {"https://[::1]/a", "https://[::1]/a", "[::1]"},
        // Without a scheme the address starts with its authority.
        {"user:secret@host.example/a?token=x", "host.example/a", "host.example"},
        {"host.example:443", "host.example:443", "host.example"},
        // A "://" after the path has begun is part of the path, not a scheme.
        {"host.example/a://b?x", "host.example/a://b", "host.example"},
        {"?token=x", "", ""},
        {"", "", ""},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.url);
        String const url = FromNullTerminated(c.url);
        DynamicString const for_log = AddressForLog(url, GeneralPurposeAllocator::Instance());
        EXPECT_EQ(std::string(for_log.data ? for_log.data : "", for_log.size), c.for_log);
        String const host = AddressHost(url);
        EXPECT_EQ(std::string(host.data ? host.data : "", host.size), c.host);
    }
}

} // namespace
} // namespace HV
