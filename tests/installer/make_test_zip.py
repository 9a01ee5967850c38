#!/usr/bin/env python3
"""Writes the zip archives of the archive extraction tests with Python's zipfile.

    make_test_zip.py entries <archive> [<list>]   reads a JSON list of entries from the file <list>, else from
        standard input:
        {"name": text, "data": text (each character one byte, U+0000-U+00FF; the name's bytes are UTF-8), "kind": "file" | "folder" | "link",
         "method": "stored" | "deflated", "damage": true to flip one byte of the stored data (a CRC mismatch)}
    make_test_zip.py zip64 <archive> <size>   a zip64 archive whose first entry "big.bin" holds <size> zero
        bytes, stored, followed by "after.txt" ("after the big one\n"), whose header lies beyond <size>. The
        zeros are not written: the file is sparse where the file system allows it.
    make_test_zip.py end <archive> <case>   an archive whose end and central directory are read before it is
        downloaded; the cases are listed in END_CASES below.

Prints "written" once the archive is complete, so that a caller that cannot wait for the process (a test under
wine, which starts it on the Linux side) can wait for that line instead.
"""
import json
import os
import random
import stat
import struct
import sys
import zipfile


def write_entries(path, entries):
    damaged = []
    with zipfile.ZipFile(path, "w") as archive:
        for entry in entries:
            kind = entry.get("kind", "file")
            name = entry["name"].encode("latin-1").decode("utf-8")
            info = zipfile.ZipInfo(name, date_time=(2024, 1, 2, 3, 4, 6))
            info.compress_type = zipfile.ZIP_STORED if entry.get("method") == "stored" else zipfile.ZIP_DEFLATED
            info.create_system = 3
            if kind == "folder":
                info.external_attr = (stat.S_IFDIR | 0o755) << 16 | 0x10
            elif kind == "link":
                info.external_attr = (stat.S_IFLNK | 0o777) << 16
            else:
                info.external_attr = (stat.S_IFREG | 0o644) << 16
            archive.writestr(info, entry.get("data", "").encode("latin-1"))
            if entry.get("damage"):
                damaged.append(info)
    if damaged:
        with open(path, "r+b") as f:
            for info in damaged:
                assert info.compress_type == zipfile.ZIP_STORED and info.file_size > 0
                f.seek(info.header_offset + 26)
                name_size = int.from_bytes(f.read(2), "little")
                extra_size = int.from_bytes(f.read(2), "little")
                data_offset = info.header_offset + 30 + name_size + extra_size
                f.seek(data_offset)
                byte = f.read(1)[0]
                f.seek(data_offset)
                f.write(bytes([byte ^ 0xFF]))


class SparseZeros:
    """A file whose runs of zero bytes are skipped rather than written, so they become holes."""

    def __init__(self, f):
        self.f = f
        self.end = 0

    def write(self, data):
        if data.count(0) == len(data):
            self.f.seek(len(data), os.SEEK_CUR)
        else:
            self.f.write(data)
        self.end = max(self.end, self.f.tell())
        return len(data)

    def tell(self):
        return self.f.tell()

    def seek(self, offset, whence=os.SEEK_SET):
        return self.f.seek(offset, whence)

    def flush(self):
        self.f.flush()

    def close(self):
        self.f.truncate(self.end)
        self.f.close()


def write_zip64(path, size):
    target = SparseZeros(open(path, "wb"))
    with zipfile.ZipFile(target, "w") as archive:
        zeros = bytes(16 << 20)
        with archive.open(zipfile.ZipInfo("big.bin", date_time=(2024, 1, 2, 3, 4, 6)), "w", force_zip64=True) as f:
            left = size
            while left:
                count = min(left, len(zeros))
                f.write(zeros[:count] if count < len(zeros) else zeros)
                left -= count
        archive.writestr("after.txt", b"after the big one\n")
    target.close()


# ----------------------------------------------------------------------------------------------------------
# Archives whose end is read before their download


def write_library(path, comment=b""):
    """A library as zip tools write it: a folder, a deflated sample and a stored one, 50000 bytes unpacked."""
    with zipfile.ZipFile(path, "w") as archive:
        archive.writestr(zipfile.ZipInfo("Strings Library/", date_time=(2024, 1, 2, 3, 4, 6)), b"")
        archive.writestr("Strings Library/Cello.wav", b"c" * 30000, compress_type=zipfile.ZIP_DEFLATED)
        archive.writestr("Strings Library/Violin.wav", random.Random(1).randbytes(20000))
        archive.comment = comment


def write_many_entries(path, count):
    """`count` entries of one byte: past 65535 entries zipfile writes the zip64 end record and locator, and the
    directory is far larger than the archive's last 64 KiB."""
    with zipfile.ZipFile(path, "w") as archive:
        for i in range(count):
            archive.writestr("Keys/%05d.wav" % i, b"k")


def write_large(path, size):
    """One stored entry of `size` incompressible bytes, for a server that sends all of it when asked for part."""
    with zipfile.ZipFile(path, "w") as archive:
        with archive.open("Big Library/big.wav", "w") as out:
            rng = random.Random(2)
            left = size
            while left:
                piece = min(left, 1 << 20)
                out.write(rng.randbytes(piece))
                left -= piece


def directory_record(name, claimed_size, zip64_size=None, offset=0):
    """A central directory record of a stored entry; with `zip64_size` its size field is full and a zip64 extra
    field holds the size."""
    extra = b""
    if zip64_size is not None:
        claimed_size = 0xFFFFFFFF
        extra = struct.pack("<HHQ", 1, 8, zip64_size)
    return struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 20, 20, 0, 0, 0, 0, 0, 0, claimed_size, len(name),
                       len(extra), 0, 0, 0, 0, offset) + name + extra


def end_record(entries, directory_size, directory_offset, comment=b""):
    return struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, entries, entries, directory_size, directory_offset,
                       len(comment)) + comment


def write_records(path, directory, entries, stated_entries=None, stated_size=None):
    """Some data, then `directory` (`entries` records) and an end record that states `stated_entries` and
    `stated_size` where given (a directory that claims what it does not hold)."""
    data = b"\0" * 100
    with open(path, "wb") as f:
        f.write(data + directory + end_record(entries if stated_entries is None else stated_entries,
                                              len(directory) if stated_size is None else stated_size, len(data)))


def write_zip64_records(path, directory, entries, stated_size, hole):
    """`hole` zero bytes (not written where the file system allows), then `directory` behind a zip64 end record
    and locator that state a directory of `stated_size` bytes starting at the file's byte 100."""
    zip64_end = struct.pack("<IQHHIIQQQQ", 0x06064B50, 44, 45, 45, 0, 0, entries, entries, stated_size, 100)
    locator = struct.pack("<IIQI", 0x07064B50, 0, hole + len(directory), 1)
    with open(path, "wb") as f:
        f.seek(hole)
        f.write(directory + zip64_end + locator + end_record(0xFFFF, 0xFFFFFFFF, 0xFFFFFFFF))


def write_cut(path, end):
    """The library without its last `end` bytes, as a transfer cut short leaves it."""
    write_library(path)
    with open(path, "rb") as f:
        content = f.read()
    with open(path, "wb") as f:
        f.write(content[:len(content) - end])


END_CASES = {
    "library": lambda path: write_library(path),
    # A comment as long as one can be, holding an end record's signature that is not the end record.
    "longest comment": lambda path: write_library(path, (b"PK\x05\x06" + b"\0" * 18 + b"x" * 70000)[:65535]),
    "zip64, many entries": lambda path: write_many_entries(path, 70000),
    "no entries": lambda path: zipfile.ZipFile(path, "w").close(),
    "large": lambda path: write_large(path, 64 << 20),
    # A stored entry whose size only its zip64 extra field gives: 5 GiB, though its data is not there.
    "zip64 entry size": lambda path: write_records(path, directory_record(b"huge.wav", 0, zip64_size=5 << 30), 1),
    "not a zip": lambda path: open(path, "wb").write(random.Random(3).randbytes(100000)),
    "cut before its end": lambda path: write_cut(path, 100),
    # The end record counts far more entries than its directory has room for.
    "more entries than room": lambda path: write_records(path, directory_record(b"a.wav", 10), 1, stated_entries=60000),
    # The directory is said to be larger than the file.
    "directory larger than the file": lambda path: write_records(path, directory_record(b"a.wav", 10), 1,
                                                                 stated_size=0x7FFFFFFF),
    # A directory that the file could hold, but no archive has: 100 MiB, never fetched.
    "zip64 directory of 100 MiB": lambda path: write_zip64_records(path, directory_record(b"a.wav", 10), 1, 100 << 20,
                                                                   110 << 20),
    "zip64 entry of 8 EiB": lambda path: write_records(path, directory_record(b"a.wav", 0, zip64_size=1 << 63), 1),
    # Each believable, together more than anyone downloads.
    "entries adding up past 1024 TB": lambda path: write_records(
        path, b"".join(directory_record(b"%d.wav" % i, 0, zip64_size=300 << 40) for i in range(4)), 4),
    "fewer records than counted": lambda path: write_records(path, directory_record(b"a.wav", 10) + b"\0" * 46, 2),
}


if __name__ == "__main__":
    if sys.argv[1] == "entries":
        if len(sys.argv) > 3:
            with open(sys.argv[3], encoding="utf-8") as f:
                entries = json.load(f)
        else:
            entries = json.load(sys.stdin)
        write_entries(sys.argv[2], entries)
    elif sys.argv[1] == "end":
        END_CASES[sys.argv[3]](sys.argv[2])
    else:
        write_zip64(sys.argv[2], int(sys.argv[3]))
    print("written", flush=True)
