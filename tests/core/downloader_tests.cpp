// The file downloader against the local test server: complete sets with their bytes and events, temporary files,
// sets refused before any request, the first-error rule and what a failed set leaves, broken transfers, tries
// again and where they continue from, checksums, destruction while running, and the rate.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "hv_libs/core/hv_downloader.h"
#include "hv_libs/core/hv_sha256.h"
#include "hv_libs/core/hv_web.h"
#include "tests/support/test_helpers.h"
#include "tests/support/test_log.h"
#include "tests/support/test_platform.h"
#include "tests/support/test_server.h"

namespace HV {
namespace {

namespace fs = std::filesystem;

String Text(const std::string& text) { return {text.data(), text.size()}; }

std::string MessageOf(ErrorCode error) { return test::ErrorText(error, ErrorTextFlagsMessage); }

struct Download {
    std::string url;
    std::string path;
    std::string sha256 = "";
    const DownloadResume* resume = nullptr;
    // How the log names it; empty: by its address.
    std::string name = "";
};

// What the event function saw. Events may come from several threads at once.
struct EventLog {
    std::mutex mutex;
    std::vector<DownloadFilesEventType> types;
    std::vector<ErrorCode> errors;
    // Each Failure event's failed request; -1 for none.
    std::vector<int> failed_requests;
    // `downloaded_bytes` and `total_bytes` as each Progress event saw them.
    std::vector<u64> downloaded_at_progress;
    std::vector<u64> total_at_progress;
};

struct RunResult {
    std::vector<DownloadFilesEventType> types;
    std::vector<ErrorCode> errors;
    std::vector<int> failed_requests;
    std::vector<u64> downloaded_at_progress;
    std::vector<u64> total_at_progress;
    bool done = false;
    u64 pending = 0;
    u64 downloaded_bytes = 0;
    u64 total_bytes = 0;

    u64 Count(DownloadFilesEventType type) const { return (u64)std::count(types.begin(), types.end(), type); }
};

// Runs one downloader until `done` (or 30 s), then destroys it. `after_create` runs as soon as it exists,
// `before_destroy` once `done` has been waited for.
RunResult RunDownloads(const std::vector<Download>& downloads,
                       const std::function<void(FileDownloader&)>& after_create = {}, DownloadSetOptions options = {},
                       const std::function<void(FileDownloader&)>& before_destroy = {}) {
    std::vector<DownloadRequest> requests;
    for (auto const& download : downloads)
        requests.push_back(
            {Text(download.url), Text(download.path), Text(download.sha256), download.resume, Text(download.name)});
    EventLog log;
    FileDownloader* downloader =
        CreateFileDownloader({requests.data(), requests.size()}, [&log](DownloadFilesEvent event) {
            std::lock_guard lock(log.mutex);
            log.types.push_back(event.type);
            if (event.type == DownloadFilesEventType::Failure) {
                log.errors.push_back(event.error);
                log.failed_requests.push_back(event.failed_request ? (int)event.failed_request.Value() : -1);
            }
            if (event.type == DownloadFilesEventType::Progress) {
                log.downloaded_at_progress.push_back(event.downloader->downloaded_bytes.load());
                log.total_at_progress.push_back(event.downloader->total_bytes.load());
            }
        },
        options);
    if (after_create) after_create(*downloader);

    RunResult result;
    result.done = downloader->done.TimedWait(30'000'000);
    result.pending = downloader->pending.load();
    result.downloaded_bytes = downloader->downloaded_bytes.load();
    result.total_bytes = downloader->total_bytes.load();
    if (before_destroy) before_destroy(*downloader);
    DestroyFileDownloader(downloader);
    result.types = log.types;
    result.errors = log.errors;
    result.failed_requests = log.failed_requests;
    result.downloaded_at_progress = log.downloaded_at_progress;
    result.total_at_progress = log.total_at_progress;
    return result;
}

class DownloaderTest : public test::ServerTest {
  protected:
    void SetUp() override {
        test::ServerTest::SetUp();
        if (HasFatalFailure()) return;
        folder = test::TestHomeFolder() + "/downloads/" + testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::remove_all(folder);
        fs::create_directories(folder);
    }
    // A generated file of `size` bytes from the server, with extra query parameters.
    std::string FileUrl(const std::string& name, u64 size, const std::string& extra = "") const {
        return server->Url("/files/" + name + "?size=" + std::to_string(size) + extra);
    }
    std::string PathFor(const std::string& name) const { return folder + "/" + name; }
    // Gives /files/<name> the fault (a JSON object, or a list of them as a sequence) in the server's
    // configuration, in place of every other file's.
    void SetFault(const std::string& name, const std::string& fault) const {
        server->WriteConfig(R"({"faults": {")" + name + R"(": )" + fault + "}}");
    }
    std::string folder;
};

// What a changed file holds: the server's "variant" fault gives every byte XOR the variant.
std::string ChangedContent(std::string content, int variant) {
    for (char& c : content)
        c = (char)(c ^ variant);
    return content;
}

std::string Sha256Hex(const std::string& content) {
    Sha256 hash;
    hash.Update({content.data(), content.size()});
    Sha256Digest const digest = hash.Finish();
    std::string text;
    for (u8 byte : digest.bytes)
        text += "0123456789abcdef"[byte >> 4], text += "0123456789abcdef"[byte & 15];
    return text;
}

// Readings of `downloaded_bytes` that are lower than the one before.
u64 CountDecreases(const std::vector<u64>& readings) {
    u64 decreases = 0;
    for (u64 i = 1; i < readings.size(); ++i)
        decreases += readings[i] < readings[i - 1] ? 1 : 0;
    return decreases;
}

// One request for a file as the server answered it: the status, whether the request asked for the rest of the
// file (a Range from where the try before stopped, with an If-Range), and whether its answer was cut short
// although the next try does not continue it.
struct Try {
    int status;
    bool ranged;
    bool cut = false;
};

// Checks the requests made for a file of `size` bytes against the tries expected. A whole answer starts at byte
// 0 and is sent in full unless it is cut or the next try continues it. A ranged request carries the first
// answer's validator (a quoted strong ETag) and asks from `resumed_from` when that is known, else from somewhere
// in what the last whole answer sent; a 206 to it brings exactly the rest.
void ExpectTries(const std::vector<test::RecordedRequest>& requests, const std::vector<Try>& tries, u64 size,
                 Optional<u64> resumed_from) {
    EXPECT_EQ(requests.size(), tries.size());
    if (requests.size() != tries.size()) return;
    u64 cut_at = 0;
    for (u64 i = 0; i < requests.size(); ++i) {
        SCOPED_TRACE("try " + std::to_string(i + 1));
        auto const answer = requests[i].answer.value_or(test::RecordedAnswer {});
        EXPECT_EQ(answer.status, tries[i].status);
        auto const range = requests[i].Header("Range");
        auto const if_range = requests[i].Header("If-Range");
        if (!tries[i].ranged) {
            EXPECT_FALSE(range.has_value()) << *range;
            EXPECT_FALSE(if_range.has_value());
        } else {
            std::string const asked = range.value_or("");
            EXPECT_TRUE(asked.rfind("bytes=", 0) == 0 && asked.size() > 7 && asked.back() == '-') << asked;
            u64 const from = asked.size() > 7 ? std::stoull(asked.substr(6)) : 0;
            if (resumed_from) {
                EXPECT_EQ(from, *resumed_from);
            } else {
                EXPECT_GT(from, 0u);
                EXPECT_LE(from, cut_at);
            }
            EXPECT_EQ(if_range.value_or("?").front(), '"');
            if (answer.status == 206) {
                EXPECT_EQ(answer.start, from);
                EXPECT_EQ(answer.start + answer.sent, size);
            }
        }
        if (answer.status == 200) {
            EXPECT_EQ(answer.start, 0u);
            cut_at = answer.sent;
            bool const continued = i + 1 < tries.size() && tries[i + 1].ranged;
            if (!continued && !tries[i].cut) {
                EXPECT_EQ(answer.sent, size);
            }
        }
    }
}

// Where a reset throws away what the client had not read yet (Winsock), the try after it may have kept nothing to
// continue: it asks for the whole file again, without a range, and is answered 200 where a 206 was expected.
bool AskedForTheWholeFileAfterAReset(const test::RecordedRequest& request) {
    return test::ResetDiscardsUnreadData() && !request.Header("Range");
}

TEST_F(DownloaderTest, SeveralFilesArriveWithTheirBytes) {
    struct File {
        std::string name;
        u64 size;
        std::string url;
        bool announces_length;
    };
    std::vector<File> const files = {
        {"one-byte.bin", 1, FileUrl("one-byte.bin", 1), true},
        {"one-chunk.bin", 16384, FileUrl("one-chunk.bin", 16384), true},
        {"chunk-and-a-byte.bin", 16385, FileUrl("chunk-and-a-byte.bin", 16385), true},
        {"large.bin", 700000, FileUrl("large.bin", 700000), true},
        {"no-length.bin", 200001, FileUrl("no-length.bin", 200001, "&fault=nolength"), false},
        {"chunked.bin", 150000, FileUrl("chunked.bin", 150000, "&fault=chunked"), false},
        {"trickled.bin", 30000, FileUrl("trickled.bin", 30000, "&fault=trickle&trickle_bytes=7000&trickle_ms=20"), true},
        // The scheme says http, the server speaks only TLS.
        {"plain-scheme.bin", 5000,
         "http://" + server->Host() + ":" + std::to_string(server->Port()) + "/files/plain-scheme.bin?size=5000", true},
        {"redirected.bin", 9000, server->Url("/files/elsewhere?status=302&location=/files/redirected.bin%3Fsize%3D9000"),
         true},
    };
    std::vector<Download> downloads;
    u64 expected_total = 0, expected_downloaded = 0;
    for (auto const& file : files) {
        downloads.push_back({file.url, PathFor(file.name)});
        expected_downloaded += file.size;
        if (file.announces_length) expected_total += file.size;
    }

    auto const result = RunDownloads(downloads);

    EXPECT_TRUE(result.done);
    EXPECT_EQ(result.pending, 0u);
    EXPECT_EQ(result.Count(DownloadFilesEventType::Failure), 0u) << MessageOf(result.errors.empty() ? ErrorCode {} : result.errors[0]);
    ASSERT_EQ(result.Count(DownloadFilesEventType::Completed), 1u);
    EXPECT_EQ(result.types.back(), DownloadFilesEventType::Completed);
    EXPECT_EQ(result.downloaded_bytes, expected_downloaded);
    EXPECT_EQ(result.total_bytes, expected_total);
    for (auto const& file : files) {
        SCOPED_TRACE(file.name);
        EXPECT_EQ(test::ReadFileContent(PathFor(file.name)), test::GeneratedFileContent(file.name, file.size));
        EXPECT_FALSE(fs::exists(PathFor(file.name) + ".download"));
    }

    // Each Progress event sees the count before its own chunk. Windows calls back for several files at once, so
    // two events may see the same count, and between two readings each file adds at most the one chunk it had
    // announced.
    auto readings = result.downloaded_at_progress;
    readings.push_back(result.downloaded_bytes);
    EXPECT_EQ(readings.front(), 0u);
    for (u64 i = 1; i < readings.size(); ++i) {
        EXPECT_GE(readings[i], readings[i - 1]);
        EXPECT_LE(readings[i] - readings[i - 1], k_download_chunk_size * files.size());
    }
}

// The chunks of one file arrive one after another on every platform, so each Progress event sees exactly the
// chunks before its own.
TEST_F(DownloaderTest, ProgressOfOneFileSeesTheBytesBeforeItsOwnChunk) {
    u64 const size = 10 * k_download_chunk_size + 1;
    auto const result = RunDownloads({{FileUrl("alone.bin", size), PathFor("alone.bin")}});

    EXPECT_TRUE(result.done);
    EXPECT_EQ(result.Count(DownloadFilesEventType::Failure), 0u);
    ASSERT_EQ(result.downloaded_bytes, size);
    auto readings = result.downloaded_at_progress;
    readings.push_back(result.downloaded_bytes);
    ASSERT_GE(readings.size(), 12u);
    EXPECT_EQ(readings.front(), 0u);
    for (u64 i = 1; i < readings.size(); ++i) {
        EXPECT_GT(readings[i], readings[i - 1]);
        EXPECT_LE(readings[i] - readings[i - 1], k_download_chunk_size);
    }
}

TEST_F(DownloaderTest, EmptyBodyLeavesAnEmptyFile) {
    struct Case {
        const char* query;
        // Content already at the destination; none when there is no file.
        std::optional<std::string> previous;
    };
    Case const cases[] = {
        {"?size=0", std::nullopt},
        {"?size=0", "the previous version"},
        {"?status=204", "the previous version"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(std::string(c.query) + (c.previous ? " over a previous file" : ""));
        std::string const path = PathFor("empty.bin");
        fs::remove(path);
        if (c.previous) std::ofstream(path) << *c.previous;
        auto const result = RunDownloads({{server->Url(std::string("/files/empty.bin") + c.query), path}});
        EXPECT_TRUE(result.done);
        EXPECT_EQ(result.types, std::vector {DownloadFilesEventType::Completed});
        EXPECT_EQ(test::ReadFileContent(path), std::string());
        EXPECT_FALSE(fs::exists(path + ".download"));
    }
}

TEST_F(DownloaderTest, ExistingDestinationIsReplaced) {
    std::string const path = PathFor("replaced.bin");
    std::ofstream(path) << "the previous version, longer than the new one";
    auto const result = RunDownloads({{FileUrl("replaced.bin", 20), path}});
    EXPECT_EQ(result.Count(DownloadFilesEventType::Completed), 1u);
    EXPECT_EQ(test::ReadFileContent(path), test::GeneratedFileContent("replaced.bin", 20));
}

TEST_F(DownloaderTest, LeftoverTemporaryIsDeletedAtCreation) {
    std::string const path = PathFor("leftover.bin");
    std::ofstream(path + ".download") << "part of an earlier attempt";
    bool leftover_gone_at_creation = false;
    // The answer is slow and empty, so the downloader itself never writes the temporary file.
    auto const result = RunDownloads({{FileUrl("leftover.bin", 0, "&delay_ms=300"), path}},
                                     [&](FileDownloader&) { leftover_gone_at_creation = !fs::exists(path + ".download"); });
    EXPECT_TRUE(leftover_gone_at_creation);
    EXPECT_EQ(result.Count(DownloadFilesEventType::Completed), 1u);
    EXPECT_FALSE(fs::exists(path + ".download"));
}

// The 500 is tried again, so the 404 of the second request is the first error, and the event names that request.
TEST_F(DownloaderTest, OnlyTheFirstErrorIsReported) {
    auto const result = RunDownloads({
        {FileUrl("fails-1.bin", 1000, "&status=500"), PathFor("fails-1.bin")},
        {FileUrl("fails-2.bin", 1000, "&status=404"), PathFor("fails-2.bin")},
        {FileUrl("fine.bin", 1000), PathFor("fine.bin")},
    });
    EXPECT_TRUE(result.done);
    EXPECT_EQ(result.pending, 0u);
    EXPECT_EQ(result.Count(DownloadFilesEventType::Failure), 1u);
    EXPECT_EQ(result.Count(DownloadFilesEventType::Completed), 0u);
    ASSERT_EQ(result.errors.size(), 1u);
    EXPECT_EQ(result.errors[0], HttpErrorCode(404, nullptr)) << MessageOf(result.errors[0]);
    EXPECT_EQ(result.failed_requests, std::vector {1});
    EXPECT_FALSE(fs::exists(PathFor("fails-1.bin")));
    EXPECT_FALSE(fs::exists(PathFor("fails-2.bin")));
}

TEST_F(DownloaderTest, ErrorStatusStoresNothing) {
    std::string const path = PathFor("forbidden.bin");
    auto const result = RunDownloads({{FileUrl("forbidden.bin", 5000, "&status=403&body=access%20denied"), path}});
    EXPECT_TRUE(result.done);
    ASSERT_EQ(result.types, std::vector {DownloadFilesEventType::Failure});
    EXPECT_EQ(result.errors[0], HttpErrorCode(403, nullptr));
    EXPECT_EQ(MessageOf(result.errors[0]), "HTTP status 403.");
    EXPECT_FALSE(fs::exists(path));
    EXPECT_FALSE(fs::exists(path + ".download"));
    EXPECT_EQ(result.downloaded_bytes, 0u);
}

// Connections that no new try would mend. (Cut and stalled transfers are tried again: see the tests of tries.)
TEST_F(DownloaderTest, BrokenTransfersFailOnceAndLeaveNoFile) {
    struct Case {
        std::string name;
        std::string url;
        // Any of these: a refused certificate is reported by number as precisely as the platform's client can.
        std::vector<s64> codes;
    };
    std::vector<Case> const cases = {
        {"refused", "https://127.0.0.1:" + std::to_string(test::platform::UnusedPort()) + "/files/x", {12029}},
        {"untrusted", server->UntrustedUrl("/files/untrusted.bin?size=10"), test::platform::UntrustedCertificateErrors()},
        {"wrong name", server->WrongNameUrl("/files/wrong-name.bin?size=10"), test::platform::WrongNameCertificateErrors()},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        std::string const path = PathFor(c.name + ".bin");
        auto const start = std::chrono::steady_clock::now();
        auto const result = RunDownloads({{c.url, path}});
        // At once: the tries after a transient failure would take 7.5 s of waits.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
        EXPECT_TRUE(result.done);
        EXPECT_EQ(result.pending, 0u);
        EXPECT_EQ(result.Count(DownloadFilesEventType::Failure), 1u);
        EXPECT_EQ(result.Count(DownloadFilesEventType::Completed), 0u);
        ASSERT_EQ(result.errors.size(), 1u);
        EXPECT_EQ(result.errors[0].type, &win32_error_category);
        EXPECT_NE(std::find(c.codes.begin(), c.codes.end(), result.errors[0].code), c.codes.end())
            << result.errors[0].code << ": " << MessageOf(result.errors[0]);
        EXPECT_FALSE(fs::exists(path));
    }
}

// A file's fault in the server's config.json is looked up when each request comes, so the same address downloads
// once the fault has had its count of requests or is removed, as a retry after a failure needs; a rewritten
// config.json counts again. The faults are permanent ones, which the downloader does not try again itself.
TEST_F(DownloaderTest, ConfiguredFileFaultsEndByCountOrWhenRemoved) {
    struct Step {
        // Written as the file's entry in "faults" before the download; "" writes no faults, nullptr nothing.
        const char* fault;
        // The download's failure, or none when it completes.
        Optional<ErrorCode> error;
    };
    struct Case {
        const char* name;
        std::string file;
        std::vector<Step> steps;
    };
    std::vector<Case> const cases = {
        {"missing once", "missing-once.bin",
         {{R"({"status": 404, "count": 1})", HttpErrorCode(404, nullptr)}, {nullptr, {}}, {nullptr, {}}}},
        {"status twice, again after a rewrite", "status-twice.bin",
         {{R"({"status": 403, "count": 2})", HttpErrorCode(403, nullptr)},
          {nullptr, HttpErrorCode(403, nullptr)},
          {nullptr, {}},
          {R"({"status": 403, "count": 2})", HttpErrorCode(403, nullptr)}}},
        {"gone until removed", "gone-until-removed.bin",
         {{R"({"status": 410})", HttpErrorCode(410, nullptr)}, {nullptr, HttpErrorCode(410, nullptr)}, {"", {}}}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        for (size_t i = 0; i < c.steps.size(); ++i) {
            SCOPED_TRACE("download " + std::to_string(i + 1));
            auto const& step = c.steps[i];
            if (step.fault)
                server->WriteConfig(*step.fault ? R"({"faults": {")" + c.file + R"(": )" + step.fault + "}}" : "{}");
            std::string const path = PathFor(c.file);
            fs::remove(path);
            auto const result = RunDownloads({{FileUrl(c.file, 100000), path}});
            EXPECT_TRUE(result.done);
            if (step.error) {
                ASSERT_EQ(result.errors.size(), 1u);
                EXPECT_EQ(result.errors[0], *step.error) << MessageOf(result.errors[0]);
                EXPECT_FALSE(fs::exists(path));
            } else {
                EXPECT_EQ(result.Count(DownloadFilesEventType::Completed), 1u);
                EXPECT_EQ(test::ReadFileContent(path), test::GeneratedFileContent(c.file, 100000));
            }
        }
    }
    server->WriteConfig("{}");
}

// A file whose transfer fails transiently is fetched again within the set, continuing from the bytes already
// written when the server can give the rest of the same file. Beside it a healthy file completes as usual. The
// answers the server recorded show each try: its status, the offset its body started at, and the bytes it sent.
TEST_F(DownloaderTest, TransientFailuresAreTriedAgainFromWhereTheyStopped) {
    SetWebTimeouts({.connect_ms = 60000, .receive_ms = 500});
    constexpr u64 k_size = 1000000, k_cut = 400000;
    struct Case {
        std::string name;
        std::string fault;
        std::vector<Try> tries;
        // The cut try's bytes all reach the client before its failure, so the next try asks from exactly there. A
        // reset may drop what was still in flight: the next try then asks from earlier, never later.
        bool exact_resume;
        // The server changed the file: its content is the variant's (XOR 7).
        bool changed;
        // The waits before the tries, at least and at most, in milliseconds.
        int least_wait_ms;
        int most_wait_ms;
        // The connection is reset, after which the next try may ask for the whole file again
        // (AskedForTheWholeFileAfterAReset).
        bool reset = false;
    };
    std::string const cut = R"("reset_at": 400000, "count": 1})";
    std::string const cut_short = R"([{"fault": "truncate", )" + cut;
    std::vector<Case> const cases = {
        {"reset at 40%", R"([{"fault": "reset", )" + cut + "]", {{200, false}, {206, true}}, false, false, 500, 1400,
         true},
        {"cut short of its length at 40%", R"([{"fault": "truncate", )" + cut + "]", {{200, false}, {206, true}}, true,
         false, 500, 1400},
        {"stalled at 40%", R"([{"fault": "stall", )" + cut + "]", {{200, false}, {206, true}}, true, false, 500, 2400},
        {"three 503s", R"([{"status": 503, "count": 3}])", {{503, false}, {503, false}, {503, false}, {200, false}},
         false, false, 3500, 5000},
        {"a 503 asking for 2 s", R"([{"status": 503, "retry_after": 2, "count": 1}])", {{503, false}, {200, false}},
         false, false, 2000, 2900},
        // The fifth try is the last one allowed.
        {"every transient status, then the file", R"([{"status": 408, "count": 1}, {"status": 429, "count": 1},
         {"status": 500, "count": 1}, {"status": 502, "count": 1}])",
         {{408, false}, {429, false}, {500, false}, {502, false}, {200, false}}, false, false, 7500, 9000},
        {"a server that ignores ranges", cut_short + R"(, {"ignore_range": 1}])", {{200, false}, {200, true}}, true,
         false, 500, 1400},
        {"a file changed between tries", cut_short + R"(, {"variant": 7}])", {{200, false}, {200, true}}, true, true,
         500, 1400},
        {"a refused range", cut_short + R"(, {"status": 416, "count": 1}])", {{200, false}, {416, true}, {200, false}},
         true, false, 1500, 2400},
    };
    for (u64 case_number = 0; case_number < cases.size(); ++case_number) {
        auto const& c = cases[case_number];
        SCOPED_TRACE(c.name);
        std::string const name = "retried-" + std::to_string(case_number) + ".bin";
        std::string const companion = "beside-" + std::to_string(case_number) + ".bin";
        SetFault(name, c.fault);
        auto const start = std::chrono::steady_clock::now();
        auto const result =
            RunDownloads({{FileUrl(name, k_size), PathFor(name)}, {FileUrl(companion, 100000), PathFor(companion)}});
        auto const elapsed_ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();

        EXPECT_TRUE(result.done);
        EXPECT_EQ(result.Count(DownloadFilesEventType::Completed), 1u);
        EXPECT_EQ(result.Count(DownloadFilesEventType::Failure), 0u)
            << MessageOf(result.errors.empty() ? ErrorCode {} : result.errors[0]);
        std::string const content = test::GeneratedFileContent(name, k_size);
        EXPECT_TRUE(test::ReadFileContent(PathFor(name)) == (c.changed ? ChangedContent(content, 7) : content));
        EXPECT_EQ(test::ReadFileContent(PathFor(companion)), test::GeneratedFileContent(companion, 100000));
        EXPECT_FALSE(fs::exists(PathFor(name) + ".download"));
        EXPECT_GE(elapsed_ms, c.least_wait_ms);
        EXPECT_LT(elapsed_ms, c.most_wait_ms + 1500);

        auto const requests = server->AnsweredRequestsFor(name);
        std::vector<Try> tries = c.tries;
        if (c.reset && requests.size() > 1 && AskedForTheWholeFileAfterAReset(requests[1])) {
            tries[0].cut = true;
            tries[1] = {200, false};
        }
        ExpectTries(requests, tries, k_size, c.exact_resume ? Optional<u64>(k_cut) : Optional<u64> {});

        // The byte counts: each file's size once in the total; each byte written once in the downloaded count,
        // which goes back only when the file starts again from zero (by the bytes it had), and never passes the
        // total.
        EXPECT_EQ(result.total_bytes, k_size + 100000);
        EXPECT_EQ(result.downloaded_bytes, k_size + 100000);
        // A ranged request that did not get the rest of the file starts it again from zero.
        bool const from_zero =
            std::any_of(tries.begin(), tries.end(), [](const Try& t) { return t.ranged && t.status != 206; });
        EXPECT_EQ(CountDecreases(result.downloaded_at_progress), from_zero ? 1u : 0u);
        u64 above_total = 0;
        for (u64 i = 0; i < result.downloaded_at_progress.size(); ++i)
            above_total += result.downloaded_at_progress[i] > result.total_at_progress[i] ? 1 : 0;
        EXPECT_EQ(above_total, 0u) << "progress events that saw more bytes downloaded than expected in total";
    }
    server->WriteConfig("{}");
}

// Asked for, the set tells its owner where each download stands while it runs: each answer it accepted, before a
// byte of that body is in the temporary file, with the validator those bytes go by (the same for a continuation, a
// new one when the file changed), and each file once it is complete at its destination, before the set's end.
TEST_F(DownloaderTest, EachDownloadsStandingIsReportedWhenAsked) {
    SetWebTimeouts({.connect_ms = 60000, .receive_ms = 500});
    constexpr u64 k_size = 1000000, k_cut = 400000;
    struct Answer {
        // The bytes in the temporary file when the answer was reported.
        u64 kept;
        std::string validator;
    };
    struct Case {
        std::string name;
        std::string fault;
        // The bytes in the temporary file at each answer.
        std::vector<u64> kept;
        // Each answer's validator is the first one's.
        bool same_validator;
    };
    std::string const cut_short = R"([{"fault": "truncate", "reset_at": 400000, "count": 1})";
    std::vector<Case> const cases = {
        {"whole at once", "[]", {0}, true},
        {"a 503, then the file", R"([{"status": 503, "count": 1}])", {0}, true},
        {"cut short at 40%, then the rest", cut_short + "]", {0, k_cut}, true},
        {"cut short, then changed", cut_short + R"(, {"variant": 7}])", {0, 0}, false},
    };
    for (u64 case_number = 0; case_number < cases.size(); ++case_number) {
        auto const& c = cases[case_number];
        SCOPED_TRACE(c.name);
        std::string const name = "reported-" + std::to_string(case_number) + ".bin";
        std::string const path = PathFor(name);
        SetFault(name, c.fault);
        std::string const url = FileUrl(name, k_size);
        DownloadRequest request {Text(url), Text(path)};
        std::mutex mutex;
        std::vector<DownloadFilesEventType> types;
        std::vector<Answer> answers;
        std::vector<u64> completed_sizes;
        FileDownloader* const downloader = CreateFileDownloader(
            {&request, 1},
            [&](DownloadFilesEvent event) {
                std::lock_guard lock(mutex);
                types.push_back(event.type);
                std::error_code error;
                if (event.type == DownloadFilesEventType::Answered) {
                    EXPECT_EQ(event.request, 0u);
                    u64 const kept = fs::exists(path + ".download") ? fs::file_size(path + ".download", error) : 0;
                    answers.push_back({kept, std::string(event.validator.data, event.validator.size)});
                }
                if (event.type == DownloadFilesEventType::FileCompleted) {
                    EXPECT_EQ(event.request, 0u);
                    completed_sizes.push_back(fs::exists(path) ? fs::file_size(path, error) : 0);
                }
            },
            {.report_each_download = true});
        EXPECT_TRUE(downloader->done.TimedWait(30'000'000));
        DestroyFileDownloader(downloader);

        std::lock_guard lock(mutex);
        ASSERT_EQ(answers.size(), c.kept.size());
        for (u64 i = 0; i < answers.size(); ++i) {
            SCOPED_TRACE("answer " + std::to_string(i + 1));
            EXPECT_EQ(answers[i].kept, c.kept[i]);
            EXPECT_EQ(answers[i].validator.substr(0, 1), "\"") << answers[i].validator;
            EXPECT_EQ(answers[i].validator == answers[0].validator, i == 0 || c.same_validator);
        }
        EXPECT_EQ(completed_sizes, std::vector<u64> {k_size});
        ASSERT_FALSE(types.empty());
        EXPECT_EQ(types.front(), DownloadFilesEventType::Answered);
        EXPECT_EQ(types.back(), DownloadFilesEventType::Completed);
        EXPECT_EQ(types[types.size() - 2], DownloadFilesEventType::FileCompleted);
    }
    server->WriteConfig("{}");
}

// Failures that end the set: the last of the tries, or a permanent one, which is not tried again. Nothing is
// left behind either way.
TEST_F(DownloaderTest, TriesRunOutOrAreNotTaken) {
    struct Case {
        std::string name;
        std::string fault;
        ErrorCode error;
        // The statuses the server answered with, one per try.
        std::vector<int> statuses;
        int least_wait_ms;
        int most_wait_ms;
    };
    std::vector<Case> const cases = {
        // Each try continues from what the one before kept, which the server cuts before its first byte.
        {"five resets", R"({"fault": "reset", "reset_at": 400000})", ErrorCode(12030, &win32_error_category, nullptr),
         {200, 206, 206, 206, 206}, 7500, 9000},
        {"forbidden", R"({"status": 403})", HttpErrorCode(403, nullptr), {403}, 0, 500},
        {"missing after a 503", R"([{"status": 503, "count": 1}, {"status": 404}])", HttpErrorCode(404, nullptr),
         {503, 404}, 500, 1000},
    };
    for (u64 case_number = 0; case_number < cases.size(); ++case_number) {
        auto const& c = cases[case_number];
        SCOPED_TRACE(c.name);
        std::string const name = "failing-" + std::to_string(case_number) + ".bin";
        SetFault(name, c.fault);
        auto const start = std::chrono::steady_clock::now();
        auto const result = RunDownloads({{FileUrl(name, 1000000), PathFor(name)}});
        auto const elapsed_ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();

        EXPECT_TRUE(result.done);
        EXPECT_EQ(result.pending, 0u);
        EXPECT_EQ(result.Count(DownloadFilesEventType::Failure), 1u);
        EXPECT_EQ(result.Count(DownloadFilesEventType::Completed), 0u);
        ErrorCode const error = result.errors.empty() ? ErrorCode {} : result.errors[0];
        EXPECT_EQ(error, c.error) << MessageOf(error);
        EXPECT_FALSE(fs::exists(PathFor(name)));
        EXPECT_FALSE(fs::exists(PathFor(name) + ".download"));
        EXPECT_GE(elapsed_ms, c.least_wait_ms);
        EXPECT_LT(elapsed_ms, c.most_wait_ms + 1500);
        std::vector<int> statuses, expected = c.statuses;
        auto const requests = server->AnsweredRequestsFor(name);
        for (u64 i = 0; i < requests.size(); ++i) {
            statuses.push_back(requests[i].answer ? requests[i].answer->status : 0);
            if (i < expected.size() && expected[i] == 206 && AskedForTheWholeFileAfterAReset(requests[i]))
                expected[i] = 200;
        }
        EXPECT_EQ(statuses, expected);
    }
    server->WriteConfig("{}");
}

// What a support person reads of a download: each further try with its reason, wait and the byte it continues
// from, a try that gives up, and the end with the bytes and the rate. A download is named by the name its request
// gives, else by its address; no line holds a query, which may carry a token.
TEST_F(DownloaderTest, TheLogTellsEachTryAndTheEndWithoutTheQuery) {
    constexpr u64 k_size = 1000000;
    struct Line {
        LogLevel level;
        std::string start;
        std::string end;
    };
    struct Case {
        std::string name;
        std::string fault;
        std::vector<Line> lines;
    };
    std::string const complete = "complete: 1000000 bytes, 1000000 of them received in ";
    std::vector<Case> const cases = {
        {"Strings Library",
         R"([{"fault": "truncate", "reset_at": 400000, "count": 1}, {"status": 503, "count": 1}])",
         {{LogLevel::Warning, "Download of Strings Library failed on try 1 of 5: ",
           " Trying again in 500 ms from byte 400000."},
          {LogLevel::Warning, "Download of Strings Library failed on try 2 of 5: HTTP status 503.",
           " Trying again in 1000 ms from byte 400000."},
          {LogLevel::Info, "Download of Strings Library " + complete, " MB/s)."}}},
        {"", R"({"status": 403})",
         {{LogLevel::Error, "Download of " + server->Url("/files/logged-1.bin") + " failed on try 1 of 5: HTTP status 403.",
           " It is not tried again."}}},
    };
    for (u64 case_number = 0; case_number < cases.size(); ++case_number) {
        auto const& c = cases[case_number];
        SCOPED_TRACE(c.fault);
        std::string const file = "logged-" + std::to_string(case_number) + ".bin";
        SetFault(file, c.fault);
        (void)test::Logged().Take();
        (void)RunDownloads({{FileUrl(file, k_size, "&token=SECRET"), PathFor(file), "", nullptr, c.name}});
        std::vector<test::LoggedLine> lines;
        for (auto& line : test::Logged().Take()) {
            EXPECT_EQ(line.text.find("SECRET"), std::string::npos) << line.text;
            EXPECT_EQ(line.text.find("size="), std::string::npos) << line.text;
            if (line.text.rfind("Download of ", 0) == 0) lines.push_back(std::move(line));
        }
        ASSERT_EQ(lines.size(), c.lines.size());
        for (u64 i = 0; i < lines.size(); ++i) {
            SCOPED_TRACE(lines[i].text);
            EXPECT_EQ(lines[i].level, c.lines[i].level);
            EXPECT_EQ(lines[i].text.rfind(c.lines[i].start, 0), 0u);
            EXPECT_TRUE(lines[i].text.ends_with(c.lines[i].end));
        }
    }
    server->WriteConfig("{}");
}

// The SHA-256 is that of the bytes as they are written, also across a try that continues the file. A body that
// does not match is fetched once more from zero; a second mismatch fails the set with its own error.
TEST_F(DownloaderTest, ChecksumIsThatOfTheBytesWritten) {
    SetWebTimeouts({.connect_ms = 60000, .receive_ms = 500});
    constexpr u64 k_size = 1000000;
    struct Case {
        std::string name;
        // None: no fault.
        std::string fault;
        // The checksum the request names: "right", "wrong" (another content's) or as it stands.
        std::string checksum;
        Optional<ErrorCode> error;
        std::vector<Try> tries;
    };
    std::vector<Case> const cases = {
        {"right", "", "right", {}, {{200, false}}},
        {"right, across a continued try", R"([{"fault": "truncate", "reset_at": 400000, "count": 1}])", "right", {},
         {{200, false}, {206, true}}},
        {"damaged once", R"([{"variant": 7, "count": 1}])", "right", {}, {{200, false}, {200, false}}},
        {"damaged every time", "", "wrong", ErrorCode(HVErrorType::ChecksumMismatch, nullptr), {{200, false}, {200, false}}},
        // Nothing is requested for a set that names something else.
        {"not a checksum", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b85",
         ErrorCode(HVErrorType::InvalidArguments, nullptr), {}},
    };
    for (u64 case_number = 0; case_number < cases.size(); ++case_number) {
        auto const& c = cases[case_number];
        SCOPED_TRACE(c.name);
        std::string const name = "checked-" + std::to_string(case_number) + ".bin";
        server->WriteConfig("{}");
        if (!c.fault.empty()) SetFault(name, c.fault);
        std::string const content = test::GeneratedFileContent(name, k_size);
        std::string const checksum = c.checksum == "right"   ? Sha256Hex(content)
                                     : c.checksum == "wrong" ? Sha256Hex(content.substr(1))
                                                             : c.checksum;
        auto const result = RunDownloads({{FileUrl(name, k_size), PathFor(name), checksum}});

        EXPECT_TRUE(result.done);
        if (c.error) {
            EXPECT_EQ(result.Count(DownloadFilesEventType::Failure), 1u);
            ErrorCode const error = result.errors.empty() ? ErrorCode {} : result.errors[0];
            EXPECT_EQ(error, *c.error) << MessageOf(error);
            EXPECT_FALSE(fs::exists(PathFor(name)));
        } else {
            EXPECT_EQ(result.Count(DownloadFilesEventType::Completed), 1u);
            EXPECT_TRUE(test::ReadFileContent(PathFor(name)) == content);
            EXPECT_EQ(result.downloaded_bytes, k_size);
            EXPECT_EQ(result.total_bytes, k_size);
        }
        EXPECT_FALSE(fs::exists(PathFor(name) + ".download"));
        // The continued try takes up from the cut, whose bytes all reached the client.
        ExpectTries(server->AnsweredRequestsFor(name), c.tries, k_size, 400000);
    }
    server->WriteConfig("{}");
}

// A try that waits (here for the server's Retry-After) is dropped by the destruction, which does not wait for it;
// the part of the file already fetched goes too.
TEST_F(DownloaderTest, DestroyingWhileATryWaitsReturnsPromptly) {
    std::string const name = "waiting.bin";
    SetFault(name, R"([{"fault": "truncate", "reset_at": 400000, "count": 1}, {"status": 503, "retry_after": 20}])");
    std::atomic<u64> events {0};
    std::string const url = FileUrl(name, 1000000), path = PathFor(name);
    DownloadRequest request {Text(url), Text(path)};
    FileDownloader* downloader = CreateFileDownloader({&request, 1}, [&events](DownloadFilesEvent) { ++events; });
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (server->AnsweredRequestsFor(name).size() < 2 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_EQ(server->AnsweredRequestsFor(name).size(), 2u);
    ASSERT_TRUE(fs::exists(path + ".download"));

    auto const start = std::chrono::steady_clock::now();
    DestroyFileDownloader(downloader);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    u64 const events_at_destruction = events.load();
    EXPECT_FALSE(fs::exists(path));
    EXPECT_FALSE(fs::exists(path + ".download"));
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    EXPECT_EQ(server->AnsweredRequestsFor(name).size(), 2u);
    EXPECT_EQ(events.load(), events_at_destruction);
    server->WriteConfig("{}");
}

TEST_F(DownloaderTest, FailureWhileIssuingRequestsEndsTheSet) {
    struct Case {
        const char* name;
        std::string url;
        std::string extra_ca_file;
        ErrorCode error;
    };
    std::vector<Case> const cases = {
        {"unusable address", "ftp://127.0.0.1/x", server->CaFile(), ErrorCode(12006, &win32_error_category, nullptr)},
        {"address that is not UTF-8", server->Url("/files/\xff.bin?size=10"), server->CaFile(),
         ErrorCode(HVErrorType::TextEncodingInvalid, nullptr)},
        {"unreadable CA file", FileUrl("x.bin", 10), folder + "/no-such-ca.pem", ErrorCode(HVErrorType::DoesNotExist, nullptr)},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        SetExtraCaFile(Text(c.extra_ca_file));
        auto const result = RunDownloads({{FileUrl("first.bin", 10), PathFor("first.bin")}, {c.url, PathFor("second.bin")}});
        // The owner's wait ends on every failure, also one that happens before any transfer runs.
        EXPECT_TRUE(result.done);
        EXPECT_EQ(result.pending, 0u);
        EXPECT_EQ(result.Count(DownloadFilesEventType::Failure), 1u);
        EXPECT_EQ(result.Count(DownloadFilesEventType::Completed), 0u);
        ASSERT_EQ(result.errors.size(), 1u);
        EXPECT_EQ(result.errors[0], c.error) << MessageOf(result.errors[0]);
    }
}

TEST_F(DownloaderTest, RequestsSharingADestinationAreRefusedBeforeAnythingIsRequested) {
    std::string const target = PathFor("target.bin");
    std::string const previous = "the previous version";
    fs::create_directories(folder + "/sub");
    // The relative form is taken from inside the test's folder: the current folder may be on another drive,
    // from which no relative path leads there.
    struct CurrentFolder {
        fs::path previous = fs::current_path();
        ~CurrentFolder() { fs::current_path(previous); }
    } const restore_current_folder;
    fs::current_path(folder + "/sub");
    struct Case {
        const char* name;
        std::vector<std::string> paths;
    };
    std::vector<Case> const cases = {
        {"identical", {target, target}},
        {"doubled separator", {target, folder + "//target.bin"}},
        {"dot component", {folder + "/./target.bin", target}},
        {"dot-dot component", {folder + "/sub/../target.bin", target}},
        {"trailing separator", {target, target + "/"}},
        {"relative and absolute", {"../target.bin", target}},
        {"apart in the list", {target, PathFor("other.bin"), target}},
        // The second one's body would be written to the first one's destination until it is complete.
        {"one's destination is the other's temporary", {target + ".download", target}},
    };
    for (u64 case_number = 0; case_number < cases.size(); ++case_number) {
        auto const& c = cases[case_number];
        SCOPED_TRACE(c.name);
        // Names of their own, so that the server's records show whether this case's requests were sent.
        std::string const prefix = "refused-" + std::to_string(case_number) + "-";
        for (auto const& path : {target, target + ".download", PathFor("other.bin")})
            std::ofstream(path) << previous;
        std::vector<Download> downloads;
        for (u64 i = 0; i < c.paths.size(); ++i)
            downloads.push_back({FileUrl(prefix + std::to_string(i) + ".bin", 1000), c.paths[i]});

        auto const result = RunDownloads(downloads);

        EXPECT_TRUE(result.done);
        EXPECT_EQ(result.pending, 0u);
        EXPECT_EQ(result.types, std::vector {DownloadFilesEventType::Failure});
        ErrorCode const error = result.errors.empty() ? ErrorCode {} : result.errors[0];
        EXPECT_EQ(error, HVErrorType::InvalidArguments) << MessageOf(error);
        // The set as a whole failed, not one of its requests.
        EXPECT_EQ(result.failed_requests, std::vector {-1});
        std::string const context = error.context ? error.context : "";
        EXPECT_NE(context.find("one destination"), std::string::npos) << context;
        EXPECT_NE(context.find("hv_libs/core/hv_downloader"), std::string::npos) << context;
        for (auto const& request : server->Requests())
            EXPECT_EQ(request.path.find("/files/" + prefix), std::string::npos) << request.path;
        // Nothing is touched, not even what looks like a leftover temporary file.
        for (auto const& path : {target, target + ".download", PathFor("other.bin")})
            EXPECT_TRUE(test::ReadFileContent(path) == previous) << path << " was written or deleted";
        EXPECT_EQ(result.downloaded_bytes, 0u);
    }
}

TEST_F(DownloaderTest, NoDestinationIsWrittenAfterTheSetHasFailed) {
    std::string const previous = "the previous version";
    // While the failing answer is delayed the others have begun: two write their temporaries, one waits for
    // its head. Left alone, the trickled and the delayed ones would be complete within 2 seconds.
    std::vector<Download> const downloads = {
        {FileUrl("missing.bin", 1000, "&status=404&delay_ms=300"), PathFor("missing.bin")},
        {FileUrl("trickled.bin", 30000, "&fault=trickle&trickle_bytes=3000&trickle_ms=100"), PathFor("trickled.bin")},
        {FileUrl("stalled.bin", 100000, "&fault=stall"), PathFor("stalled.bin")},
        {FileUrl("late.bin", 1000, "&delay_ms=1000"), PathFor("late.bin")},
    };
    std::ofstream(PathFor("trickled.bin")) << previous;
    auto check_nothing_written = [&](const char* when) {
        SCOPED_TRACE(when);
        EXPECT_TRUE(test::ReadFileContent(PathFor("trickled.bin")) == previous) << "trickled.bin was written";
        for (auto const* name : {"missing.bin", "stalled.bin", "late.bin"})
            EXPECT_FALSE(fs::exists(PathFor(name))) << name;
        for (auto const& download : downloads)
            EXPECT_FALSE(fs::exists(download.path + ".download")) << download.path;
    };

    bool temporaries_were_written = false;
    auto const result = RunDownloads(downloads, [&](FileDownloader& downloader) {
        ASSERT_TRUE(downloader.done.TimedWait(30'000'000));
        check_nothing_written("at the failure");
        u64 const bytes_at_failure = downloader.downloaded_bytes.load();
        temporaries_were_written = bytes_at_failure > 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(2500));
        check_nothing_written("while the other transfers would have ended");
        // The other transfers were stopped, not left to run unseen.
        EXPECT_EQ(downloader.downloaded_bytes.load(), bytes_at_failure);
        // RunDownloads waits for `done` again.
        downloader.done.Signal();
    });

    EXPECT_TRUE(temporaries_were_written);
    EXPECT_EQ(result.Count(DownloadFilesEventType::Failure), 1u);
    EXPECT_EQ(result.Count(DownloadFilesEventType::Completed), 0u);
    ASSERT_FALSE(result.types.empty());
    EXPECT_EQ(result.types.back(), DownloadFilesEventType::Failure);
    ASSERT_EQ(result.errors.size(), 1u);
    EXPECT_EQ(result.errors[0], HttpErrorCode(404, nullptr));
    check_nothing_written("after destruction");
}

TEST_F(DownloaderTest, DestroyingWhileTransferringReturnsPromptlyAndRemovesPartialFiles) {
    std::vector<Download> const downloads = {
        {FileUrl("slow.bin", 2000000, "&fault=trickle&trickle_bytes=16384&trickle_ms=50"), PathFor("slow.bin")},
        {FileUrl("stuck.bin", 2000000, "&fault=stall"), PathFor("stuck.bin")},
    };
    std::vector<DownloadRequest> requests;
    for (auto const& download : downloads)
        requests.push_back({Text(download.url), Text(download.path)});
    std::atomic<u64> events {0};
    FileDownloader* downloader = CreateFileDownloader({requests.data(), requests.size()},
                                                      [&events](DownloadFilesEvent) { ++events; });
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (downloader->downloaded_bytes.load() < 1000000 + 16384 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_GT(downloader->downloaded_bytes.load(), 1000000u);
    for (auto const& download : downloads)
        ASSERT_TRUE(fs::exists(download.path + ".download")) << download.path;

    auto const start = std::chrono::steady_clock::now();
    DestroyFileDownloader(downloader);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    u64 const events_at_destruction = events.load();

    for (auto const& download : downloads) {
        SCOPED_TRACE(download.path);
        EXPECT_FALSE(fs::exists(download.path));
        EXPECT_FALSE(fs::exists(download.path + ".download"));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(events.load(), events_at_destruction);
}

// A set that fails, by another file's error or by the owner's cancel, keeps a partly downloaded file when asked,
// and a later set handed its state continues it with one ranged request from where it stopped. A state whose file
// changed starts from zero; a state not taken, and a set not asked to keep, leave nothing.
TEST_F(DownloaderTest, APartialDownloadKeptByAFailedSetIsContinuedByTheNextOne) {
    constexpr u64 k_size = 2000000;
    enum class End { OtherFileFails, Cancel };
    enum class Change { None, FileGrew, FileGone, HashDropped };
    struct Case {
        const char* name;
        bool keep;
        End end;
        bool take;
        bool checksum;
        Change change;
        // The second set continues the file (otherwise it fetches it whole).
        bool continued;
    };
    Case const cases[] = {
        {"kept after another file failed", true, End::OtherFileFails, true, false, Change::None, true},
        {"kept after a cancel, with its hash", true, End::Cancel, true, true, Change::None, true},
        {"kept without its hash, which the file's bytes rebuild", true, End::Cancel, true, true, Change::HashDropped, true},
        {"kept, but the file grew since", true, End::Cancel, true, true, Change::FileGrew, false},
        {"kept, but the file is gone", true, End::OtherFileFails, true, false, Change::FileGone, false},
        {"kept but not taken", true, End::OtherFileFails, false, false, Change::None, false},
        {"not kept", false, End::OtherFileFails, false, false, Change::None, false},
    };
    for (u64 case_number = 0; case_number < std::size(cases); ++case_number) {
        auto const& c = cases[case_number];
        SCOPED_TRACE(c.name);
        std::string const name = "kept-" + std::to_string(case_number) + ".bin";
        std::string const path = PathFor(name), temporary = path + ".download";
        std::string const content = test::GeneratedFileContent(name, k_size);
        std::string const checksum = c.checksum ? Sha256Hex(content) : "";
        // Slow on the first request only, so that the set ends while the file is part-way.
        SetFault(name, R"([{"fault": "trickle", "trickle_bytes": 16384, "trickle_ms": 20, "count": 1}])");
        std::vector<Download> first_set = {{FileUrl(name, k_size), path, checksum}};
        if (c.end == End::OtherFileFails)
            first_set.push_back({FileUrl("refused-" + std::to_string(case_number) + ".bin", 10, "&status=403&delay_ms=800"),
                                 PathFor("refused.bin")});

        Optional<DownloadResume> kept;
        auto const first = RunDownloads(
            first_set,
            [&](FileDownloader& downloader) {
                if (c.end != End::Cancel) return;
                auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
                while (downloader.downloaded_bytes.load() < 300000 && std::chrono::steady_clock::now() < deadline)
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                CancelFileDownloads(&downloader);
            },
            {.keep_partial_downloads = c.keep},
            [&](FileDownloader& downloader) {
                if (!c.take) return;
                kept = TakePartialDownload(&downloader, 0);
                if (first_set.size() > 1) {
                    EXPECT_FALSE(TakePartialDownload(&downloader, 1).HasValue()) << "the refused file kept something";
                }
                EXPECT_FALSE(TakePartialDownload(&downloader, 0).HasValue()) << "taken twice";
            });
        EXPECT_TRUE(first.done);
        EXPECT_EQ(first.Count(DownloadFilesEventType::Completed), 0u);
        // The owner's cancel sends no Failure event: it knows why the set ended.
        EXPECT_EQ(first.Count(DownloadFilesEventType::Failure), c.end == End::Cancel ? 0u : 1u);
        EXPECT_FALSE(fs::exists(path));
        if (!c.take) {
            EXPECT_FALSE(fs::exists(temporary)) << "a partial download that nobody took stayed";
            continue;
        }
        ASSERT_TRUE(kept.HasValue());
        u64 const kept_bytes = kept->bytes;
        EXPECT_GT(kept_bytes, 0u);
        EXPECT_LT(kept_bytes, k_size);
        EXPECT_EQ(kept->hash.HasValue(), c.checksum);
        EXPECT_EQ(std::string(kept->validator.data, kept->validator.size).front(), '"');
        ASSERT_EQ(fs::file_size(temporary), kept_bytes);
        EXPECT_TRUE(test::ReadFileContent(temporary) == content.substr(0, kept_bytes));

        if (c.change == Change::FileGrew) std::ofstream(temporary, std::ios::app) << "x";
        if (c.change == Change::FileGone) fs::remove(temporary);
        if (c.change == Change::HashDropped) kept->hash.Reset();
        size_t const requests_before = server->AnsweredRequestsFor(name).size();

        auto const second = RunDownloads({{FileUrl(name, k_size), path, checksum, &kept.Value()}});

        EXPECT_EQ(second.types.back(), DownloadFilesEventType::Completed)
            << MessageOf(second.errors.empty() ? ErrorCode {} : second.errors[0]);
        EXPECT_TRUE(test::ReadFileContent(path) == content);
        EXPECT_FALSE(fs::exists(temporary));
        // The continued bytes count as downloaded from the start, so the gauge starts there; the file's full size
        // counts once in the total.
        ASSERT_FALSE(second.downloaded_at_progress.empty());
        EXPECT_EQ(second.downloaded_at_progress.front(), c.continued ? kept_bytes : 0u);
        EXPECT_EQ(second.downloaded_bytes, k_size);
        EXPECT_EQ(second.total_bytes, k_size);
        EXPECT_EQ(CountDecreases(second.downloaded_at_progress), 0u);

        auto const requests = server->AnsweredRequestsFor(name);
        ASSERT_EQ(requests.size(), requests_before + 1);
        auto const& request = requests.back();
        auto const answer = request.answer.value_or(test::RecordedAnswer {});
        if (c.continued) {
            EXPECT_EQ(request.Header("Range"), "bytes=" + std::to_string(kept_bytes) + "-");
            EXPECT_EQ(request.Header("If-Range"), std::string(kept->validator.data, kept->validator.size));
            EXPECT_EQ(answer.status, 206);
            EXPECT_EQ(answer.start, kept_bytes);
            EXPECT_EQ(answer.sent, k_size - kept_bytes);
        } else {
            EXPECT_FALSE(request.Header("Range").has_value());
            EXPECT_EQ(answer.status, 200);
            EXPECT_EQ(answer.sent, k_size);
        }
    }
    server->WriteConfig("{}");
}

TEST_F(DownloaderTest, SixtyFourRequestsUseEveryPendingBit) {
    std::vector<Download> downloads;
    for (int i = 0; i < 64; ++i) {
        std::string const name = "file-" + std::to_string(i) + ".bin";
        downloads.push_back({FileUrl(name, 1000 + i), PathFor(name)});
    }
    auto const result = RunDownloads(downloads);
    EXPECT_TRUE(result.done);
    EXPECT_EQ(result.pending, 0u);
    EXPECT_EQ(result.Count(DownloadFilesEventType::Completed), 1u);
    EXPECT_EQ(result.types.back(), DownloadFilesEventType::Completed);
    for (int i = 0; i < 64; ++i) {
        std::string const name = "file-" + std::to_string(i) + ".bin";
        EXPECT_EQ(test::ReadFileContent(PathFor(name)), test::GeneratedFileContent(name, 1000 + i)) << name;
    }
}

TEST(DownloadRate, IsTheLastIntervalsBytesPerSecond) {
    struct Case {
        u64 bytes;
        u64 whole_bytes_per_second;
    };
    Case const cases[] = {
        {0, 0},
        {700, 1000},
        {10485760, 14979657},
        // Far beyond 32 bits: the counts are 64-bit throughout.
        {u64(1) << 40, 1570730896822},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.bytes);
        EXPECT_EQ(MegabytesPerSecond(c.bytes), (f64)c.whole_bytes_per_second * 9.5367431640625e-07);
    }
}

TEST_F(DownloaderTest, RateIsUpdatedWhileFilesArrive) {
    f64 highest_rate = 0;
    auto const result = RunDownloads(
        {{FileUrl("measured.bin", 300000, "&fault=trickle&trickle_bytes=10000&trickle_ms=50"), PathFor("measured.bin")}},
        [&](FileDownloader& downloader) {
            auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (downloader.pending.load() != 0 && std::chrono::steady_clock::now() < deadline) {
                highest_rate = std::max(highest_rate, downloader.megabytes_per_second.load());
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        });
    EXPECT_EQ(result.Count(DownloadFilesEventType::Completed), 1u);
    EXPECT_GT(highest_rate, 0.0);
    // About 200000 bytes a second arrive; the rate stays far below what a burst of all of it would give.
    EXPECT_LT(highest_rate, 300000.0 / 0.7 / 1048576.0);
}

} // namespace
} // namespace HV
