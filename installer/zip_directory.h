// A zip archive's central directory read from the archive's last bytes: where the end records say it lies, and
// the unpacked sizes its entries add up to, so that what an archive unpacks to is known before it is downloaded.
// Nothing here trusts the bytes: a directory that claims what cannot be is refused, never allocated for.
#pragma once

#include "hv_libs/core/hv_base.h"
#include "hv_libs/core/hv_optional.h"
#include "hv_libs/core/hv_span.h"

// How many of an archive's last bytes hold its end records whatever they carry: the end record (22 bytes) with
// the longest comment it can have (65535), and the zip64 locator (20) and zip64 end record (56) before it.
inline constexpr HV::u64 k_zip_tail_size = 22 + 65535 + 20 + 56;

// A central directory larger than this is not believed (it would hold some 400 000 entries with names of a
// hundred characters, far beyond any library), so it is never fetched nor read.
inline constexpr HV::u64 k_max_zip_directory_size = 64ull << 20;

// Unpacked sizes that add up to this or more are not believed: it is 1024 TB, from which SizeText has no words.
inline constexpr HV::u64 k_max_believed_unpacked_size = 1ull << 50;

// Where an archive's central directory lies and how many entries it holds, by the archive's end records.
struct ZipDirectoryPlace {
    HV::u64 offset = 0;
    HV::u64 size = 0;
    HV::u64 entries = 0;
};

// From `tail`, the last bytes of a file of `file_size` bytes: where the central directory lies. None when the tail
// holds no end record whose comment reaches exactly to the file's end, when the archive spans several disks, when
// a zip64 archive's locator or record is missing or not inside the tail, or when the place contradicts the file: a
// directory that does not end before the end records, larger than k_max_zip_directory_size, or naming more entries
// than it has room for.
HV::Optional<ZipDirectoryPlace> FindZipDirectory(HV::Span<const char> tail, HV::u64 file_size);

// The sum of the unpacked sizes of the entries in `directory`, the central directory's bytes as `place` gives them
// (`place.size` of them). None when they are not what the place says (a record's signature missing, a record
// running past the directory's end, a zip64 size missing from its extra field, another number of entries) or when
// the sum reaches k_max_believed_unpacked_size.
HV::Optional<HV::u64> SumZipEntrySizes(HV::Span<const char> directory, const ZipDirectoryPlace& place);
