#!/usr/bin/env python3
"""Local HTTPS server for the tests and the demo: the download-link endpoint, component files and faults.

Python standard library only, plus the `openssl` command for the certificates.

Starting
--------
    python3 tools/hv_test_server.py --folder DIR [--port N]

DIR is the server's work folder (created when missing). On start the server

1. makes the certificates in DIR/certs unless they are there already (`--certs-only` makes them and exits):
   - ca.pem / ca.key: the test CA. Clients trust it as their extra CA file.
   - server.pem / server.key: signed by the test CA for IP 127.0.0.1 and DNS localhost (nginx in the
     benchmarks uses these too).
   - untrusted_ca.pem and untrusted_server.pem / .key: a second CA that no client trusts, and a server
     certificate signed by it.
   - wrong_name_server.pem / .key: signed by the test CA, but for the name "wrong-name.invalid" only.
2. listens on 127.0.0.1 with three TLS listeners: the main one (server.pem; port 0 picks a free port unless
   --port is given), one with the untrusted certificate and one with the wrong-name certificate. Every
   listener serves the same endpoints.
3. prints one JSON line to standard output and writes the same text to DIR/server.json:
       {"port": P, "untrusted_port": U, "wrong_name_port": W, "ca_file": "DIR/certs/ca.pem", "folder": "DIR"}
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
    catalogue entry whose version is null).

GET /files/<name>
    A component file. With the query parameter size=N the content is generated: byte i is
    (i mod 251 + seed) mod 256, where seed is the sum of the UTF-8 bytes of <name> mod 256 (the C++ test
    helper has the same function). Without size, DIR/files/<name> is served (404 when missing).

Query parameters on any path (tests put them into URLs; catalogue entries can add them with "query"):
    status=NNN       answer with this status; body= gives its body (default: a short text, none for 204)
    location=PATH    a Location header (with a 3xx status) pointing at PATH on this listener
    fault=NAME       truncate: Content-Length is the full size, half the body is sent, then the connection
                              closes
                     reset:    half the body, then the connection is reset (RST)
                     stall:    half the body, then nothing more (the connection stays open for 10 minutes)
                     nolength: no Content-Length; the body ends when the connection closes
                     chunked:  chunked transfer encoding
                     trickle:  trickle_bytes (default 1024) every trickle_ms (default 50) milliseconds
                     badjson:  (link endpoint) a body that is not valid JSON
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
        {"file_name": "Sabrel 32.dll", "type": "vst2 32-bit", "version": "2.0.4", "size": 150000},
        {"file_name": "Strings Library.zip", "type": "library", "version": "1.0.0",
         "zip": {"Strings Library/Cello.wav": 40000, "Strings Library/Violin.wav": 60000}},
        {"file_name": "Factory Presets.zip", "type": "presets", "version": "1.0.0",
         "zip": {"Factory Presets/Warm Pad.preset": 2000, ...}}
      ],
      "link": {"status": 200, "fault": "", "body": null,        the link endpoint's own behaviour: a fixed
               "delay_ms": 0, "hold": false}                    status, a fault as above, a raw body, a wait
                                                                before the answer, and a hold: while true,
                                                                a request waits (recorded, unanswered) until
                                                                config.json no longer holds it, and is then
                                                                answered by the configuration of that moment
    }
The default catalogue has plug-in files of both word sizes (a newer version than the 2.0.3 that the
installer's own configuration code records), a library zip whose top folder is the file's stem, and a presets
zip; TICKET-1234 gives all of them, TICKET-PLUGINS the two plug-ins, and the account all of them. A file name
that is not a plain file name (the installer must refuse it) belongs in a generated entry ("size"), never in a
"zip" one, whose file is made under that name in DIR/files.
A component's "url" is https://127.0.0.1:<main port>/files/<name>?size=<size> for generated files, or
https://127.0.0.1:<main port>/files/<name> for zips (made with the zipfile module into DIR/files from the
"zip" map of entry name -> size of generated content). "query" adds parameters to that URL (for example
"fault=reset"), "url" replaces it ("{base}" stands for https://127.0.0.1:<main port>), and "file_size"
overrides the size that is announced.

Records
-------
Every request is recorded, once its body has been read and before it is answered, as a folder
DIR/requests/NNNNNN (numbered from 000001 in arrival order) holding the files:
    method, path (with the query), head (the header lines exactly as received, CRLFs included, without the
    request line and without the blank line), body (exactly as received), and basic_user / basic_password
    when the request carried Basic authorisation. A file "complete" is written last.
"""

import argparse
import base64
import binascii
import http.server
import json
import os
import random
import socket
import ssl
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
}

STALL_SECONDS = 600
# How often a held link request looks at config.json again.
HOLD_POLL_SECONDS = 0.01


# ----------------------------------------------------------------------------------------------------------
# Certificates


def _openssl(*args, cwd):
    subprocess.run(["openssl", *args], cwd=cwd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


def _make_ca(folder, name, common_name):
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
    _openssl("x509", "-req", "-in", name + ".csr", "-CA", ca + ".pem", "-CAkey", ca + ".key",
             "-set_serial", str(random.getrandbits(63)), "-days", "825", "-out", name + ".pem",
             "-extfile", name + ".ext", cwd=folder)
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


def generated_content(name, size):
    seed = sum(name.encode("utf-8")) % 256
    pattern = bytes((j + seed) % 256 for j in range(251))
    repeats = size // len(pattern) + 1
    return (pattern * repeats)[:size]


class Configuration:
    """config.json, read again when it changes, with the zip files it names made in DIR/files."""

    def __init__(self, folder):
        self.folder = folder
        self.path = os.path.join(folder, "config.json")
        self.lock = threading.Lock()
        self.stamp = None
        self.values = None

    def current(self):
        with self.lock:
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
                self._make_zips(values)
                self.values = values
                self.stamp = stamp
            return self.values

    def _make_zips(self, values):
        files = os.path.join(self.folder, "files")
        os.makedirs(files, exist_ok=True)
        for component in values.get("components", []):
            entries = component.get("zip")
            if entries is None:
                continue
            target = os.path.join(files, component["file_name"])
            temporary = target + ".partial"
            with zipfile.ZipFile(temporary, "w", zipfile.ZIP_DEFLATED) as archive:
                for entry, size in entries.items():
                    archive.writestr(entry, generated_content(entry, int(size)))
            os.replace(temporary, target)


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
        self.count = 0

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
        self.server.app.recorder.record(self.command, self.path, self.raw_head, body, credentials)

        parts = urllib.parse.urlsplit(self.path)
        query = dict(urllib.parse.parse_qsl(parts.query, keep_blank_values=True))
        path = urllib.parse.unquote(parts.path)
        config = self.server.app.config.current()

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
        base = "https://127.0.0.1:%d" % self.server.app.main_port
        name = component["file_name"]
        quoted = urllib.parse.quote(name)
        if "zip" in component:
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
        return record

    def component_file(self, name, query):
        if "size" in query:
            return self.respond(200, generated_content(name, int(query["size"])), query)
        folder = os.path.realpath(os.path.join(self.server.app.folder, "files"))
        target = os.path.realpath(os.path.join(folder, name))
        if not target.startswith(folder + os.sep) or not os.path.isfile(target):
            return self.respond(404, b"not found", query, content_type="text/plain")
        with open(target, "rb") as f:
            return self.respond(200, f.read(), query)

    # --- answers with faults

    def respond(self, status, payload, query, content_type="application/octet-stream"):
        fault = query.get("fault", "")
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        if "location" in query:
            self.send_header("Location", "https://127.0.0.1:%d%s" % (self.server.server_address[1], query["location"]))
        if fault == "chunked":
            self.send_header("Transfer-Encoding", "chunked")
        elif fault == "nolength":
            self.send_header("Connection", "close")
            self.close_connection = True
        elif status not in (204, 304):
            self.send_header("Content-Length", str(len(payload)))
        if fault in ("truncate", "reset", "stall", "trickle", "nolength"):
            self.close_connection = True
        self.end_headers()
        if status in (204, 304) or self.command == "HEAD":
            self.wfile.flush()
            return

        if fault == "chunked":
            for start in range(0, len(payload), 10000):
                piece = payload[start:start + 10000]
                self.wfile.write(b"%x\r\n%s\r\n" % (len(piece), piece))
            self.wfile.write(b"0\r\n\r\n")
        elif fault in ("truncate", "reset", "stall"):
            self.wfile.write(payload[: len(payload) // 2])
            self.wfile.flush()
            if fault == "reset":
                self.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
                self.connection.close()
                return
            elif fault == "stall":
                self.server.app.stopping.wait(STALL_SECONDS)
        elif fault == "trickle":
            step = int(query.get("trickle_bytes", 1024))
            pause = int(query.get("trickle_ms", 50)) / 1000.0
            for start in range(0, len(payload), step):
                self.wfile.write(payload[start:start + step])
                self.wfile.flush()
                time.sleep(pause)
        else:
            self.wfile.write(payload)
        self.wfile.flush()


class TlsServer(http.server.ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True
    # A backlog for 64 parallel downloads and more.
    request_queue_size = 256

    def __init__(self, app, port, context):
        self.app = app
        self.context = context
        super().__init__(("127.0.0.1", port), Handler)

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
    def __init__(self, folder):
        self.folder = folder
        self.config = Configuration(folder)
        self.recorder = Recorder(folder)
        self.stopping = threading.Event()
        self.log_lock = threading.Lock()
        self.log_file = open(os.path.join(folder, "server.log"), "a", buffering=1)
        self.main_port = 0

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
    parser.add_argument("--certs-only", action="store_true", help="make the certificates and exit")
    arguments = parser.parse_args()

    folder = os.path.abspath(arguments.folder)
    certs = make_certificates(os.path.join(folder, "certs"))
    if arguments.certs_only:
        return 0

    app = App(folder)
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
