"""What the end-to-end tests of the real program share, on Linux and under wine: the server's catalogue for a
download ticket, the local server started on the port the program was built for, the content the server generates,
and the checks of the screenshots of the road from Welcome to Finish."""

import hashlib
import json
import os
import shutil
import subprocess
import sys
import threading

SOURCE = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
SERVER = os.path.join(SOURCE, "tools", "hv_test_server.py")
DRIVER = os.path.join(SOURCE, "tools", "drive_installer.py")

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
