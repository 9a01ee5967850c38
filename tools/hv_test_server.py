#!/usr/bin/env python3
"""Local HTTPS server for the tests and the demo: the download-link endpoint, component files and faults.

Python standard library only, plus the `openssl` command for the certificates.

Starting
--------
    python3 tools/hv_test_server.py --folder DIR [--port N] [--host HOST] [--config FILE]

DIR is the server's work folder (created when missing). On start the server

1. makes the certificates in DIR/certs unless they are there already (`--certs-only` makes them and exits):
   - ca.pem / ca.key: the test CA. Clients trust it as their extra CA file.
   - server.pem / server.key: signed by the test CA for IP 127.0.0.1 and DNS localhost (nginx in the
     benchmarks uses these too).
   - untrusted_ca.pem and untrusted_server.pem / .key: a second CA that no client trusts, and a server
     certificate signed by it.
   - wrong_name_server.pem / .key: signed by the test CA, but for the name "wrong-name.invalid" only.
2. copies FILE to DIR/config.json when --config FILE is given and DIR/config.json does not exist yet (a demo
   starts with its catalogue, tools/demo_catalogue.json; a test can still rewrite config.json later), and
   makes the zip files that the configuration names (see below). The first start with a large catalogue
   takes a while: the 2 GiB zip of tools/bench_catalogue.json takes about 15 s; later starts reuse it.
3. listens on HOST (--host, default 127.0.0.1; the certificates name 127.0.0.1 and localhost, which is what
   wine needs) with three TLS listeners: the main one (server.pem; port 0 picks a free port unless --port is
   given), one with the untrusted certificate and one with the wrong-name certificate. Every listener serves
   the same endpoints, and every URL the server hands out names HOST.
4. prints one JSON line to standard output and writes the same text to DIR/server.json:
       {"port": P, "untrusted_port": U, "wrong_name_port": W, "ca_file": "DIR/certs/ca.pem", "folder": "DIR",
        "host": "HOST"}
   The listeners accept connections from that moment on.

It serves until it is killed (SIGTERM or SIGINT). Its own diagnostics go to DIR/server.log.

Endpoints
---------
POST /default/hv_download_link_server
    The download-link server. The body is JSON: {"ticket": "...", "device": N} for a ticket, {"device": N}
    with HTTP Basic authorisation for an account. "device" must be an unsigned 32-bit number (else 400).
    Basic credentials that are not in "accounts" give 401; without them, a ticket that is missing or not in
    "tickets" gives 404. Otherwise the answer is a JSON array with one object per component the ticket or
    account may download: {"url", "file_name", "version", "file_size", "type"} ("version" is left out for a
    catalogue entry whose version is null), and "sha256" for an entry that asks for it.

GET /files/<name>
    A component file. With the query parameter size=N the content is generated: byte i is
    (i mod 251 + seed) mod 256, where seed is the sum of the UTF-8 bytes of <name> mod 256 (the C++ test
    helper has the same function). Without size, DIR/files/<name> is served (404 when missing). Either is
    sent in pieces of 1 MiB with its Content-Length, never held whole in memory (about 650 MB/s over
    loopback: the 2 GiB benchmark zip in a little over 3 s). The file's entry in "faults" (see below)
    applies to the request.
    Every file answer carries validators, an "ETag" (strong, changing with the content) and a "Last-Modified",
    and "Accept-Ranges: bytes". A "Range: bytes=N-", "bytes=N-M" or "bytes=-N" (the last N bytes, all of a
    file shorter than that) request is answered with 206 and its "Content-Range" (416 with "Content-Range:
    bytes */SIZE" when N is past the end, or for a suffix of 0 bytes or of an empty file), unless an "If-Range"
    names a validator other than the file's current ETag or Last-Modified: then the whole file comes with 200.

Query parameters on any path (tests put them into URLs; catalogue entries can add them with "query";
"faults" in config.json adds them to requests for a file):
    status=NNN       answer with this status; body= gives its body (default: a short text, none for 204)
    location=PATH    a Location header (with a 3xx status) pointing at PATH on this listener
    fault=NAME       truncate: Content-Length is the full size, half the body is sent, then the connection
                              closes
                     reset:    half the body, then the connection is reset (RST)
                     stall:    half the body, then nothing more (the connection stays open until the client
                              closes it, for at most 10 minutes)
                     nolength: no Content-Length; the body ends when the connection closes
                     chunked:  chunked transfer encoding
                     trickle:  trickle_bytes (default 1024) every trickle_ms (default 50) milliseconds
                     badjson:  (link endpoint) a body that is not valid JSON
                     (truncate, reset and stall cut the answer at its half unless reset_at says where)
    reset_at=N       where truncate, reset and stall cut the answer: after byte N of the file (a ranged answer
                     starting at or past N is cut before its first byte)
    retry_after=N    a Retry-After header of N seconds (with status=503, 429, ...)
    ignore_range=1   the answer ignores Range and If-Range: the whole file with 200, as some servers do
    variant=V        the file has changed: every byte of its content XOR V (1-255), with validators of its own
                     (a zip so changed is no longer a valid zip)
    delay_ms=N       wait before sending the response head

Configuration: DIR/config.json
------------------------------
Read again whenever the file changes; write it to a temporary name and rename it over the old one.
Missing keys take the defaults below (DEFAULT_CONFIG):
    {
      "accounts":   {"user@example.com": "password"},          user name -> password
      "tickets":    {"TICKET-1234": null,                       ticket -> null (every component) or a list
                     "TICKET-PLUGINS": ["Sabrel.dll", ...]},    of file names
      "components": [                                           the catalogue, in answer order
        {"file_name": "Sabrel.dll", "type": "vst2", "version": "2.0.4", "size": 200000},
                                                                (an entry's "sha256": true adds the file's
                                                                SHA-256 to its record; a text of 64 hex
                                                                digits is announced as it stands, right or
                                                                wrong)
        {"file_name": "Sabrel 32.dll", "type": "vst2 32-bit", "version": "2.0.4", "size": 150000},
        {"file_name": "Strings Library.zip", "type": "library", "version": "1.0.0",
         "zip": {"Strings Library/Cello.wav": 40000, "Strings Library/Violin.wav": 60000}},
        {"file_name": "Factory Presets.zip", "type": "presets", "version": "1.0.0",
         "zip": {"Factory Presets/Warm Pad.preset": 2000, ...}}
      ],
      "link": {"status": 200, "fault": "", "body": null,        the link endpoint's own behaviour: a fixed
               "delay_ms": 0, "hold": false},                   status, a fault as above, a raw body, a wait
                                                                before the answer, and a hold: while true,
                                                                a request waits (recorded, unanswered) until
                                                                config.json no longer holds it, and is then
                                                                answered by the configuration of that moment
      "faults": {}                                              file name (as in /files/<name>) -> a fault
    }
The default catalogue has plug-in files of both word sizes (a newer version than the 2.0.3 that the
installer's own configuration code records), a library zip whose top folder is the file's stem, and a presets
zip; TICKET-1234 gives all of them, TICKET-PLUGINS the two plug-ins, and the account all of them. A file name
that is not a plain file name (the installer must refuse it) belongs in a generated entry ("size"), never in a
"zip" one, whose file is made under that name in DIR/files.
A component's "url" is https://HOST:<main port>/files/<name>?size=<size> for generated files, or
https://HOST:<main port>/files/<name> for zips. "query" adds parameters to that URL (for example
"fault=reset"), "url" replaces it ("{base}" stands for https://HOST:<main port>), and "file_size" overrides
the size that is announced (a zip's is its file's size).

Zip components. A component with "zip" or "zip_generated" (or both: the "zip" entries come first) is a zip
made with the zipfile module as DIR/files/<file_name>, entry by entry in pieces, with a folder entry before
the first entry inside each folder ("Strings Library/", "Strings Library/Violins/") as zip tools write them.
A zip is made only when it is missing or its definition changed: DIR/files/<file_name>.key holds a hash of
the definition, so rewriting config.json does not make the zips again.
    "zip": {"Strings Library/Cello.wav": 40000, ...}    entry name -> size; a name ending in "/" is a folder
    "zip_generated": {                                  many sample-like entries:
        "top": "Strings Library",                       the top folder (default: the file name's stem)
        "folders": ["Violins", "Violas"],               folders under it, files dealt out in turn (none:
                                                        the files lie in the top folder)
        "files": 200,                                   the number of files
        "total_size": 200000000,                        their sizes add up to this, unevenly shared
        "largest": null}                                or the size of one big entry (the first) that
                                                        counts towards total_size
      The names look like "Strings Library/Violins/Violin Sustain C1 pp.wav": the folder's singular, an
      articulation, a note and a dynamic, distinct within the folder.
    "incompressible": true                              entry content is pseudo-random bytes from
                                                        random.Random(<entry name>), stored (sample files
                                                        barely compress); otherwise it is the generated
                                                        content of the entry name (as for size=), deflated.
Making a zip of incompressible entries takes about 2 s for 200 MB and 15 s for 2 GiB.

Faults per file. "faults" maps a file name to settings that each GET /files/<name> takes as query
parameters, where the URL does not give them itself; they are looked up when the request comes, so a test
can sign in, remove the fault by rewriting config.json, and the installer's retry of the same URL succeeds:
    "faults": {"Strings Library.zip": {"fault": "reset", "count": 1},
               "sabrel64.so": {"status": 503}}
    keys: "status", "body", "fault", "delay_ms", "trickle_bytes", "trickle_ms", "reset_at", "retry_after",
    "ignore_range", "variant" as the query parameters above, and "count": the fault applies to that many
    requests for the file, which is then served normally (no count: every request). A list of such faults is
    a sequence: each step applies to its count of requests, then the next one, so a file can fail in a
    different way on each try, or change after the first:
        "faults": {"sabrel64.so": [{"status": 503, "retry_after": 2, "count": 1},
                                   {"fault": "reset", "reset_at": 400000, "count": 1},
                                   {"variant": 7}]}
    Counts start again whenever config.json changes. Other keys are an error, as a config.json that is not
    JSON is: requests fail (the connection closes) and server.log says why.
    These faults are the downloads' alone: a request for a suffix range ("bytes=-N") or a closed one
    ("bytes=N-M"), as an installer reads an archive's end before downloading it, is neither faulted nor counted
    (the URL's own query parameters still apply to it).

Catalogues
----------
Configurations to start with (--config):
    tools/demo_catalogue.json    the demo: the plug-ins as named on Linux (sabrel64.so, sabrel32.so, 2.0.4, a
                                 few MB each), "Strings Library.zip" (200 MB of incompressible samples in four
                                 folders) and "Factory Presets.zip" (35 presets in five folders); the ticket
                                 DEMO-1234-5678 and the account demo@example.com / demo-password give all of them.
    tools/bench_catalogue.json   the install benchmark: "Orchestra Library.zip", 2 GiB of incompressible
                                 samples in 200 entries (one of 400 MiB); the ticket BENCH-TICKET gives it.

Records
-------
Every request is recorded, once its body has been read and before it is answered, as a folder
DIR/requests/NNNNNN (numbered from 000001 in arrival order, or after the records of an earlier run in DIR)
holding the files:
    method, path (with the query), head (the header lines exactly as received, CRLFs included, without the
    request line and without the blank line), body (exactly as received), and basic_user / basic_password
    when the request carried Basic authorisation. A file "complete" is written last. Once the answer has
    ended (or its connection was cut), "answer" is added: a JSON object {"status": S, "start": N, "sent": B}
    with the status sent, the file offset the body started at (0 unless a range was served) and the body
    bytes written to the connection, so tests can tell how much each try downloaded.
"""

import argparse
import base64
import binascii
import email.utils
import hashlib
import http.server
import json
import os
import random
import select
import shutil
import socket
import ssl
import stat
import struct
import subprocess
import sys
import threading
import time
import urllib.parse
import zipfile

LINK_PATH = "/default/hv_download_link_server"

DEFAULT_CONFIG = {
    "accounts": {"user@example.com": "password"},
    "tickets": {"TICKET-1234": None, "TICKET-PLUGINS": ["Sabrel.dll", "Sabrel 32.dll"]},
    "components": [
        {"file_name": "Sabrel.dll", "type": "vst2", "version": "2.0.4", "size": 200000},
        {"file_name": "Sabrel 32.dll", "type": "vst2 32-bit", "version": "2.0.4", "size": 150000},
        {"file_name": "Strings Library.zip", "type": "library", "version": "1.0.0",
         "zip": {"Strings Library/Cello.wav": 40000, "Strings Library/Violin.wav": 60000}},
        {"file_name": "Factory Presets.zip", "type": "presets", "version": "1.0.0",
         "zip": {"Factory Presets/Warm Pad.preset": 2000, "Factory Presets/Bright Lead.preset": 3000}},
    ],
    "link": {"status": 200, "fault": "", "body": None, "delay_ms": 0, "hold": False},
    "faults": {},
}

STALL_SECONDS = 600
# How often a held link request looks at config.json again.
HOLD_POLL_SECONDS = 0.01


# ----------------------------------------------------------------------------------------------------------
# Certificates


def _openssl(*args, cwd):
    subprocess.run(["openssl", *args], cwd=cwd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


def _der_item(data, at):
    """The DER item at `at`: where its content starts and ends."""
    length = data[at + 1]
    start = at + 2
    if length & 0x80:
        count = length & 0x7F
        length = int.from_bytes(data[start:start + count], "big")
        start += count
    return start, start + length


def _signature_is_full_length(folder, name):
    """Whether both numbers of the certificate's ECDSA signature take their full 32 bytes. One in about 128
    signatures has a shorter one, and wine's certificate check then hands the signature on short and refuses it:
    a test under wine would fail now and then against a certificate that every other system accepts."""
    with open(os.path.join(folder, name + ".pem")) as f:
        der = ssl.PEM_cert_to_DER_cert(f.read())
    content, _ = _der_item(der, 0)
    _, after_fields = _der_item(der, content)
    _, after_algorithm = _der_item(der, after_fields)
    bits, _ = _der_item(der, after_algorithm)
    # Past the bit string's count of unused bits: the SEQUENCE of r and s.
    at, _ = _der_item(der, bits + 1)
    for _ in range(2):
        value, at = _der_item(der, at)
        if len(der[value:at].lstrip(b"\0")) != 32:
            return False
    return True


def _make_ca(folder, name, common_name):
    while True:
        _make_ca_once(folder, name, common_name)
        if _signature_is_full_length(folder, name):
            return


def _make_ca_once(folder, name, common_name):
    _openssl("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
             "-keyout", name + ".key", "-out", name + ".pem", "-days", "3650", "-subj", "/CN=" + common_name,
             "-addext", "basicConstraints=critical,CA:TRUE",
             "-addext", "keyUsage=critical,keyCertSign,cRLSign", cwd=folder)


def _make_server_certificate(folder, name, ca, alt_names):
    _openssl("req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
             "-keyout", name + ".key", "-out", name + ".csr", "-subj", "/CN=HV test server", cwd=folder)
    extensions = os.path.join(folder, name + ".ext")
    with open(extensions, "w") as f:
        f.write("subjectAltName=" + alt_names + "\n"
                "basicConstraints=critical,CA:FALSE\n"
                "keyUsage=critical,digitalSignature\n"
                "extendedKeyUsage=serverAuth\n")
    # Signed again (with a new serial) until the signature suits wine too.
    while True:
        _openssl("x509", "-req", "-in", name + ".csr", "-CA", ca + ".pem", "-CAkey", ca + ".key",
                 "-set_serial", str(random.getrandbits(63)), "-days", "825", "-out", name + ".pem",
                 "-extfile", name + ".ext", cwd=folder)
        if _signature_is_full_length(folder, name):
            break
    os.remove(os.path.join(folder, name + ".csr"))
    os.remove(extensions)


def make_certificates(folder):
    """Makes the test CAs and server certificates in `folder` unless they exist. Returns the folder."""
    os.makedirs(folder, exist_ok=True)
    if os.path.exists(os.path.join(folder, "complete")):
        return folder
    _make_ca(folder, "ca", "HV Test CA")
    _make_server_certificate(folder, "server", "ca", "IP:127.0.0.1,DNS:localhost")
    _make_server_certificate(folder, "wrong_name_server", "ca", "DNS:wrong-name.invalid")
    _make_ca(folder, "untrusted_ca", "HV Untrusted Test CA")
    _make_server_certificate(folder, "untrusted_server", "untrusted_ca", "IP:127.0.0.1,DNS:localhost")
    with open(os.path.join(folder, "complete"), "w") as f:
        f.write("")
    return folder


# ----------------------------------------------------------------------------------------------------------
# Content


# Bodies are sent and zip entries written in pieces of this size, so no file is ever held whole in memory.
PIECE_SIZE = 1 << 20
PATTERN_LENGTH = 251
# The dates of zip entries are fixed, so a zip made twice from one definition is the same file.
ZIP_DATE = (2024, 1, 2, 3, 4, 6)
# Part of the key of every made zip: raise it when the way zips are written changes, so the old ones are made again.
ZIP_FORMAT = 1

_pattern_blocks = {}
_pattern_lock = threading.Lock()


def generated_seed(name):
    return sum(name.encode("utf-8")) % 256


def pattern_block(seed):
    """The generated pattern for `seed` repeated to at least PIECE_SIZE + PATTERN_LENGTH bytes, made once: a piece
    starting at offset i of any generated file is a slice of it starting at i mod PATTERN_LENGTH."""
    with _pattern_lock:
        block = _pattern_blocks.get(seed)
        if block is None:
            pattern = bytes((j + seed) % 256 for j in range(PATTERN_LENGTH))
            block = memoryview(pattern * (PIECE_SIZE // PATTERN_LENGTH + 2))
            _pattern_blocks[seed] = block
        return block


class BytesBody:
    """Bodies are read front to back: next(limit) gives the following bytes, at most `limit` and PIECE_SIZE of them
    (fewer only at the end). The pieces may share one buffer, so each must be used before the next is asked for."""

    def __init__(self, payload):
        self.view = memoryview(payload)
        self.size = len(payload)
        self.offset = 0

    def next(self, limit):
        count = min(limit, PIECE_SIZE, self.size - self.offset)
        piece = self.view[self.offset:self.offset + count]
        self.offset += count
        return piece


class PatternBody:
    """The generated content of `name`: byte i is (i mod 251 + seed) mod 256; read from byte `start` on."""

    def __init__(self, name, size, start=0):
        self.block = pattern_block(generated_seed(name))
        self.size = size
        self.offset = start

    def next(self, limit):
        count = min(limit, PIECE_SIZE, self.size - self.offset)
        start = self.offset % PATTERN_LENGTH
        self.offset += count
        return self.block[start:start + count]


class RandomBody:
    """Pseudo-random bytes from random.Random(seed), the same for the same seed and size however they are read:
    sample files barely compress, so content standing in for them must not either."""

    def __init__(self, seed, size):
        self.random = random.Random(seed)
        self.size = size
        self.made = 0
        self.pending = memoryview(b"")

    def next(self, limit):
        if not self.pending:
            self.pending = memoryview(self.random.randbytes(min(PIECE_SIZE, self.size - self.made)))
            self.made += len(self.pending)
        count = min(limit, len(self.pending))
        piece, self.pending = self.pending[:count], self.pending[count:]
        return piece


class FileBody:
    """An open file from DIR/files, read from byte `start` on."""

    def __init__(self, file, start=0):
        self.file = file
        self.size = os.fstat(file.fileno()).st_size
        self.buffer = memoryview(bytearray(PIECE_SIZE))
        file.seek(start)

    def next(self, limit):
        count = self.file.readinto(self.buffer[:min(limit, PIECE_SIZE)])
        return self.buffer[:count]


class SliceBody:
    """`count` bytes of `body` from where it stands, each XOR `variant` (a changed file) when it is not 0."""

    def __init__(self, body, count, variant=0):
        self.body = body
        self.size = count
        self.table = bytes(i ^ variant for i in range(256)) if variant else None

    def next(self, limit):
        piece = self.body.next(min(limit, self.size))
        self.size -= len(piece)
        return piece if self.table is None else memoryview(bytes(piece).translate(self.table))


def pieces(body, count):
    """The next `count` bytes of `body`, piece by piece."""
    while count > 0:
        piece = body.next(count)
        if not piece:
            raise OSError("the body ended %d bytes early" % count)
        yield piece
        count -= len(piece)


# ----------------------------------------------------------------------------------------------------------
# File content: validators, ranges, checksums

# Generated files have not changed since this moment; a variant moves its files' date on by a day per step.
GENERATED_DATE = 1767225600  # 2026-01-01 00:00:00 UTC


class Content:
    """A file the server sends: generated (`name`, `size`) or from DIR/files (`path`), possibly changed
    (`variant`). Opened at an offset it gives a body of the rest."""

    def __init__(self, name, size=None, path=None, variant=0):
        self.name = name
        self.path = path
        self.variant = variant
        if path is None:
            self.size = size
            identity = "generated %s %d %d" % (name, size, variant)
            modified = GENERATED_DATE
        else:
            info = os.stat(path)
            self.size = info.st_size
            identity = "file %s %d %d %d" % (path, info.st_size, info.st_mtime_ns, variant)
            modified = int(info.st_mtime)
        self.etag = '"%s"' % hashlib.sha1(identity.encode("utf-8")).hexdigest()[:20]
        self.last_modified = email.utils.formatdate(modified + 86400 * variant, usegmt=True)

    def matches(self, validator):
        return validator.strip() in (self.etag, self.last_modified)

    def body(self, start, end, files):
        """The bytes [start, end) as a body; a file opened for it is added to `files`, for the caller to close."""
        if self.path is None:
            inner = PatternBody(self.name, self.size, start)
        else:
            file = open(self.path, "rb")
            files.append(file)
            inner = FileBody(file, start)
        return SliceBody(inner, end - start, self.variant)


def requested_range(range_header, size):
    """The byte range [start, end) that a Range header of one range asks for, "unsatisfiable", or None for a
    header this server does not take (no header, several ranges): the whole file is sent."""
    if not range_header or not range_header.startswith("bytes="):
        return None
    first, dash, last = range_header[len("bytes="):].strip().partition("-")
    if dash and not first and last.isdigit() and "," not in range_header:
        # A suffix range: the last N bytes, or the whole file when it is shorter.
        if int(last) == 0 or size == 0:
            return "unsatisfiable"
        return max(0, size - int(last)), size
    if not dash or not first.isdigit() or (last and not last.isdigit()) or "," in range_header:
        return None
    start = int(first)
    end = min(int(last) + 1, size) if last else size
    if start >= size or (last and int(last) < start):
        return "unsatisfiable"
    return start, end


def reads_part(range_header):
    """Whether a Range header asks for a suffix or a closed range: a look at part of a file, not a download, which
    asks for all of it or for the rest ("bytes=N-")."""
    if not range_header or not range_header.startswith("bytes="):
        return False
    first, dash, last = range_header[len("bytes="):].strip().partition("-")
    return bool(dash and last)


_checksums = {}
_checksums_lock = threading.Lock()


def content_sha256(content):
    """The SHA-256 of a file's content as hex, computed once per file and kept."""
    key = (content.etag, content.size)
    with _checksums_lock:
        known = _checksums.get(key)
    if known is None:
        hash = hashlib.sha256()
        for piece in pieces(content.body(0, content.size, files := []), content.size):
            hash.update(piece)
        for file in files:
            file.close()
        known = hash.hexdigest()
        with _checksums_lock:
            _checksums[key] = known
    return known


# ----------------------------------------------------------------------------------------------------------
# Zip components

SAMPLE_ARTICULATIONS = ["Sustain", "Staccato", "Pizzicato", "Tremolo", "Spiccato", "Legato"]
SAMPLE_NOTES = ["C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"]
SAMPLE_DYNAMICS = ["pp", "p", "mf", "f", "ff"]


def instrument_name(folder):
    """"Violins" -> "Violin", "Basses" -> "Bass", "Brass" -> "Brass"."""
    if folder.endswith("sses"):
        return folder[:-2]
    if folder.endswith("s") and not folder.endswith("ss"):
        return folder[:-1]
    return folder


def sample_name(instrument, index):
    """A distinct sample-like file name for every index: "Violin Sustain C1 pp.wav", "Violin Sustain C1 p.wav"..."""
    dynamic = SAMPLE_DYNAMICS[index % len(SAMPLE_DYNAMICS)]
    index //= len(SAMPLE_DYNAMICS)
    note = SAMPLE_NOTES[index % len(SAMPLE_NOTES)]
    index //= len(SAMPLE_NOTES)
    octave = 1 + index % 6
    index //= 6
    articulation = SAMPLE_ARTICULATIONS[index % len(SAMPLE_ARTICULATIONS)]
    index //= len(SAMPLE_ARTICULATIONS)
    take = " %d" % (index + 1) if index else ""
    return "%s %s %s%d %s%s.wav" % (instrument, articulation, note, octave, dynamic, take)


def generated_zip_entries(stem, generator):
    """(name, size) of the file entries that a "zip_generated" definition describes, folder by folder."""
    unknown = set(generator) - {"top", "folders", "files", "total_size", "largest"}
    if unknown:
        raise ValueError("zip_generated has unknown keys: %s" % ", ".join(sorted(unknown)))
    top = generator.get("top") or stem
    folders = list(generator.get("folders") or [])
    files = int(generator.get("files", 1))
    total = int(generator.get("total_size", 0))
    largest = generator.get("largest")
    if files < 1 or total < 0 or (largest is not None and not 0 <= int(largest) <= total):
        raise ValueError("zip_generated needs files >= 1, total_size >= 0 and 0 <= largest <= total_size")

    # One big entry when asked for, the rest shared out unevenly (as real samples are) but adding up exactly.
    sizes = []
    rest, shared = total, files
    if largest is not None:
        sizes.append(int(largest))
        rest, shared = total - int(largest), files - 1
    if shared:
        weights = [0.5 + random.Random("%s %d" % (top, i)).random() for i in range(shared)]
        scale = sum(weights)
        shares = [int(rest * weight / scale) for weight in weights]
        shares[-1] += rest - sum(shares)
        sizes += shares
    elif rest:
        sizes[0] += rest

    names = []
    if not folders:
        names = ["%s/%s" % (top, sample_name(top, i)) for i in range(files)]
    for f, folder in enumerate(folders):
        count = len(range(f, files, len(folders)))
        names += ["%s/%s/%s" % (top, folder, sample_name(instrument_name(folder), i)) for i in range(count)]
    return list(zip(names, sizes))


def zip_entries(component):
    """(name, size) of every entry of a zip component in archive order; a name ending in "/" is a folder."""
    entries = [(name, int(size)) for name, size in (component.get("zip") or {}).items()]
    if component.get("zip_generated") is not None:
        stem = os.path.splitext(component["file_name"])[0]
        entries += generated_zip_entries(stem, component["zip_generated"])
    return entries


def _zip_info(name, mode):
    info = zipfile.ZipInfo(name, date_time=ZIP_DATE)
    info.create_system = 3
    info.external_attr = mode << 16
    return info


def write_zip(path, entries, incompressible):
    """Writes the zip entry by entry, each in pieces, with the folder entries a zip tool writes before the first
    entry inside them."""
    folders_written = set()
    with zipfile.ZipFile(path, "w", allowZip64=True) as archive:
        for name, size in entries:
            parts = name.rstrip("/").split("/")
            for depth in range(1, len(parts) + (1 if name.endswith("/") else 0)):
                folder = "/".join(parts[:depth]) + "/"
                if folder not in folders_written:
                    folders_written.add(folder)
                    info = _zip_info(folder, stat.S_IFDIR | 0o755)
                    info.external_attr |= 0x10
                    archive.writestr(info, b"")
            if name.endswith("/"):
                continue
            info = _zip_info(name, stat.S_IFREG | 0o644)
            info.compress_type = zipfile.ZIP_STORED if incompressible else zipfile.ZIP_DEFLATED
            info.file_size = size
            body = RandomBody(name, size) if incompressible else PatternBody(name, size)
            # zipfile cannot switch an entry to zip64 once it is written, so it must know beforehand.
            with archive.open(info, "w", force_zip64=size * 1.05 > zipfile.ZIP64_LIMIT) as out:
                for piece in pieces(body, size):
                    out.write(piece)


def is_zip(component):
    return "zip" in component or "zip_generated" in component


def make_zip(folder, component, log):
    """Makes DIR/files/<file_name> for a zip component unless it is there already from the same definition, as
    the key in DIR/files/<file_name>.key says."""
    target = os.path.join(folder, component["file_name"])
    entries = zip_entries(component)
    incompressible = bool(component.get("incompressible"))
    key = hashlib.sha256(json.dumps([ZIP_FORMAT, incompressible, entries]).encode("utf-8")).hexdigest()
    key_path = target + ".key"
    try:
        with open(key_path) as f:
            if f.read() == key and os.path.isfile(target):
                return
    except FileNotFoundError:
        pass
    log("making %s (%d entries, %d bytes of content)" % (target, len(entries), sum(size for _, size in entries)))
    started = time.monotonic()
    write_zip(target + ".partial", entries, incompressible)
    os.replace(target + ".partial", target)
    # The key comes last, so a zip cut off by a crash is never taken for a finished one.
    with open(key_path + ".partial", "w") as f:
        f.write(key)
    os.replace(key_path + ".partial", key_path)
    log("made %s in %.1f s" % (target, time.monotonic() - started))


FAULT_KEYS = {"status", "body", "fault", "delay_ms", "trickle_bytes", "trickle_ms", "reset_at", "retry_after",
              "ignore_range", "variant", "count"}


def fault_steps(fault):
    """A file's fault as a sequence of steps: one object is a sequence of one."""
    return fault if isinstance(fault, list) else [fault]


def check_faults(faults):
    for name, fault in faults.items():
        for step in fault_steps(fault):
            if not isinstance(step, dict):
                raise ValueError("config.json: the fault for %r is not an object or a list of objects" % name)
            unknown = set(step) - FAULT_KEYS
            if unknown:
                raise ValueError("config.json: the fault for %r has unknown keys: %s"
                                 % (name, ", ".join(sorted(unknown))))


class Configuration:
    """config.json, read again when it changes, with the zip files it names made in DIR/files, and how many
    requests each file's fault has had since."""

    def __init__(self, folder, log):
        self.folder = folder
        self.path = os.path.join(folder, "config.json")
        self.log = log
        self.lock = threading.Lock()
        self.stamp = None
        self.values = None
        self.fault_uses = {}

    def current(self):
        with self.lock:
            return self._current()

    def _current(self):
        try:
            info = os.stat(self.path)
            stamp = (info.st_mtime_ns, info.st_size, info.st_ino)
        except FileNotFoundError:
            stamp = None
        if self.values is None or stamp != self.stamp:
            values = dict(DEFAULT_CONFIG)
            if stamp is not None:
                with open(self.path, "rb") as f:
                    values.update(json.loads(f.read().decode("utf-8")))
            check_faults(values.get("faults") or {})
            files = os.path.join(self.folder, "files")
            os.makedirs(files, exist_ok=True)
            for component in values.get("components", []):
                if is_zip(component):
                    make_zip(files, component, self.log)
            self.values = values
            self.stamp = stamp
            self.fault_uses = {}
        return self.values

    def take_fault(self, name):
        """The fault settings for one request of /files/<name> (without "count"), counting the request: the step
        of the file's sequence that this request falls in, none once every counted step is used up."""
        with self.lock:
            fault = (self._current().get("faults") or {}).get(name)
            if fault is None:
                return {}
            uses = self.fault_uses.get(name, 0)
            self.fault_uses[name] = uses + 1
            for step in fault_steps(fault):
                if "count" not in step:
                    return dict(step)
                if uses < int(step["count"]):
                    return {key: value for key, value in step.items() if key != "count"}
                uses -= int(step["count"])
            return {}


# ----------------------------------------------------------------------------------------------------------
# Requests


class _RecordingReader:
    """Wraps the request stream while the head is parsed, keeping the raw header lines."""

    def __init__(self, stream):
        self.stream = stream
        self.lines = []

    def readline(self, *args):
        line = self.stream.readline(*args)
        self.lines.append(line)
        return line

    def __getattr__(self, name):
        return getattr(self.stream, name)


class Recorder:
    def __init__(self, folder):
        self.folder = os.path.join(folder, "requests")
        os.makedirs(self.folder, exist_ok=True)
        self.lock = threading.Lock()
        # A server started again in its folder carries on after the records of the earlier run.
        self.count = max((int(name) for name in os.listdir(self.folder) if name.isdigit()), default=0)

    def record(self, method, path, head, body, credentials):
        with self.lock:
            self.count += 1
            number = self.count
        folder = os.path.join(self.folder, "%06d" % number)
        os.makedirs(folder)
        files = {"method": method.encode("latin-1"), "path": path.encode("latin-1"), "head": head, "body": body}
        if credentials is not None:
            files["basic_user"], files["basic_password"] = credentials
        for name, data in files.items():
            with open(os.path.join(folder, name), "wb") as f:
                f.write(data)
        with open(os.path.join(folder, "complete"), "wb") as f:
            f.write(b"")
        return folder

    @staticmethod
    def record_answer(folder, status, start, sent):
        with open(os.path.join(folder, "answer.partial"), "w") as f:
            f.write(json.dumps({"status": status, "start": start, "sent": sent}))
        os.replace(os.path.join(folder, "answer.partial"), os.path.join(folder, "answer"))


def basic_credentials(header_value):
    """(user, password) as bytes from an Authorization header value, or None."""
    if not header_value or not header_value[:6].lower() == "basic ":
        return None
    try:
        decoded = base64.b64decode(header_value[6:].strip(), validate=True)
    except (binascii.Error, ValueError):
        return None
    user, separator, password = decoded.partition(b":")
    return (user, password) if separator else None


def link_behaviour(config):
    """The link endpoint's settings in `config`, the defaults filled in."""
    link = dict(DEFAULT_CONFIG["link"])
    link.update(config.get("link") or {})
    return link


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "HVTestServer/1.0"
    # Idle keep-alive connections end after this, so handler threads do not pile up.
    timeout = 60

    # --- plumbing

    def parse_request(self):
        reader = _RecordingReader(self.rfile)
        self.rfile = reader
        try:
            return super().parse_request()
        finally:
            self.rfile = reader.stream
            # The last line read is the blank line that ends the head.
            self.raw_head = b"".join(reader.lines[:-1])

    def log_message(self, format, *args):
        self.server.app.log("%s %s" % (self.address_string(), format % args))

    def do_GET(self):
        self.handle_request()

    def do_POST(self):
        self.handle_request()

    def do_PUT(self):
        self.handle_request()

    def handle_request(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length > 0 else b""
        credentials = basic_credentials(self.headers.get("Authorization"))
        self.record_folder = self.server.app.recorder.record(self.command, self.path, self.raw_head, body,
                                                             credentials)

        parts = urllib.parse.urlsplit(self.path)
        query = dict(urllib.parse.parse_qsl(parts.query, keep_blank_values=True))
        path = urllib.parse.unquote(parts.path)
        config = self.server.app.config.current()
        if path.startswith("/files/") and self.command == "GET" and not reads_part(self.headers.get("Range")):
            # The file's fault from config.json, where the URL does not say otherwise.
            for key, value in self.server.app.config.take_fault(path[len("/files/"):]).items():
                query.setdefault(key, str(value))

        if "delay_ms" in query:
            time.sleep(int(query["delay_ms"]) / 1000.0)
        if "status" in query:
            status = int(query["status"])
            default_body = b"" if status in (204, 304) else ("status %d" % status).encode()
            payload = query["body"].encode("utf-8") if "body" in query else default_body
            return self.respond(status, payload, query, content_type="text/plain")
        if path == LINK_PATH and self.command == "POST":
            return self.download_link(config, body, credentials, query)
        if path.startswith("/files/") and self.command == "GET":
            return self.component_file(path[len("/files/"):], query)
        return self.respond(404, b"not found", query, content_type="text/plain")

    # --- endpoints

    def download_link(self, config, body, credentials, query):
        link = link_behaviour(config)
        while link.get("hold") and not self.server.app.stopping.wait(HOLD_POLL_SECONDS):
            config = self.server.app.config.current()
            link = link_behaviour(config)
        if link.get("fault") and "fault" not in query:
            query["fault"] = link["fault"]
        if link.get("delay_ms"):
            self.server.app.stopping.wait(int(link["delay_ms"]) / 1000.0)
        if link.get("status", 200) != 200:
            return self.respond(int(link["status"]), b"", query)
        if link.get("body") is not None:
            return self.respond(200, link["body"].encode("utf-8"), query)
        try:
            request = json.loads(body.decode("utf-8"))
            device = request["device"]
            if not isinstance(device, int) or isinstance(device, bool) or not 0 <= device <= 0xFFFFFFFF:
                raise ValueError("device")
        except (ValueError, KeyError, TypeError, UnicodeDecodeError):
            return self.respond(400, b"bad request", query, content_type="text/plain")

        accounts = config.get("accounts", {})
        tickets = config.get("tickets", {})
        if credentials is not None:
            user = credentials[0].decode("utf-8", "replace")
            password = credentials[1].decode("utf-8", "replace")
            if accounts.get(user) != password:
                return self.respond(401, b"", query)
            allowed = None
        else:
            ticket = request.get("ticket") if isinstance(request, dict) else None
            if not isinstance(ticket, str) or ticket not in tickets:
                return self.respond(404, b"", query)
            allowed = tickets[ticket]

        answer = []
        for component in config.get("components", []):
            if allowed is not None and component["file_name"] not in allowed:
                continue
            answer.append(self.component_record(component))
        payload = json.dumps(answer).encode("utf-8")
        if query.get("fault") == "badjson":
            payload = payload[: max(1, len(payload) // 2)]
            del query["fault"]
        return self.respond(200, payload, query, content_type="application/json")

    def component_record(self, component):
        base = self.server.app.base_url
        name = component["file_name"]
        quoted = urllib.parse.quote(name)
        if is_zip(component):
            size = os.path.getsize(os.path.join(self.server.app.folder, "files", name))
            url = "%s/files/%s" % (base, quoted)
        else:
            size = int(component.get("size", 0))
            url = "%s/files/%s?size=%d" % (base, quoted, size)
        if component.get("query"):
            url += ("&" if "?" in url else "?") + component["query"]
        if "url" in component:
            url = component["url"].replace("{base}", base)
        record = {
            "url": url,
            "file_name": name,
            "version": component.get("version", "1.0.0"),
            "file_size": int(component.get("file_size", size)),
            "type": component.get("type", "vst2"),
        }
        if record["version"] is None:
            del record["version"]
        checksum = component.get("sha256")
        if checksum is True:
            path = os.path.join(self.server.app.folder, "files", name) if is_zip(component) else None
            record["sha256"] = content_sha256(Content(name, size=size, path=path))
        elif isinstance(checksum, str):
            record["sha256"] = checksum
        return record

    def component_file(self, name, query):
        variant = int(query.get("variant", 0)) % 256
        if "size" in query:
            content = Content(name, size=int(query["size"]), variant=variant)
        else:
            folder = os.path.realpath(os.path.join(self.server.app.folder, "files"))
            target = os.path.realpath(os.path.join(folder, name))
            if not target.startswith(folder + os.sep) or not os.path.isfile(target):
                return self.respond(404, b"not found", query, content_type="text/plain")
            content = Content(name, path=target, variant=variant)

        headers = [("ETag", content.etag), ("Last-Modified", content.last_modified), ("Accept-Ranges", "bytes")]
        wanted = None
        if query.get("ignore_range", "") not in ("", "0", "false", "False"):
            pass
        elif self.headers.get("If-Range") is None or content.matches(self.headers["If-Range"]):
            wanted = requested_range(self.headers.get("Range"), content.size)
        if wanted == "unsatisfiable":
            headers.append(("Content-Range", "bytes */%d" % content.size))
            return self.respond(416, b"", query, content_type="text/plain", headers=headers)
        status, (start, end) = (206, wanted) if wanted else (200, (0, content.size))
        if wanted:
            headers.append(("Content-Range", "bytes %d-%d/%d" % (start, end - 1, content.size)))
        files = []
        try:
            return self.respond(status, content.body(start, end, files), query, headers=headers, start=start)
        finally:
            for file in files:
                file.close()

    # --- answers with faults

    def respond(self, status, payload, query, content_type="application/octet-stream", headers=(), start=0):
        """Sends the answer with `payload` (bytes or a body read in pieces) as the query's fault says, and records
        how much of the body went out. `start` is the file offset the body begins at."""
        self.sent = 0
        try:
            self.send_answer(status, payload, query, content_type, headers, start)
        finally:
            Recorder.record_answer(self.record_folder, status, start, self.sent)

    def send_answer(self, status, payload, query, content_type, headers, start):
        body = BytesBody(payload) if isinstance(payload, (bytes, bytearray)) else payload
        fault = query.get("fault", "")
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        for name, value in headers:
            self.send_header(name, value)
        if "retry_after" in query:
            self.send_header("Retry-After", query["retry_after"])
        if "location" in query:
            self.send_header("Location", "https://%s:%d%s" % (self.server.app.url_host, self.server.server_address[1],
                                                              query["location"]))
        if fault == "chunked":
            self.send_header("Transfer-Encoding", "chunked")
        elif fault == "nolength":
            self.send_header("Connection", "close")
            self.close_connection = True
        elif status not in (204, 304):
            self.send_header("Content-Length", str(body.size))
        if fault in ("truncate", "reset", "stall", "trickle", "nolength"):
            self.close_connection = True
        self.end_headers()
        if status in (204, 304) or self.command == "HEAD":
            self.wfile.flush()
            return

        if fault == "chunked":
            for piece in pieces(body, body.size):
                self.wfile.write(b"%x\r\n" % len(piece))
                self.wfile.write(piece)
                self.sent += len(piece)
                self.wfile.write(b"\r\n")
            self.wfile.write(b"0\r\n\r\n")
        elif fault in ("truncate", "reset", "stall"):
            cut = body.size // 2 if "reset_at" not in query else max(0, min(body.size, int(query["reset_at"]) - start))
            self.send_body(body, cut)
            self.wfile.flush()
            if fault == "reset":
                self.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
                self.connection.close()
                return
            elif fault == "stall":
                self.stall()
        elif fault == "trickle":
            step = max(1, int(query.get("trickle_bytes", 1024)))
            pause = int(query.get("trickle_ms", 50)) / 1000.0
            # Counted here: a sliced body's own size counts down as it is read, a payload's does not.
            left = body.size
            while left > 0:
                self.send_body(body, min(step, left))
                left -= min(step, left)
                self.wfile.flush()
                time.sleep(pause)
        else:
            self.send_body(body, body.size)
        self.wfile.flush()

    def stall(self):
        """Sends nothing more until the client closes the connection (so that the answer's record is written
        then), the server stops, or STALL_SECONDS pass."""
        deadline = time.monotonic() + STALL_SECONDS
        while time.monotonic() < deadline and not self.server.app.stopping.is_set():
            readable, _, _ = select.select([self.connection], [], [], 0.05)
            if not readable:
                continue
            try:
                if not self.connection.recv(1):
                    return
            except (OSError, ssl.SSLError):
                return

    def send_body(self, body, count):
        for piece in pieces(body, count):
            self.wfile.write(piece)
            self.sent += len(piece)


class TlsServer(http.server.ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True
    # A backlog for 64 parallel downloads and more.
    request_queue_size = 256

    def __init__(self, app, port, context):
        self.app = app
        self.context = context
        if ":" in app.host:
            self.address_family = socket.AF_INET6
        super().__init__((app.host, port), Handler)

    def finish_request(self, request, client_address):
        # The handshake runs here, on the connection's own thread, so a slow or failing client never holds up
        # the accepting thread.
        try:
            connection = self.context.wrap_socket(request, server_side=True)
        except (ssl.SSLError, OSError) as error:
            self.app.log("TLS handshake with %s failed: %s" % (client_address, error))
            return
        try:
            self.RequestHandlerClass(connection, client_address, self)
        finally:
            try:
                connection.close()
            except OSError:
                pass

    def handle_error(self, request, client_address):
        self.app.log("error while serving %s: %s" % (client_address, sys.exc_info()[1]))


class App:
    def __init__(self, folder, host):
        self.folder = folder
        self.host = host
        self.url_host = "[%s]" % host if ":" in host else host
        self.log_lock = threading.Lock()
        self.log_file = open(os.path.join(folder, "server.log"), "a", buffering=1)
        self.config = Configuration(folder, self.log)
        self.recorder = Recorder(folder)
        self.stopping = threading.Event()
        self.main_port = 0

    @property
    def base_url(self):
        return "https://%s:%d" % (self.url_host, self.main_port)

    def log(self, text):
        with self.log_lock:
            self.log_file.write("%.3f %s\n" % (time.time(), text))


def tls_context(certs, name):
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(os.path.join(certs, name + ".pem"), os.path.join(certs, name + ".key"))
    context.set_alpn_protocols(["http/1.1"])
    return context


def main():
    parser = argparse.ArgumentParser(description="Local HTTPS test server (see the module documentation).")
    parser.add_argument("--folder", required=True, help="work folder: certificates, config.json, records")
    parser.add_argument("--port", type=int, default=0, help="port of the main listener (0: a free one)")
    parser.add_argument("--host", default="127.0.0.1", help="address the listeners bind to and URLs name")
    parser.add_argument("--config", help="copied to DIR/config.json when that does not exist")
    parser.add_argument("--certs-only", action="store_true", help="make the certificates and exit")
    arguments = parser.parse_args()

    folder = os.path.abspath(arguments.folder)
    certs = make_certificates(os.path.join(folder, "certs"))
    if arguments.certs_only:
        return 0

    if arguments.config and not os.path.exists(os.path.join(folder, "config.json")):
        shutil.copyfile(arguments.config, os.path.join(folder, "config.json.partial"))
        os.replace(os.path.join(folder, "config.json.partial"), os.path.join(folder, "config.json"))

    app = App(folder, arguments.host)
    app.config.current()
    servers = [
        TlsServer(app, arguments.port, tls_context(certs, "server")),
        TlsServer(app, 0, tls_context(certs, "untrusted_server")),
        TlsServer(app, 0, tls_context(certs, "wrong_name_server")),
    ]
    app.main_port = servers[0].server_address[1]
    for server in servers:
        threading.Thread(target=server.serve_forever, daemon=True).start()

    info = json.dumps({
        "port": servers[0].server_address[1],
        "untrusted_port": servers[1].server_address[1],
        "wrong_name_port": servers[2].server_address[1],
        "ca_file": os.path.join(certs, "ca.pem"),
        "folder": folder,
        "host": arguments.host,
    })
    with open(os.path.join(folder, "server.json.partial"), "w") as f:
        f.write(info + "\n")
    os.replace(os.path.join(folder, "server.json.partial"), os.path.join(folder, "server.json"))
    sys.stdout.write(info + "\n")
    sys.stdout.flush()

    try:
        threading.Event().wait()
    except KeyboardInterrupt:
        pass
    return 0


if __name__ == "__main__":
    sys.exit(main())
