// The local HTTPS test server for one test: its folder, its start-up line, its configuration and its records.
#include "tests/support/test_server.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "hv_libs/core/hv_web.h"
#include "tests/support/test_helpers.h"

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
    auto const at = line.find("\"" + key + "\": ");
    if (at == std::string::npos) return std::nullopt;
    return std::stoll(line.substr(at + key.size() + 4));
}

std::optional<std::string> TextAfter(const std::string& line, const std::string& key) {
    auto const at = line.find("\"" + key + "\": \"");
    if (at == std::string::npos) return std::nullopt;
    auto const start = at + key.size() + 5;
    auto const end = line.find('"', start);
    if (end == std::string::npos) return std::nullopt;
    return line.substr(start, end - start);
}

} // namespace

std::optional<std::string> ReadFileContent(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) return std::nullopt;
    std::ostringstream content;
    content << file.rdbuf();
    return content.str();
}

std::string GeneratedFileContent(const std::string& name, u64 size) {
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
    static std::atomic<int> counter {0};
    m_folder = TestHomeFolder() + "/hv-test-server-" + std::to_string(counter++);
    fs::create_directories(m_folder);
    platform::BypassProxiesForLoopback();

    std::vector<std::string> const arguments {"python3", std::string(HV_SOURCE_DIR) + "/tools/hv_test_server.py",
                                              "--folder", platform::ServerPath(m_folder), "--host",
                                              platform::ServerHost()};
    if (!platform::StartProcess(arguments, m_process, m_output)) {
        ADD_FAILURE() << "Could not start python3 for the test server";
        return false;
    }
    auto const line = platform::ReadFirstLine(m_output, k_start_timeout_ms);
    if (!line) {
        ADD_FAILURE() << "The test server did not report its ports";
        Stop();
        return false;
    }
    auto const port = NumberAfter(*line, "port");
    auto const untrusted_port = NumberAfter(*line, "untrusted_port");
    auto const wrong_name_port = NumberAfter(*line, "wrong_name_port");
    auto const ca_file = TextAfter(*line, "ca_file");
    if (!port || !untrusted_port || !wrong_name_port || !ca_file) {
        ADD_FAILURE() << "Unexpected report from the test server: " << *line;
        Stop();
        return false;
    }
    m_port = (u16)*port;
    m_untrusted_port = (u16)*untrusted_port;
    m_wrong_name_port = (u16)*wrong_name_port;
    m_ca_file = platform::LocalPath(*ca_file);
    if (!platform::AcceptsConnections(m_port)) {
        ADD_FAILURE() << "The test server does not accept connections on port " << m_port;
        Stop();
        return false;
    }
    return true;
}

void TestServer::Stop() {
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

void ServerTest::SetUpTestSuite() {
    server = new TestServer;
    server->Start();
}

void ServerTest::TearDownTestSuite() {
    delete server;
    server = nullptr;
}

void ServerTest::SetUp() {
    ASSERT_NE(server->Port(), 0) << "The test server is not running";
    SetExtraCaFile({server->CaFile().data(), server->CaFile().size()});
    SetWebTimeouts({});
}

void ServerTest::TearDown() { SetWebTimeouts({}); }

} // namespace HV::test
