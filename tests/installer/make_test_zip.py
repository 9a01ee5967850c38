#!/usr/bin/env python3
"""Writes the zip archives of the archive extraction tests with Python's zipfile.

    make_test_zip.py entries <archive> [<list>]   reads a JSON list of entries from the file <list>, else from
        standard input:
        {"name": text, "data": text (each character one byte, U+0000-U+00FF; the name's bytes are UTF-8), "kind": "file" | "folder" | "link",
         "method": "stored" | "deflated", "damage": true to flip one byte of the stored data (a CRC mismatch)}
    make_test_zip.py zip64 <archive> <size>   a zip64 archive whose first entry "big.bin" holds <size> zero
        bytes, stored, followed by "after.txt" ("after the big one\n"), whose header lies beyond <size>. The
        zeros are not written: the file is sparse where the file system allows it.

Prints "written" once the archive is complete, so that a caller that cannot wait for the process (a test under
wine, which starts it on the Linux side) can wait for that line instead.
"""
import json
import os
import stat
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


if __name__ == "__main__":
    if sys.argv[1] == "entries":
        if len(sys.argv) > 3:
            with open(sys.argv[3], encoding="utf-8") as f:
                entries = json.load(f)
        else:
            entries = json.load(sys.stdin)
        write_entries(sys.argv[2], entries)
    else:
        write_zip64(sys.argv[2], int(sys.argv[3]))
    print("written", flush=True)
