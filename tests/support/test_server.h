// The local HTTPS test server (tools/hv_test_server.py) for one test: started in a folder of its own under the
// test home, with its ports, its CA file, its configuration and what it received.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "hv_libs/core/hv_base.h"

namespace HV::test {

// What the server sent for one request, once the answer has ended (or its connection was cut).
struct RecordedAnswer {
    int status = 0;
    // The file offset the body started at: 0 unless a range was served.
    u64 start = 0;
    // The body bytes written to the connection.
    u64 sent = 0;
};

// One request as the server received it.
struct RecordedRequest {
    std::string method;
    // With the query.
    std::string path;
    // The header lines exactly as received, each with its CRLF; no request line and no closing blank line.
    std::string head;
    std::string body;
    // Present when the request carried Basic authorisation.
    std::optional<std::string> basic_user;
    std::optional<std::string> basic_password;
    // None while the answer is still being sent.
    std::optional<RecordedAnswer> answer;

    // The value of the header line `name`; none when the request did not carry it.
    std::optional<std::string> Header(const std::string& name) const;
    // Whether it asked for a suffix range ("bytes=-N") or a closed one ("bytes=N-M"): a look at part of a file
    // (an archive's end, read before its download), not a download.
    bool ReadsPart() const;
};

class TestServer {
  public:
    TestServer() = default;
    ~TestServer() { Stop(); }
    TestServer(const TestServer&) = delete;
    TestServer& operator=(const TestServer&) = delete;

    // Starts the server and waits until it accepts connections. On failure it records a test failure saying
    // why and returns false.
    bool Start();
    void Stop();

    // "https://<host>:<port>" followed by `path_and_query`, for the main listener (trusted certificate),
    // the one whose certificate comes from an untrusted CA, and the one whose certificate names another host.
    std::string Url(const std::string& path_and_query) const;
    std::string UntrustedUrl(const std::string& path_and_query) const;
    std::string WrongNameUrl(const std::string& path_and_query) const;
    // The name the URLs give the server: "127.0.0.1", or "localhost" where the client matches certificate
    // names against DNS names only.
    std::string Host() const;
    u16 Port() const { return m_port; }
    // The test CA, to be trusted as the extra CA file.
    const std::string& CaFile() const { return m_ca_file; }
    const std::string& Folder() const { return m_folder; }

    // Replaces the server's config.json in one step (the format is described in tools/hv_test_server.py).
    void WriteConfig(const std::string& json) const;
    // Every request recorded so far, in arrival order.
    std::vector<RecordedRequest> Requests() const;
    // The download requests for the served file `file_name` (as in its address, "%20" for a space; requests that
    // read part of it are left out), in order, once each has its answer: the answer of a cut transfer is recorded a moment after the client has gone on (waits up to
    // 10 s for it).
    std::vector<RecordedRequest> AnsweredRequestsFor(const std::string& file_name) const;

  private:
    bool TakeOver(const std::string& folder);
    bool ReadReport(const std::string& line);

    int m_process = -1;
    int m_output = -1;
    u16 m_port = 0;
    u16 m_untrusted_port = 0;
    u16 m_wrong_name_port = 0;
    std::string m_ca_file;
    std::string m_folder;
};

// A test suite that shares one running server: each test trusts the server's CA and starts and ends with the
// default time-outs.
class ServerTest : public testing::Test {
  protected:
    static void SetUpTestSuite();
    static void TearDownTestSuite();
    void SetUp() override;
    void TearDown() override;

    static inline TestServer* server = nullptr;
};

// A test program started again as another's child process runs the test from its start (on Windows, which cannot
// fork), starting its servers again in the same order; it takes over the ones its parent still runs instead of
// starting second ones beside them. The variable names their folders, in the order the test started them, with
// an empty name for one it has stopped again; its value for the current test comes from ServersForChildProcess.
inline constexpr char k_inherited_servers_variable[] = "HV_TEST_INHERITED_SERVERS";
std::string ServersForChildProcess();

// The content the server generates for "/files/<name>?size=<size>".
std::string GeneratedFileContent(const std::string& name, u64 size);

// The whole content of a file, or nothing when it cannot be read.
std::optional<std::string> ReadFileContent(const std::string& path);

// ---------------------------------------------------------------------------------------------------------
// Implemented per platform (test_server_posix.cpp, test_server_windows.cpp)

namespace platform {
// Starts `arguments` (the program first, found through PATH, a program of the system the tests are built on)
// with its standard output readable through `output`. False when it could not be started.
bool StartProcess(const std::vector<std::string>& arguments, int& process, int& output);
// The first line written to `output` without its line feed, or nothing when none came within `timeout_ms`.
std::optional<std::string> ReadFirstLine(int output, int timeout_ms);
void StopProcess(int process, int output);
bool AcceptsConnections(u16 port);
// A port on 127.0.0.1 that nothing listens on (it was free a moment ago).
u16 UnusedPort();
// Points the test program's proxy settings away from 127.0.0.1, so that requests to the server go direct.
void BypassProxiesForLoopback();
// The host name the server listens on and its URLs carry.
std::string ServerHost();
// A path of this program in the form the server's program takes it, and back. The same on POSIX; under wine
// the server runs outside, on the Unix side.
std::string ServerPath(const std::string& path);
std::string LocalPath(const std::string& server_path);
// The WinHTTP numbers this platform's client reports for a server certificate from an unknown CA and for one
// that names another host. The POSIX client tells the problems apart; WinHTTP reports a secure failure for
// both (a secure channel error under wine), and its own name check may come first.
std::vector<s64> UntrustedCertificateErrors();
std::vector<s64> WrongNameCertificateErrors();
} // namespace platform

} // namespace HV::test
