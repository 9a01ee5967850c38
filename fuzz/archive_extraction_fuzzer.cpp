// Fuzzes the zip unpacker: the bytes are a downloaded "archive.zip", unpacked beside itself. After every run
// nothing exists outside the unpack folder, the download is untouched, no link exists anywhere, and a failure
// has a message. Run with -malloc_limit_mb below the largest entry the seeds inflate to, so an entry read whole
// into memory is caught.
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "hv_libs/core/hv_allocators.h"
#include "installer/archive_extraction.h"

using namespace HV;
namespace fs = std::filesystem;

namespace {

void Check(bool condition) {
    if (!condition) std::abort();
}

// The download sits this many empty folders below the fuzzer's own folder, so an entry that climbs out of the
// unpack folder with up to this many ".." lands where the walk below sees it. Deeper climbs land above the
// fuzzer's folder and are missed: no folder of this machine can be watched for them.
constexpr int k_cushion_depth = 12;

fs::path g_root;
fs::path g_downloads;
fs::path g_archive;
fs::path g_unpack_folder;

void RemoveRoot() {
    std::error_code ignored;
    fs::remove_all(g_root, ignored);
}

bool IsWithin(const fs::path& path, const fs::path& folder) {
    auto const [mismatch, unused] = std::mismatch(folder.begin(), folder.end(), path.begin(), path.end());
    return mismatch == folder.end();
}

// Whether `path`, found below the fuzzer's folder, may exist: the folders down to the download, the download
// itself, and whatever lies in the unpack folder.
bool IsExpected(const fs::path& path) {
    if (IsWithin(path, g_unpack_folder) || path == g_archive) return true;
    return IsWithin(g_downloads, path);
}

void CheckNothingEscaped(size_t archive_size) {
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(g_root, error); it != fs::recursive_directory_iterator();
         it.increment(error)) {
        Check(!error);
        fs::path const& path = it->path();
        if (!IsExpected(path)) {
            std::fprintf(stderr, "written outside the unpack folder: %s\n", path.c_str());
            std::abort();
        }
        auto const type = fs::symlink_status(path).type();
        if (type != fs::file_type::regular && type != fs::file_type::directory) {
            std::fprintf(stderr, "neither a file nor a folder: %s\n", path.c_str());
            std::abort();
        }
    }
    Check(!error);
    Check(fs::file_size(g_archive) == archive_size);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    char const* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/hv-archive-fuzz-XXXXXX";
    Check(mkdtemp(pattern.data()) != nullptr);
    g_root = pattern;
    std::atexit(RemoveRoot);
    g_downloads = g_root;
    for (int i = 0; i < k_cushion_depth; ++i)
        g_downloads /= "d" + std::to_string(i);
    g_downloads /= "Downloads";
    fs::create_directories(g_downloads);
    g_archive = g_downloads / "archive.zip";
    g_unpack_folder = g_downloads / "archive";
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size) {
    {
        std::FILE* file = std::fopen(g_archive.c_str(), "wb");
        Check(file != nullptr);
        Check(std::fwrite(data, 1, size, file) == size);
        Check(std::fclose(file) == 0);
    }

    Allocator& heap = GeneralPurposeAllocator::Instance();
    Component component;
    component.url = DynamicString("https://example.com/files/archive.zip"_s, heap);
    component.file_name = DynamicString("archive.zip"_s, heap);
    component.download_path = DynamicString(String {g_archive.c_str(), g_archive.native().size()}, heap);
    DynamicString failure_message(heap);
    bool const unpacked = ExtractArchive(component, failure_message);
    Check(unpacked || failure_message.size != 0);
    if (unpacked) Check(component.install_source.Items() == String {g_unpack_folder.c_str(), g_unpack_folder.native().size()});

    CheckNothingEscaped(size);
    std::error_code error;
    fs::remove_all(g_unpack_folder, error);
    Check(!error);
    return 0;
}
