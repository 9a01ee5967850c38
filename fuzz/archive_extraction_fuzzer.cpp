// Fuzzes the zip unpacker: the bytes are a downloaded "archive.zip", unpacked beside itself. After every run
// nothing exists outside the unpack folder, the download is untouched, no link exists anywhere, and a failure
// has a message. A mutator that knows where a zip keeps its entry names and kinds helps the byte mutations
// reach the names and links the unpacker must refuse. Run with -malloc_limit_mb below the largest entry the
// seeds inflate to, so an entry read whole into memory is caught.
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <random>
#include <string>
#include <vector>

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


// ---------------------------------------------------------------------------------------------------------
// Mutations that keep a zip a zip

// An entry's name is stored twice, in its local header and in the central directory, with lengths and offsets
// around it: a byte mutation that puts "../" into one copy, or changes a length, leaves an archive the reader
// refuses before any name is looked at. These change a name in place, in every copy, or an entry's kind.
struct NameField {
    size_t header;
    size_t name;
    size_t size;
    bool central;
};

u32 ReadU16(const u8* p) { return (u32)p[0] | (u32)p[1] << 8; }

std::vector<NameField> FindNames(const u8* data, size_t size) {
    std::vector<NameField> fields;
    for (size_t i = 0; i + 4 <= size; ++i) {
        if (data[i] != 'P' || data[i + 1] != 'K') continue;
        bool const local = data[i + 2] == 3 && data[i + 3] == 4;
        bool const central = data[i + 2] == 1 && data[i + 3] == 2;
        size_t const name_at = i + (central ? 46 : 30);
        if ((!local && !central) || name_at > size) continue;
        size_t const name_size = ReadU16(data + i + (central ? 28 : 26));
        if (name_at + name_size <= size) fields.push_back({i, name_at, name_size, central});
    }
    return fields;
}

// Written over the start, the end or the middle of a name.
const char* const k_name_pieces[] = {"../", "..\\", "..", "/", "\\", "C:", "C:/", "//", "... ", "./"};
// The file-type bits of a central header's external attributes (its top 16 bits): link, folder, file, pipe,
// character device.
const u16 k_entry_kinds[] = {0xA1FF, 0x41ED, 0x81A4, 0x11A4, 0x21A4};

bool MutateName(u8* data, const std::vector<NameField>& fields, std::minstd_rand& random) {
    NameField const& chosen = fields[random() % fields.size()];
    if (chosen.size == 0) return false;
    std::vector<u8> const old_name(data + chosen.name, data + chosen.name + chosen.size);
    std::vector<u8> new_name = old_name;
    char const* piece = k_name_pieces[random() % std::size(k_name_pieces)];
    size_t const piece_size = std::min(std::strlen(piece), new_name.size());
    size_t const at = random() % (new_name.size() - piece_size + 1);
    std::memcpy(new_name.data() + at, piece, piece_size);
    for (NameField const& field : fields)
        if (field.size == chosen.size && std::memcmp(data + field.name, old_name.data(), field.size) == 0)
            std::memcpy(data + field.name, new_name.data(), field.size);
    return true;
}

bool MutateKind(u8* data, const std::vector<NameField>& fields, std::minstd_rand& random) {
    std::vector<size_t> central;
    for (NameField const& field : fields)
        if (field.central) central.push_back(field.header);
    if (central.empty()) return false;
    size_t const header = central[random() % central.size()];
    u16 const kind = k_entry_kinds[random() % std::size(k_entry_kinds)];
    data[header + 5] = 3; // made on Unix, so the reader takes the kind from these bits
    data[header + 40] = (u8)kind;
    data[header + 41] = (u8)(kind >> 8);
    return true;
}

} // namespace

extern "C" size_t LLVMFuzzerMutate(u8* data, size_t size, size_t max_size);

extern "C" size_t LLVMFuzzerCustomMutator(u8* data, size_t size, size_t max_size, unsigned int seed) {
    std::minstd_rand random(seed);
    unsigned const choice = random() % 8;
    if (choice < 2) {
        auto const fields = FindNames(data, size);
        if (!fields.empty() && (choice == 0 ? MutateName(data, fields, random) : MutateKind(data, fields, random)))
            return size;
    }
    return LLVMFuzzerMutate(data, size, max_size);
}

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
