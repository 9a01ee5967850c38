// The local HTTPS test server for one test: its folder, its start-up line, its configuration and its records.
#include "tests/support/test_server.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string_view>
#include <thread>

#include "hv_libs/core/hv_web.h"
#include "tests/support/test_helpers.h"
#include "tests/support/test_platform.h"

#ifndef HV_SOURCE_DIR
#error "HV_SOURCE_DIR names the repository root for the test support"
#endif

namespace HV::test {

namespace {

namespace fs = std::filesystem;

// The server needs a few seconds on a loaded machine: it makes five certificates with openssl first.
constexpr int k_start_timeout_ms = 60000;

// The number after `"key": ` in the server's one-line JSON report.
std::optional<long long> NumberAfter(const std::string& line, const std::string& key) {
    // The leading quote in the search keeps keys apart: looking for "port" finds `"port": ` but
    // not the tail of `"untrusted_port": `. The 4 skipped characters are the two quotes, the colon
    // and the space. std::stoll then reads the digits and stops at the first character that is not
    // part of the number. For example, `{"port": 8443, ...}` gives 8443.
    auto const at = line.find("\"" + key + "\": ");
    if (at == std::string::npos) return std::nullopt;
    return std::stoll(line.substr(at + key.size() + 4));
}

// Same search, but the 5 skipped characters also include the opening quote of the value. The text
// is taken as written up to the next quote, with no JSON unescaping.
std::optional<std::string> TextAfter(const std::string& line, const std::string& key) {
    auto const at = line.find("\"" + key + "\": \"");
    if (at == std::string::npos) return std::nullopt;
    auto const start = at + key.size() + 5;
    auto const end = line.find('"', start);
    if (end == std::string::npos) return std::nullopt;
    return line.substr(start, end - start);
}

// The servers the current test has started so far, in start order: those of its suite's set-up first, then its
// own. A child process that runs the test again starts its servers in the same order, so the n-th of its starts
// finds the n-th folder here (empty for a server stopped again).
class StartedServers final : public testing::EmptyTestEventListener {
  public:
    explicit StartedServers(bool in_suite_set_up) : m_in_suite_set_up(in_suite_set_up) {}
    // Entries are only ever appended, so an entry's index is the start number that a child's
    // matching start looks up in InheritedServerFolder.
    void Add(const TestServer* server, const std::string& folder) {
        std::lock_guard lock(m_mutex);
        m_servers.push_back({server, folder});
    }
    // Blanks the entry instead of erasing it, so later servers keep their index and Folders leaves
    // an empty name in that place.
    void Remove(const TestServer* server) {
        std::lock_guard lock(m_mutex);
        for (auto& started : m_servers)
            if (started.server == server) started = {};
    }
    std::string Folders() {
        std::lock_guard lock(m_mutex);
        std::string folders;
        for (size_t i = 0; i < m_servers.size(); ++i)
            folders += (i ? "|" : "") + m_servers[i].folder;
        return folders;
    }

    // A new suite starts with no servers, and whatever starts before its first test belongs to its
    // set-up.
    void OnTestSuiteStart(const testing::TestSuite&) override {
        std::lock_guard lock(m_mutex);
        m_servers.clear();
        m_in_suite_set_up = true;
    }
    // A child runs one test of the suite: the servers of the suite's earlier tests are none of its own.
    void OnTestStart(const testing::TestInfo&) override {
        std::lock_guard lock(m_mutex);
        if (m_in_suite_set_up) m_suite_servers = m_servers.size();
        m_servers.resize(m_suite_servers);
        m_in_suite_set_up = false;
    }

  private:
    struct Started {
        const TestServer* server = nullptr;
        std::string folder;
    };
    std::mutex m_mutex;
    std::vector<Started> m_servers;
    size_t m_suite_servers = 0;
    bool m_in_suite_set_up;
};

// Made with the program's first server. Until the next test starts, the servers belong to the suite's set-up
// when no test runs yet, else to the running test.
StartedServers& TheStartedServers() {
    // Made once, on first use, and appended to googletest's listeners, which take ownership of it.
    // If no test is running yet, the servers started now belong to a suite set-up.
    static StartedServers* const servers = [] {
        auto* listener = new StartedServers(testing::UnitTest::GetInstance()->current_test_info() == nullptr);
        testing::UnitTest::GetInstance()->listeners().Append(listener);
        return listener;
    }();
    return *servers;
}

// In a child process: the folder of the parent's server that the child's `start`-th start (from 0) takes over,
// or nothing when it starts a server of its own.
std::optional<std::string> InheritedServerFolder(size_t start) {
    // Skips `start` separators and takes the name up to the next one. With "a||c": start 0 gives
    // "a"; start 1 gives an empty name, so it returns nothing; start 2 gives "c"; start 3 runs out
    // of separators and returns nothing. Without the variable, every start is the process's own.
    char const* const inherited = std::getenv(k_inherited_servers_variable);
    if (!inherited) return std::nullopt;
    std::string_view folders = inherited;
    for (size_t i = 0; i < start; ++i) {
        auto const separator = folders.find('|');
        if (separator == std::string_view::npos) return std::nullopt;
        folders.remove_prefix(separator + 1);
    }
    std::string folder(folders.substr(0, folders.find('|')));
    if (folder.empty()) return std::nullopt;
    return folder;
}

} // namespace

// Only the servers of the running test and its suite's set-up, in start order, with stopped ones
// empty.
std::string ServersForChildProcess() { return TheStartedServers().Folders(); }

std::optional<std::string> ReadFileContent(const std::string& path) {
    // Read in binary so line endings come back unchanged.
    std::ifstream file(path, std::ios::binary);
    if (!file) return std::nullopt;
    std::ostringstream content;
    content << file.rdbuf();
    return content.str();
}

std::string GeneratedFileContent(const std::string& name, u64 size) {
    // The seed is the byte sum of `name` modulo 256, and byte i is (i % 251 + seed) % 256. For
    // example, name "a" (97) gives byte 0 = 97 and byte 250 = 347 % 256 = 91. The pattern repeats
    // every 251 bytes.
    unsigned seed = 0;
    for (unsigned char c : name)
        seed += c;
    seed %= 256;
    std::string content(size, '\0');
    for (u64 i = 0; i < size; ++i)
        content[i] = (char)((i % 251 + seed) % 256);
    return content;
}

bool TestServer::Start() {
    // Counts starts across the whole process. A child runs a single test from its beginning, so
    // its count lines up with the parent's list.
    static std::atomic<size_t> counter {0};
    size_t const start = counter++;
    platform::BypassProxiesForLoopback();
    // A taken-over server has no process of its own here (m_process stays -1), so stopping it
    // leaves the parent's server running.
    if (auto const folder = InheritedServerFolder(start)) return TakeOver(*folder);

    // A child's own servers get new folders: the parent's beside them are the parent's.
    if (std::getenv(k_inherited_servers_variable))
        m_folder = MakeTemporaryFolder("hv-test-child-server-", TestHomeFolder());
    else
        m_folder = TestHomeFolder() + "/hv-test-server-" + std::to_string(start);
    // The folder may already exist from an earlier run; create_directories accepts that.
    fs::create_directories(m_folder);

    std::vector<std::string> const arguments {"python3", std::string(HV_SOURCE_DIR) + "/tools/hv_test_server.py",
                                              "--folder", platform::ServerPath(m_folder), "--host",
                                              platform::ServerHost()};
    if (!platform::StartProcess(arguments, m_process, m_output)) {
        ADD_FAILURE() << "Could not start python3 for the test server";
        return false;
    }
    // Blocks until the server prints its one-line JSON report with its ports, or until the
    // time-out.
    auto const line = platform::ReadFirstLine(m_output, k_start_timeout_ms);
    if (!line) {
        ADD_FAILURE() << "The test server did not report its ports";
        // Stop ends the process that has already started. Its Remove call finds nothing, because
        // the server is only added on success.
        Stop();
        return false;
    }
    if (!ReadReport(*line)) {
        Stop();
        return false;
    }
    if (!platform::AcceptsConnections(m_port)) {
        ADD_FAILURE() << "The test server does not accept connections on port " << m_port;
        Stop();
        return false;
    }
    // Registered only once it accepts connections, so a child is only ever pointed at a working
    // server.
    TheStartedServers().Add(this, m_folder);
    return true;
}

// The parent's server keeps running; it wrote the line it reported into its folder too.
bool TestServer::TakeOver(const std::string& folder) {
    m_folder = folder;
    auto const report = ReadFileContent(folder + "/server.json");
    if (!report) {
        ADD_FAILURE() << "No report of the parent's test server in " << folder;
        return false;
    }
    // The same report format is read here from the file as from the start-up line.
    if (!ReadReport(*report)) return false;
    TheStartedServers().Add(this, m_folder);
    return true;
}

bool TestServer::ReadReport(const std::string& line) {
    auto const port = NumberAfter(line, "port");
    auto const untrusted_port = NumberAfter(line, "untrusted_port");
    auto const wrong_name_port = NumberAfter(line, "wrong_name_port");
    auto const ca_file = TextAfter(line, "ca_file");
    if (!port || !untrusted_port || !wrong_name_port || !ca_file) {
        ADD_FAILURE() << "Unexpected report from the test server: " << line;
        return false;
    }
    m_port = (u16)*port;
    m_untrusted_port = (u16)*untrusted_port;
    m_wrong_name_port = (u16)*wrong_name_port;
    // The server writes the CA path in its own form; LocalPath turns it back into one this program
    // can open.
    m_ca_file = platform::LocalPath(*ca_file);
    return true;
}

void TestServer::Stop() {
    // Removed first, so a taken-over server leaves the list as well even though it returns on the
    // next line.
    TheStartedServers().Remove(this);
    if (m_process < 0) return;
    platform::StopProcess(m_process, m_output);
    m_process = -1;
    m_output = -1;
}

std::string TestServer::Host() const { return platform::ServerHost(); }

std::string TestServer::Url(const std::string& path_and_query) const {
    return "https://" + Host() + ":" + std::to_string(m_port) + path_and_query;
}

std::string TestServer::UntrustedUrl(const std::string& path_and_query) const {
    return "https://" + Host() + ":" + std::to_string(m_untrusted_port) + path_and_query;
}

std::string TestServer::WrongNameUrl(const std::string& path_and_query) const {
    return "https://" + Host() + ":" + std::to_string(m_wrong_name_port) + path_and_query;
}

void TestServer::WriteConfig(const std::string& json) const {
    // The JSON is written under another name and then renamed over config.json, so the server
    // never reads a half-written file.
    std::string const partial = m_folder + "/config.json.partial";
    {
        std::ofstream file(partial, std::ios::binary | std::ios::trunc);
        file << json;
    }
    fs::rename(partial, m_folder + "/config.json");
}

std::vector<RecordedRequest> TestServer::Requests() const {
    std::vector<fs::path> folders;
    std::error_code error;
    // The error_code form turns a missing requests folder into an empty result instead of an
    // exception. Only folders marked "complete" count, and they are sorted by name to give their
    // order.
    for (auto const& entry : fs::directory_iterator(m_folder + "/requests", error))
        if (fs::exists(entry.path() / "complete")) folders.push_back(entry.path());
    std::sort(folders.begin(), folders.end());

    std::vector<RecordedRequest> requests;
    for (auto const& folder : folders) {
        auto read = [&](const char* name) { return ReadFileContent((folder / name).string()); };
        RecordedRequest request;
        request.method = read("method").value_or("");
        request.path = read("path").value_or("");
        request.head = read("head").value_or("");
        request.body = read("body").value_or("");
        request.basic_user = read("basic_user");
        request.basic_password = read("basic_password");
        // The answer is kept only if its file exists and has all three numbers; otherwise the
        // request counts as still being answered.
        if (auto const answer = read("answer")) {
            auto const status = NumberAfter(*answer, "status");
            auto const start = NumberAfter(*answer, "start");
            auto const sent = NumberAfter(*answer, "sent");
            if (status && start && sent) request.answer = RecordedAnswer {(int)*status, (u64)*start, (u64)*sent};
        }
        requests.push_back(std::move(request));
    }
    return requests;
}

std::vector<RecordedRequest> TestServer::AnsweredRequestsFor(const std::string& file_name) const {
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
        std::vector<RecordedRequest> requests;
        bool answered = true;
        for (auto& request : Requests()) {
            // The query is cut off before comparing, so "/files/a%20b?size=10" matches the file
            // name "a%20b".
            if (request.path.substr(0, request.path.find('?')) != "/files/" + file_name || request.ReadsPart()) continue;
            answered = answered && request.answer.has_value();
            requests.push_back(std::move(request));
        }
        // An empty list counts as answered and returns at once. After 10 s, the list is returned
        // even if some answers are still missing. The loop polls every 20 ms.
        if (answered || std::chrono::steady_clock::now() > deadline) return requests;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// "bytes=-500" and "bytes=0-99" read part of a file. "bytes=100-" has nothing after the dash, so
// it counts as a download that resumes at an offset.
bool RecordedRequest::ReadsPart() const {
    std::string const range = Header("Range").value_or("");
    if (range.rfind("bytes=", 0) != 0) return false;
    size_t const dash = range.find('-');
    return dash != std::string::npos && dash + 1 < range.size();
}

std::optional<std::string> RecordedRequest::Header(const std::string& name) const {
    // A CRLF is put in front of `head` so the first header line also starts with one. Matching is
    // exact and case-sensitive, and the first occurrence wins.
    std::string const prefix = "\r\n" + name + ": ";
    std::string const lines = "\r\n" + head;
    size_t const at = lines.find(prefix);
    if (at == std::string::npos) return std::nullopt;
    size_t const start = at + prefix.size();
    return lines.substr(start, lines.find("\r\n", start) - start);
}

void ServerTest::SetUpTestSuite() {
    // A failed start is already recorded as a failure; SetUp then stops each test at its port
    // check.
    server = new TestServer;
    server->Start();
}

void ServerTest::TearDownTestSuite() {
    // The destructor calls Stop, which ends the process.
    delete server;
    server = nullptr;
}

void ServerTest::SetUp() {
    ASSERT_NE(server->Port(), 0) << "The test server is not running";
    // Each test trusts this server's CA, and the time-outs are reset at both its start and its
    // end.
    SetExtraCaFile({server->CaFile().data(), server->CaFile().size()});
    SetWebTimeouts({});
}

void ServerTest::TearDown() { SetWebTimeouts({}); }

} // namespace HV::test
