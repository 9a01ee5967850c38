// Fuzzes the end of an archive as a server sends it before the download: the input is the whole file, its tail
// what the first ranged request gets. Whatever the bytes claim, the place found lies inside the file before its
// end records within the believed limits, and the sum of the entries read from there stays below the believed
// total; nothing is allocated for what the bytes claim (-malloc_limit_mb keeps that honest).
#include <cstdlib>

#include "installer/zip_directory.h"

using namespace HV;

namespace {

void Check(bool condition) {
    if (!condition) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size) {
    Span<const char> const file {(const char*)data, size};
    Span<const char> const tail = size > k_zip_tail_size ? file.SubSpan(size - k_zip_tail_size) : file;
    auto const place = FindZipDirectory(tail, file.size);
    if (!place) return 0;
    Check(place->size <= k_max_zip_directory_size);
    Check(place->offset <= file.size && place->size <= file.size - place->offset);
    Check(place->entries <= place->size / 46);
    auto const sum = SumZipEntrySizes(file.SubSpan(place->offset, place->size), *place);
    if (sum) Check(sum.Value() < k_max_believed_unpacked_size);
    // A directory of another length than the place says is never read.
    if (place->size) Check(!SumZipEntrySizes(file.SubSpan(place->offset, place->size - 1), *place));
    return 0;
}
