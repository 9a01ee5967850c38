// What zip archives on the test server unpack to, read from their ends before they are downloaded: a table of real
// archives (plain, zip64, a comment, cut short, hostile) from a server that answers Range, servers that do not or
// fail, and the probes of a component list within their time limit.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "hv_libs/core/hv_web.h"
#include "installer/component.h"
#include "installer/unpacked_size_probe.h"
#include "installer/zip_directory.h"
#include "tests/installer/installer_test_support.h"
#include "tests/support/test_files.h"
#include "tests/support/test_helpers.h"
#include "tests/support/test_server.h"

using namespace HV;
using HV::test::S;

namespace {

class UnpackedSizeProbeTest : public test::ServerTest {
  protected:
    // The archive of tests/installer/make_test_zip.py's end case `name`, served as "/files/<file>".
    static bool Serve(const std::string& file, const std::string& name) {
        std::filesystem::create_directories(server->Folder() + "/files");
        return installer_test::RunZipScript(
            {"end", test::platform::ServerPath(server->Folder() + "/files/" + file), name});
    }
    // Every request for "/files/<file>", part reads included.
    static std::vector<test::RecordedRequest> RequestsFor(const std::string& file) {
        std::vector<test::RecordedRequest> requests;
        for (auto& request : server->Requests())
            if (request.path.substr(0, request.path.find('?')) == "/files/" + file) requests.push_back(std::move(request));
        return requests;
    }
    // RequestsFor, once each has its answer: that of a cut transfer is recorded a moment after the client has gone.
    static std::vector<test::RecordedRequest> AnsweredRequests(const std::string& file) {
        auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        auto requests = RequestsFor(file);
        while (std::any_of(requests.begin(), requests.end(), [](auto const& r) { return !r.answer; }) &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            requests = RequestsFor(file);
        }
        return requests;
    }
    static void AwaitProbesEnd() {
        auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (test::ThreadNamedRuns("Archive probe") && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_FALSE(test::ThreadNamedRuns("Archive probe"));
    }
};

// Each archive is read by its last bytes, and by its central directory's range when the tail does not hold it.
// What cannot be believed is unknown, never a number.
TEST_F(UnpackedSizeProbeTest, ArchiveEndsGiveTheSumOfTheEntriesOrNothing) {
    struct Case {
        const char* name;
        std::optional<u64> size;
        size_t requests;
    };
    Case const cases[] = {
        {"library", 50000, 1},
        // The comment fills the tail: the directory before it needs a request of its own.
        {"longest comment", 50000, 2},
        {"zip64, many entries", 70000, 2},
        {"no entries", 0, 1},
        {"large", 64 << 20, 1},
        {"zip64 entry size", u64(5) << 30, 1},
        {"not a zip", std::nullopt, 1},
        {"cut before its end", std::nullopt, 1},
        {"more entries than room", std::nullopt, 1},
        {"directory larger than the file", std::nullopt, 1},
        {"zip64 directory of 100 MiB", std::nullopt, 1},
        {"zip64 entry of 8 EiB", std::nullopt, 1},
        {"entries adding up past 1024 TB", std::nullopt, 1},
        {"fewer records than counted", std::nullopt, 1},
    };
    int index = 0;
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        std::string const file = "end-" + std::to_string(index++) + ".zip";
        ASSERT_TRUE(Serve(file, c.name));

        auto const size = RemoteArchiveUnpackedSize(S(server->Url("/files/" + file)));
        if (c.size) {
            ASSERT_FALSE(size.HasError()) << test::ErrorText(size.Error());
            EXPECT_EQ(size.Value(), *c.size);
        } else {
            ASSERT_TRUE(size.HasError()) << size.Value();
            EXPECT_EQ(size.Error(), HVErrorType::UnknownFileType) << test::ErrorText(size.Error());
        }
        auto const requests = AnsweredRequests(file);
        EXPECT_EQ(requests.size(), c.requests);
        if (requests.empty()) continue;
        EXPECT_EQ(requests[0].Header("Range"), "bytes=-" + std::to_string(k_zip_tail_size));
        for (auto const& request : requests) {
            ASSERT_TRUE(request.answer.has_value());
            EXPECT_EQ(request.answer->status, 206);
            EXPECT_LE(request.answer->sent, std::max<u64>(k_zip_tail_size, 8 << 20));
        }
    }
}

// Where the size cannot be had from the server, the error says why, and a server that sends the whole archive
// when asked for its end is not read beyond its answer's head.
TEST_F(UnpackedSizeProbeTest, AServerThatIgnoresRangeOrFailsLeavesTheSizeUnknown) {
    ASSERT_TRUE(Serve("ignored.zip", "large"));
    u64 const archive_size = std::filesystem::file_size(server->Folder() + "/files/ignored.zip");
    struct Case {
        const char* name;
        std::string query;
        ErrorCode error;
    };
    Case const cases[] = {
        {"ignores Range", "?ignore_range=1", HttpErrorCode(200, nullptr)},
        {"fails", "?status=500", HttpErrorCode(500, nullptr)},
        {"answers 206 without a Content-Range", "?status=206", InvalidServerResponse(nullptr)},
        {"cuts the connection", "?fault=reset", Win32ErrorCode(12030, nullptr)},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        size_t const before = RequestsFor("ignored.zip").size();
        auto const size = RemoteArchiveUnpackedSize(S(server->Url("/files/ignored.zip" + c.query)));
        ASSERT_TRUE(size.HasError()) << size.Value();
        EXPECT_EQ(size.Error(), c.error) << test::ErrorText(size.Error());
        auto const requests = RequestsFor("ignored.zip");
        ASSERT_EQ(requests.size(), before + 1);
    }
    // The server wrote what the connection took before the client closed it, far from the whole archive.
    auto const requests = AnsweredRequests("ignored.zip");
    auto const ignored = std::find_if(requests.begin(), requests.end(), [](const test::RecordedRequest& request) {
        return request.path.find("ignore_range") != std::string::npos;
    });
    ASSERT_NE(ignored, requests.end());
    ASSERT_TRUE(ignored->answer.has_value());
    EXPECT_EQ(ignored->answer->status, 200);
    EXPECT_LT(ignored->answer->sent, archive_size / 2);
}

// The archives of a list are measured at once; one whose server is slower than the limit is left unknown when the
// limit has passed, and files that are no archives are not asked about.
TEST_F(UnpackedSizeProbeTest, AListIsMeasuredAtOnceWithinTheTimeLimit) {
    ASSERT_TRUE(Serve("fast.zip", "library"));
    ASSERT_TRUE(Serve("slow.zip", "library"));
    ASSERT_TRUE(Serve("damaged.zip", "cut before its end"));
    struct Item {
        std::string url;
        std::optional<u64> size;
    };
    std::vector<Item> const items = {
        {server->Url("/files/fast.zip"), 50000},
        {server->Url("/files/slow.zip?delay_ms=4000"), std::nullopt},
        {server->Url("/files/plain.dll?size=1000"), std::nullopt},
        {server->Url("/files/damaged.zip"), std::nullopt},
        {server->Url("/files/fast.zip?again"), 50000},
    };
    DynamicArray<Component> list(GeneralPurposeAllocator::Instance());
    for (auto const& item : items) {
        Component& component = list.Append(Component {});
        Assign(component.url, S(item.url));
        Assign(component.file_name, "x.zip"_s);
        // Left from an earlier probe: the new one decides.
        component.unpacked_size = 1;
    }

    auto const started = std::chrono::steady_clock::now();
    ProbeUnpackedSizes(list.Items(), 1500);
    auto const took = std::chrono::steady_clock::now() - started;
    EXPECT_GE(took, std::chrono::milliseconds(1500));
    EXPECT_LT(took, std::chrono::milliseconds(3500));

    for (u64 i = 0; i < items.size(); ++i) {
        SCOPED_TRACE(items[i].url);
        EXPECT_EQ(list[i].unpacked_size.HasValue(), items[i].size.has_value());
        if (items[i].size) {
            EXPECT_EQ(list[i].unpacked_size.ValueOr(0), *items[i].size);
        }
    }
    EXPECT_TRUE(RequestsFor("plain.dll").empty());
    // The slow probe goes on by itself and ends without the list.
    list.Clear();
    AwaitProbesEnd();
    EXPECT_EQ(RequestsFor("slow.zip").size(), 1u);
}

} // namespace
