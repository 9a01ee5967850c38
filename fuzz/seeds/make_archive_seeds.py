#!/usr/bin/env python3
"""Writes the seed archives of archive_extraction_fuzzer into the folder given (fuzz/seeds/archive_extraction_fuzzer).

Each is a small real zip made with Python's zipfile: the shapes the unpacker must handle or refuse. They are
committed; run this again only to change them.

    make_archive_seeds.py <folder>
"""
import os
import stat
import sys
import zipfile

DATE = (2024, 1, 2, 3, 4, 6)


def info(name, kind="file", method=zipfile.ZIP_DEFLATED):
    entry = zipfile.ZipInfo(name, date_time=DATE)
    entry.compress_type = method
    entry.create_system = 3
    mode = {"file": stat.S_IFREG | 0o644, "folder": stat.S_IFDIR | 0o755, "link": stat.S_IFLNK | 0o777}[kind]
    entry.external_attr = mode << 16 | (0x10 if kind == "folder" else 0)
    return entry


def write(path, entries, zip64=False):
    with zipfile.ZipFile(path, "w") as archive:
        for entry, data in entries:
            if zip64:
                with archive.open(entry, "w", force_zip64=True) as f:
                    f.write(data)
            else:
                archive.writestr(entry, data)


def main(folder):
    os.makedirs(folder, exist_ok=True)
    seeds = {
        # The usual library: its folder, then a file in it.
        "folder_and_file.zip": [(info("Strings Library/", "folder"), b""),
                                (info("Strings Library/a.bin"), b"sample data " * 8)],
        "empty_entry.zip": [(info("empty.txt", method=zipfile.ZIP_STORED), b"")],
        "stored.zip": [(info("stored.txt", method=zipfile.ZIP_STORED), b"stored, not compressed\n")],
        "deflated.zip": [(info("deflated.txt"), b"deflated text " * 40)],
        # An entry that inflates far beyond both the input and the fuzzer's per-allocation limit: an unpacker that
        # reads an entry whole into memory is caught by -malloc_limit_mb.
        "inflates_to_8_mib.zip": [(info("zeros.bin"), bytes(8 << 20))],
        "dot_dot.zip": [(info("ok.txt"), b"inside\n"), (info("../escaped.txt"), b"outside\n")],
        "dot_dot_backslash.zip": [(info("a\\..\\..\\escaped.txt"), b"outside\n")],
        "absolute.zip": [(info("/tmp/absolute.txt"), b"absolute\n")],
        "drive_letter.zip": [(info("C:/drive.txt"), b"drive\n")],
        "symlink.zip": [(info("link", "link"), b"../../outside"), (info("link/through.txt"), b"through\n")],
    }
    for name, entries in seeds.items():
        write(os.path.join(folder, name), entries)
    # Zip64 local and central headers with their extra fields, on small entries.
    write(os.path.join(folder, "zip64_headers.zip"),
          [(info("Presets/", "folder"), b""), (info("Presets/one.preset"), b"preset " * 20)], zip64=True)


if __name__ == "__main__":
    main(sys.argv[1])
