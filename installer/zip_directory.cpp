// A zip archive's end records and central directory, read from bytes that may be anyone's.
#include "installer/zip_directory.h"

using namespace HV;

namespace {

constexpr u32 k_end_signature = 0x06054b50;
constexpr u32 k_zip64_locator_signature = 0x07064b50;
constexpr u32 k_zip64_end_signature = 0x06064b50;
constexpr u32 k_directory_record_signature = 0x02014b50;

constexpr u64 k_end_size = 22;
constexpr u64 k_zip64_locator_size = 20;
constexpr u64 k_zip64_end_size = 56;
// The fixed part of a directory record; its name, extra field and comment follow.
constexpr u64 k_directory_record_size = 46;
// The extra field's block that holds the zip64 sizes.
constexpr u64 k_zip64_extra_id = 0x0001;

// The little-endian number of `count` bytes at `at`; the caller has checked that they are there.
u64 Little(Span<const char> bytes, u64 at, u32 count) {
    u64 value = 0;
    for (u32 i = 0; i < count; ++i)
        value |= u64((u8)bytes[at + i]) << (8 * i);
    return value;
}

// Where the end record starts in `tail`: the last signature whose comment ends exactly where the file ends. A
// comment may hold the signature's bytes; its length then does not reach the end, and the search goes on.
Optional<u64> FindEndRecord(Span<const char> tail) {
    if (tail.size < k_end_size) return k_nullopt;
    for (u64 at = tail.size - k_end_size + 1; at-- > 0;)
        if (Little(tail, at, 4) == k_end_signature && at + k_end_size + Little(tail, at + 20, 2) == tail.size)
            return at;
    return k_nullopt;
}

// The zip64 end record's numbers in place of the end record's, when a locator lies right before the end record.
// `end_at` is where the end record starts in `tail`; `limit` becomes where the zip64 record starts in the file.
// False when the archive needs zip64 and its records are missing, on other disks or outside the tail.
bool ReadZip64Place(Span<const char> tail, u64 tail_start, u64 end_at, bool needed, ZipDirectoryPlace& place,
                    u64& limit) {
    bool const has_locator = end_at >= k_zip64_locator_size &&
                             Little(tail, end_at - k_zip64_locator_size, 4) == k_zip64_locator_signature;
    if (!has_locator) return !needed;
    u64 const locator = end_at - k_zip64_locator_size;
    if (Little(tail, locator + 4, 4) != 0 || Little(tail, locator + 16, 4) > 1) return false;
    u64 const record = Little(tail, locator + 8, 8);
    // The record lies in the tail, before the locator.
    if (record < tail_start || record - tail_start > locator || locator - (record - tail_start) < k_zip64_end_size)
        return false;
    u64 const at = record - tail_start;
    if (Little(tail, at, 4) != k_zip64_end_signature || Little(tail, at + 16, 4) != 0 || Little(tail, at + 20, 4) != 0)
        return false;
    if (Little(tail, at + 24, 8) != Little(tail, at + 32, 8)) return false;
    place.entries = Little(tail, at + 32, 8);
    place.size = Little(tail, at + 40, 8);
    place.offset = Little(tail, at + 48, 8);
    limit = record;
    return true;
}

// The uncompressed size that a record's zip64 extra field holds: its first number when the record's own field is
// full. None when the field has no such block.
Optional<u64> Zip64UncompressedSize(Span<const char> extra) {
    u64 at = 0;
    while (extra.size - at >= 4) {
        u64 const id = Little(extra, at, 2);
        u64 const size = Little(extra, at + 2, 2);
        if (size > extra.size - at - 4) return k_nullopt;
        if (id == k_zip64_extra_id) return size >= 8 ? Optional<u64>(Little(extra, at + 4, 8)) : k_nullopt;
        at += 4 + size;
    }
    return k_nullopt;
}

} // namespace

Optional<ZipDirectoryPlace> FindZipDirectory(Span<const char> tail, u64 file_size) {
    if (tail.size > file_size) return k_nullopt;
    u64 const tail_start = file_size - tail.size;
    auto const end_at = FindEndRecord(tail);
    if (!end_at) return k_nullopt;
    u64 const end = end_at.Value();
    // One disk: this is disk 0, the directory starts on it, and it holds every entry.
    if (Little(tail, end + 4, 2) != 0 || Little(tail, end + 6, 2) != 0) return k_nullopt;
    if (Little(tail, end + 8, 2) != Little(tail, end + 10, 2)) return k_nullopt;

    ZipDirectoryPlace place {.offset = Little(tail, end + 16, 4), .size = Little(tail, end + 12, 4),
                             .entries = Little(tail, end + 10, 2)};
    bool const needs_zip64 = place.entries == 0xFFFF || place.size == 0xFFFFFFFF || place.offset == 0xFFFFFFFF;
    u64 limit = tail_start + end;
    if (!ReadZip64Place(tail, tail_start, end, needs_zip64, place, limit)) return k_nullopt;

    if (place.size > k_max_zip_directory_size || place.size > limit || place.offset > limit - place.size)
        return k_nullopt;
    if (place.entries > place.size / k_directory_record_size) return k_nullopt;
    return place;
}

Optional<u64> SumZipEntrySizes(Span<const char> directory, const ZipDirectoryPlace& place) {
    if (directory.size != place.size) return k_nullopt;
    u64 total = 0;
    u64 at = 0;
    for (u64 entry = 0; entry < place.entries; ++entry) {
        if (directory.size - at < k_directory_record_size || Little(directory, at, 4) != k_directory_record_signature)
            return k_nullopt;
        u64 const name_size = Little(directory, at + 28, 2);
        u64 const extra_size = Little(directory, at + 30, 2);
        u64 const comment_size = Little(directory, at + 32, 2);
        u64 const record_size = k_directory_record_size + name_size + extra_size + comment_size;
        if (directory.size - at < record_size) return k_nullopt;

        Optional<u64> size = Little(directory, at + 24, 4);
        if (size.Value() == 0xFFFFFFFF)
            size = Zip64UncompressedSize(directory.SubSpan(at + k_directory_record_size + name_size, extra_size));
        if (!size || size.Value() >= k_max_believed_unpacked_size - total) return k_nullopt;
        total += size.Value();
        at += record_size;
    }
    return total;
}
