"""What the end-to-end tests of the real program share, on Linux and under wine: the server's catalogue for a
download ticket, the local server started on the port the program was built for and its records of the requests, the
content the server generates, drives of the program (whole, or ended part-way) and the checks of the screenshots of
the road from Welcome to Finish."""

import hashlib
import json
import os
import shutil
import subprocess
import sys
import threading
import time

SOURCE = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
SERVER = os.path.join(SOURCE, "tools", "hv_test_server.py")
DRIVER = os.path.join(SOURCE, "tools", "drive_installer.py")
sys.path.insert(0, os.path.dirname(DRIVER))
import drive_installer  # noqa: E402

PAGES = ["0-welcome", "1-access-your-files", "2-getting-things-ready", "3-ready-to-download-and-install",
         "4-downloading-and-installing", "5-completed"]

LIBRARY_ENTRIES = {
    "Strings Library/Violins/Violin Sustain C4.wav": 120000,
    "Strings Library/Violins/Violin Pizzicato C4.wav": 30000,
    "Strings Library/Cellos/Cello Sustain C2.wav": 90000,
}
PRESET_ENTRIES = {
    "Factory Presets/Warm Pad.preset": 2000,
    "Factory Presets/Bright Lead.preset": 3000,
}


def catalogue(ticket, plugin_64, plugin_32):
    """The server's configuration: `ticket` gives both plug-ins ((file name, size) each), the library and the
    presets."""
    return {
        "tickets": {ticket: None},
        "components": [
            {"file_name": plugin_64[0], "type": "vst2", "version": "2.0.4", "size": plugin_64[1]},
            {"file_name": plugin_32[0], "type": "vst2 32-bit", "version": "2.0.4", "size": plugin_32[1]},
            {"file_name": "Strings Library.zip", "type": "library", "version": "1.0.0", "zip": LIBRARY_ENTRIES},
            {"file_name": "Factory Presets.zip", "type": "presets", "version": "1.0.0", "zip": PRESET_ENTRIES},
        ],
        # The sign-in answer and the presets wait, so that "Getting things ready" and "Downloading and
        # installing" stay long enough for their screenshots.
        "link": {"delay_ms": 1500},
        "faults": {"Factory Presets.zip": {"delay_ms": 1500}},
    }


def generated_content(name, size):
    """The server's generated content as its documentation states it: byte i is (i mod 251 + seed) mod 256,
    where seed is the sum of the UTF-8 bytes of the name mod 256."""
    seed = sum(name.encode("utf-8")) % 256
    pattern = bytes((i + seed) % 256 for i in range(251))
    return (pattern * (size // 251 + 1))[:size]


def read(path):
    with open(path, "rb") as f:
        return f.read()


def files_below(folder):
    """Every file below `folder` by its path relative to `folder` with "/" between the parts, to its full path."""
    found = {}
    for root, _, names in os.walk(folder):
        for name in names:
            path = os.path.join(root, name)
            found[os.path.relpath(path, folder).replace(os.sep, "/")] = path
    return found


class LinuxHome:
    """A sandbox home on Linux and the folders the installer uses in it, as drive_installer.py --home sets it up."""

    def __init__(self, home):
        self.home = home
        self.data = os.path.join(home, ".local", "share")
        self.config = os.path.join(home, ".config")
        self.vst64 = os.path.join(home, ".vst")
        self.vst32 = os.path.join(home, ".vst32")
        self.libraries = os.path.join(self.data, "Halvorn", "Sabrel", "Libraries")
        self.default_presets = os.path.join(self.data, "Halvorn", "Sabrel", "Presets")
        self.config_file = os.path.join(self.config, "Halvorn", "Sabrel", "Settings", "sabrel.json")
        self.logs = os.path.join(self.data, "Halvorn", "Logs")

    def name_downloads(self, name):
        """Makes `name` in the home the Downloads folder, through user-dirs.dirs as a desktop session records it."""
        self.downloads = os.path.join(self.home, name)
        os.makedirs(self.config, exist_ok=True)
        with open(os.path.join(self.config, "user-dirs.dirs"), "w") as f:
            f.write('XDG_DOWNLOAD_DIR="$HOME/%s"\n' % name)
        os.makedirs(self.downloads)

    def recorded_libraries(self):
        """The libraries the configuration lists, none while there is no configuration."""
        if not os.path.exists(self.config_file):
            return []
        with open(self.config_file, "rb") as f:
            return json.loads(f.read().decode("utf-8")).get("libraries", [])


class Server:
    """tools/hv_test_server.py on the fixed port the program was built for, with a copy of the build's
    certificate folder (the one holding `ca_file`) and `config` as its configuration; `host` is the name it
    listens on and puts in its addresses (wine needs "localhost")."""

    def __init__(self, folder, port, ca_file, config, host=None):
        self.folder = folder
        self.config = os.path.join(folder, "config.json")
        os.makedirs(folder, exist_ok=True)
        shutil.copytree(os.path.dirname(ca_file), os.path.join(folder, "certs"))
        with open(self.config, "w") as f:
            json.dump(config, f)
        command = [sys.executable, SERVER, "--folder", folder, "--port", str(port)]
        if host:
            command += ["--host", host]
        self.process = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        line = self._first_line(60)
        if not line:
            self.stop()
            raise RuntimeError("the test server did not start on port %d (is another end-to-end test or the demo "
                               "using it?): %s" % (port, self.process.stderr.read().strip()[-2000:]))
        if json.loads(line)["port"] != port:
            self.stop()
            raise RuntimeError("the test server listens on another port: %s" % line)

    def _first_line(self, timeout):
        lines = []
        reader = threading.Thread(target=lambda: lines.append(self.process.stdout.readline()), daemon=True)
        reader.start()
        reader.join(timeout)
        return lines[0].strip() if lines else ""

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        for stream in (self.process.stdout, self.process.stderr):
            stream.close()


def recorded_requests(server_folder):
    """The server's records, in arrival order: each request's path, its headers (names in lower case) and its answer
    (None while it has none)."""
    records = []
    folder = os.path.join(server_folder, "requests")
    for name in sorted(os.listdir(folder)) if os.path.isdir(folder) else []:
        record = os.path.join(folder, name)
        with open(os.path.join(record, "path")) as f:
            path = f.read()
        with open(os.path.join(record, "head"), "rb") as f:
            lines = f.read().decode("latin-1").split("\r\n")
        headers = {}
        for line in lines:
            key, colon, value = line.partition(":")
            if colon:
                headers[key.strip().lower()] = value.strip()
        answer = None
        if os.path.exists(os.path.join(record, "answer")):
            with open(os.path.join(record, "answer")) as f:
                answer = json.load(f)
        records.append({"path": path, "headers": headers, "answer": answer})
    return records


def downloads_of(records, file_name):
    """The requests that download `file_name`: the whole file, or the rest of it from a byte ("bytes=N-"); not the
    looks at an archive's end that the sign-in takes."""
    quoted = "/files/" + file_name.replace(" ", "%20")
    found = []
    for record in records:
        if not record["path"].split("?")[0] == quoted:
            continue
        asked = record["headers"].get("range", "")
        if not asked or asked.endswith("-"):
            found.append(record)
    return found


def run_driver(label, options, timeout=900):
    """Runs tools/drive_installer.py with `options` to its end, prints what it said under `label` with the time it
    took, and returns the finished process."""
    started = time.monotonic()
    result = subprocess.run([sys.executable, DRIVER] + list(options), capture_output=True, text=True, timeout=timeout)
    print("\n%s: drive (%.1f s):\n%s%s" % (label, time.monotonic() - started, result.stdout, result.stderr),
          flush=True)
    return result


def install_and_end(driver_options, ready_to_end, end):
    """Drives the program as tools/drive_installer.py does with `driver_options` to page 3, presses Install and calls
    `end(app)` once `ready_to_end()` holds, watching from the start, so that a step that comes early is not missed.
    Page 4 gets no screenshot: a window that goes while its picture is taken holds up ImageMagick's import. Returns
    whether the program was ended so and went within 60 s, its process id, and what the drive met."""
    options = drive_installer.parse_arguments(list(driver_options) + ["--stop-at", "3"])
    os.makedirs(options.screenshots, exist_ok=True)
    app = drive_installer.Installer(os.path.abspath(options.program), drive_installer.program_environment(options),
                                    os.path.join(options.screenshots, "installer-stderr.txt"), options)
    ended = threading.Event()

    def watch():
        deadline = time.monotonic() + 300
        # Until the step comes, or the run has ended without it (its finished page).
        while time.monotonic() < deadline and app.process.poll() is None and \
                app.latest_page() != drive_installer.COMPLETED:
            if ready_to_end():
                end(app)
                ended.set()
                return
            time.sleep(0.002)

    watcher = threading.Thread(target=watch, daemon=True)
    watcher.start()
    problem = None
    try:
        drive_installer.Road(app, options).run()
        app.press_forward()
        app.wait_page(drive_installer.INSTALLING)
    except drive_installer.DriveError as error:
        problem = str(error)
    watcher.join(310)
    went = False
    try:
        if ended.is_set():
            app.process.wait(60)
            went = True
    except subprocess.TimeoutExpired:
        problem = "the program did not end within 60 s of being ended"
    finally:
        app.end()
        app.process.stderr.close()
    return went, app.process.pid, problem


class ScreenshotChecks:
    """For a test class whose `screenshots` folder holds a drive's screenshots."""

    def test_every_page_has_its_own_screenshot(self):
        digests = set()
        for page in PAGES:
            with self.subTest(page=page):
                data = read(os.path.join(self.screenshots, page + ".png"))
                self.assertEqual(data[:8], b"\x89PNG\r\n\x1a\n")
                digests.add(hashlib.sha256(data).hexdigest())
        # A page captured twice in place of another would show up as two equal pictures.
        self.assertEqual(len(digests), len(PAGES))
