// Downloads the given addresses into a folder with one FileDownloader, as the installer does, for
// bench/downloader_bench.sh to time beside `curl --parallel`. Usage:
//     downloader_driver [--sha256 <64 hexadecimal digits>] <extra CA file> <output folder> <url>...
// Each file is named after the last "/" piece of its address. With --sha256 every file is checked against that
// digest as it is written (the benchmark serves copies of one file), which prices the hashing. Prints the wall
// time; exits with 1 on a failure.
#include <atomic>
#include <cstdio>
#include <string>
#include <vector>

#include "hv_libs/core/hv_downloader.h"
#include "hv_libs/core/hv_time.h"
#include "hv_libs/core/hv_web.h"

using namespace HV;

namespace {

String Text(const std::string& text) { return {text.data(), text.size()}; }

} // namespace

int main(int argc, char** argv) {
    int first = 1;
    std::string sha256;
    if (argc > 2 && std::string(argv[1]) == "--sha256") {
        sha256 = argv[2];
        first = 3;
    }
    if (argc - first < 3) {
        std::fprintf(stderr, "usage: %s [--sha256 <hex digest>] <extra CA file> <output folder> <url>...\n", argv[0]);
        return 2;
    }
    SetExtraCaFile(FromNullTerminated(argv[first]));
    std::string const folder = argv[first + 1];

    std::vector<std::string> urls, paths;
    for (int i = first + 2; i < argc; ++i) {
        urls.emplace_back(argv[i]);
        paths.push_back(folder + "/" + urls.back().substr(urls.back().rfind('/') + 1));
    }
    std::vector<DownloadRequest> requests;
    for (size_t i = 0; i < urls.size(); ++i)
        requests.push_back({Text(urls[i]), Text(paths[i]), Text(sha256)});

    // The installer's handler reads the counters on every chunk; so does this one.
    std::atomic<u64> progress_events {0};
    std::atomic<bool> failed {false};
    s64 const start = MonotonicMicroseconds();
    FileDownloader* downloader =
        CreateFileDownloader({requests.data(), requests.size()}, [&](DownloadFilesEvent event) {
            if (event.type == DownloadFilesEventType::Progress) {
                (void)event.downloader->downloaded_bytes.load();
                (void)event.downloader->total_bytes.load();
                ++progress_events;
            }
            if (event.type == DownloadFilesEventType::Failure) {
                DynamicString text;
                AppendErrorText(text, event.error);
                std::fprintf(stderr, "download failed: %.*s\n", (int)text.size, text.data);
                failed = true;
            }
        });
    downloader->done.Wait();
    u64 const downloaded = downloader->downloaded_bytes.load();
    DestroyFileDownloader(downloader);
    s64 const elapsed = MonotonicMicroseconds() - start;

    std::printf("downloaded %llu bytes in %.3f s (%llu progress events)\n", (unsigned long long)downloaded,
                (double)elapsed / 1e6, (unsigned long long)progress_events.load());
    return failed ? 1 : 0;
}
