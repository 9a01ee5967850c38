// Unpacks one zip archive with ExtractArchive, as the installer does, for bench/archive_bench.sh to time beside
// bsdtar and a minimal libarchive program. Usage:
//     archive_extraction_driver <archive.zip>
// The archive is unpacked beside itself, into its path without the extension. Prints the wall time and how much
// the process's peak resident memory grew during the unpacking; exits with 1 on a failure.
#include <cstdio>
#include <cstring>

#include "bench/process_memory.h"
#include "hv_libs/core/hv_time.h"
#include "installer/archive_extraction.h"

using namespace HV;
using HV::bench::StatusKiB;

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <archive.zip>\n", argv[0]);
        return 2;
    }
    Component component;
    component.file_name = DynamicString(FromNullTerminated(argv[1]));
    component.download_path = DynamicString(FromNullTerminated(argv[1]));

    long const rss_before = StatusKiB("VmRSS");
    s64 const start = MonotonicMicroseconds();
    DynamicString message;
    bool const ok = ExtractArchive(component, message);
    s64 const elapsed = MonotonicMicroseconds() - start;
    long const peak_after = StatusKiB("VmHWM");

    if (!ok) std::fprintf(stderr, "%.*s\n", (int)message.size, message.data);
    std::printf("unpacked in %.3f s; resident memory before %ld KiB, peak after %ld KiB, growth %ld KiB\n",
                (double)elapsed / 1e6, rss_before, peak_after, peak_after - rss_before);
    return ok ? 0 : 1;
}
