#!/usr/bin/env python3
"""The real sabrel_installer program ended in the middle of an installation (kill -9, or SIGTERM as a logout sends
it) while it downloads, unpacks or moves the library into place, then run again from Welcome to Finish: the second
run continues what the first one left (a part-way download with a ranged request, the local server's records show
it), completes the installation byte-exact, records the library once and leaves nothing of the installer's in
Downloads. A file the user put into the killed run's folder stays, and so does that folder, for it.

    killed_run_test.py --program PATH --port N --ca-file PEM --work DIR

The program must have been built for the local server as for end_to_end_test.py. DIR is emptied and holds, for each
case, the server's folder, the sandbox home and the screenshots of both drives. Needs an X display.
"""

import argparse
import json
import os
import shutil
import signal
import sys
import unittest
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from installer_road import (PRESET_ENTRIES, LinuxHome, Server, downloads_of, files_below,  # noqa: E402
                            generated_content, install_and_end, read, recorded_requests, run_driver)

TICKET = "KILL-TICKET-0001"
PLUGINS = [("sabrel64.so", 300000, "vst2"), ("sabrel32.so", 200000, "vst2 32-bit")]
LIBRARY = "Strings Library.zip"
# The library's place in the catalogue, which names its folder in the run's download folder.
LIBRARY_INDEX = 2
RUN_FOLDER = "Sabrel Installer downloads"
USER_FILE = ("notes.txt", b"the user's own notes\n")

arguments = None


def catalogue(library, faults):
    """The server's configuration: both plug-ins, the library of incompressible samples `library` describes (as
    "zip_generated"), and the presets."""
    components = [{"file_name": name, "type": kind, "version": "2.0.4", "size": size} for name, size, kind in PLUGINS]
    components.append({"file_name": LIBRARY, "type": "library", "version": "1.0.0", "incompressible": True,
                       "zip_generated": library})
    components.append({"file_name": "Factory Presets.zip", "type": "presets", "version": "1.0.0", "zip": PRESET_ENTRIES})
    return {"tickets": {TICKET: None}, "components": components, "faults": faults}


def write_config(server, config):
    """Replaces the server's configuration as its documentation asks: written beside it, then renamed over it."""
    partial = server.config + ".partial"
    with open(partial, "w") as f:
        json.dump(config, f)
    os.replace(partial, server.config)


class Sandbox(LinuxHome):
    def __init__(self, home):
        super().__init__(home)
        self.name_downloads("Downloads")
        self.run_folder = os.path.join(self.downloads, RUN_FOLDER)
        self.library_folder = os.path.join(self.run_folder, str(LIBRARY_INDEX))
        with open(os.path.join(self.downloads, USER_FILE[0]), "wb") as f:
            f.write(USER_FILE[1])


def sizes_below(folder):
    return {name: os.path.getsize(path) for name, path in files_below(folder).items()}


class KilledRun:
    """One case: a first drive to page 4 that is ended by `SIGNAL` once `ready_to_end` holds, then a second drive from
    Welcome to Finish against the same server, without the first run's slow fault. A class sets its name, the
    library's make-up, the fault that slows the first run and when to end it."""

    NAME = None
    SIGNAL = signal.SIGKILL
    LIBRARY = {"files": 20, "total_size": 3 << 20, "folders": ["Violins", "Cellos"]}
    FAULTS = {}
    # Whether the user drops a file into the ended run's folder before the second run.
    USER_FILE_IN_RUN_FOLDER = False

    @classmethod
    def ready_to_end(cls):
        raise NotImplementedError

    @classmethod
    def setUpClass(cls):
        cls.work = os.path.join(arguments.work, cls.NAME)
        os.makedirs(cls.work)
        cls.sandbox = Sandbox(os.path.join(cls.work, "home"))
        cls.server_folder = os.path.join(cls.work, "server")
        cls.server = Server(cls.server_folder, arguments.port, arguments.ca_file, catalogue(cls.LIBRARY, cls.FAULTS))
        try:
            cls.ended, cls.pid, cls.first_problem = cls.end_the_first_run()
            cls.requests_of_the_first_run = len(recorded_requests(cls.server_folder))
            cls.left = sizes_below(cls.sandbox.run_folder)
            cls.libraries_left = sizes_below(os.path.join(cls.sandbox.libraries, "Strings Library"))
            cls.recorded_after_the_end = cls.sandbox.recorded_libraries()
            journal = os.path.join(cls.sandbox.run_folder, "journal.json")
            cls.journal = None
            if os.path.exists(journal):
                with open(journal, "rb") as f:
                    cls.journal = json.loads(f.read().decode("utf-8"))
            if cls.USER_FILE_IN_RUN_FOLDER:
                with open(os.path.join(cls.sandbox.run_folder, USER_FILE[0]), "wb") as f:
                    f.write(USER_FILE[1])
            write_config(cls.server, catalogue(cls.LIBRARY, {}))
            cls.second = run_driver(cls.NAME + ", second run", [
                "--program", arguments.program, "--ticket", TICKET, "--home", cls.sandbox.home, "--screenshots",
                os.path.join(cls.work, "screenshots-2"), "--timeout", "120"])
            cls.requests = recorded_requests(cls.server_folder)
        finally:
            cls.server.stop()

    @classmethod
    def end_the_first_run(cls):
        """Drives the program to page 4 and ends it with SIGNAL once ready_to_end holds. Whether it was ended so, its
        process id, and what the drive met."""
        def end(app):
            app.process.send_signal(cls.SIGNAL)
            cls.seen_at_the_end = sizes_below(cls.sandbox.run_folder)

        ended, pid, problem = install_and_end(
            ["--program", arguments.program, "--ticket", TICKET, "--home", cls.sandbox.home, "--screenshots",
             os.path.join(cls.work, "screenshots-1"), "--timeout", "120"], cls.ready_to_end, end)
        print("%s: first drive ended by signal %d: %s (%s)" % (cls.NAME, cls.SIGNAL, ended, problem), flush=True)
        return ended, pid, problem

    # --- what the first run left

    def test_the_first_run_was_ended_at_its_step(self):
        self.assertTrue(self.ended, self.first_problem)

    def test_its_folder_stays_with_a_journal_naming_the_ended_process(self):
        self.assertIsNotNone(self.journal, "no journal in %s: %s" % (self.sandbox.run_folder, self.left))
        self.assertEqual(self.journal["owner"]["process_id"], self.pid)
        self.assertIn("%d/%s" % (LIBRARY_INDEX, LIBRARY), [d["destination"] for d in self.journal["downloads"]])

    # --- the second run

    def test_the_second_run_reaches_finish(self):
        self.assertEqual(self.second.returncode, 0, self.second.stderr)

    def test_everything_is_installed_byte_exact(self):
        for folder, (name, size, _) in zip((self.sandbox.vst64, self.sandbox.vst32), PLUGINS):
            with self.subTest(name=name):
                self.assertEqual(read(os.path.join(folder, name)), generated_content(name, size))
        with zipfile.ZipFile(os.path.join(self.server_folder, "files", LIBRARY)) as archive:
            entries = [entry for entry in archive.infolist() if not entry.is_dir()]
            self.assertEqual(set(files_below(os.path.join(self.sandbox.libraries, "Strings Library"))),
                             {os.path.relpath(entry.filename, "Strings Library") for entry in entries})
            for entry in entries:
                with self.subTest(entry=entry.filename):
                    self.assertEqual(read(os.path.join(self.sandbox.libraries, entry.filename)), archive.read(entry))
        for entry, size in PRESET_ENTRIES.items():
            with self.subTest(entry=entry):
                preset = os.path.join(self.sandbox.default_presets, entry)
                self.assertEqual(read(preset), generated_content(entry, size))

    def test_the_library_is_recorded_once(self):
        self.assertEqual(self.sandbox.recorded_libraries(),
                         [{"name": "Strings", "path": os.path.join(self.sandbox.libraries, "Strings Library")}])

    def test_downloads_holds_nothing_of_the_installers(self):
        stays = {USER_FILE[0]: USER_FILE[1]}
        if self.USER_FILE_IN_RUN_FOLDER:
            stays[RUN_FOLDER + "/" + USER_FILE[0]] = USER_FILE[1]
        left = files_below(self.sandbox.downloads)
        self.assertEqual(set(left), set(stays))
        for name, content in stays.items():
            self.assertEqual(read(left[name]), content)
        if self.USER_FILE_IN_RUN_FOLDER:
            # Everything of the installer's went from the folder, which stays for the user's file alone.
            self.assertEqual(os.listdir(self.sandbox.run_folder), [USER_FILE[0]])
        else:
            self.assertEqual(os.listdir(self.sandbox.downloads), [USER_FILE[0]])

    def second_run_downloads(self, file_name):
        return downloads_of(self.requests[self.requests_of_the_first_run:], file_name)


class EndedWhileDownloading(KilledRun):
    """The library trickles in; the run is ended once a part of it is in its ".download" file."""

    FAULTS = {LIBRARY: {"fault": "trickle", "trickle_bytes": 16384, "trickle_ms": 40, "count": 1}}

    @classmethod
    def ready_to_end(cls):
        part = os.path.join(cls.sandbox.library_folder, LIBRARY + ".download")
        return os.path.exists(part) and os.path.getsize(part) >= 256 << 10

    def test_the_part_is_continued_with_a_ranged_request(self):
        kept = self.left.get("%d/%s.download" % (LIBRARY_INDEX, LIBRARY))
        self.assertIsNotNone(kept, self.left)
        size = os.path.getsize(os.path.join(self.server_folder, "files", LIBRARY))
        downloads = self.second_run_downloads(LIBRARY)
        self.assertEqual(len(downloads), 1, downloads)
        self.assertEqual(downloads[0]["headers"].get("range"), "bytes=%d-" % kept)
        self.assertEqual(downloads[0]["answer"], {"status": 206, "start": kept, "sent": size - kept})

    def test_a_plugin_that_had_arrived_whole_is_not_fetched_again(self):
        finished = [d["file_name"] for d in self.journal["downloads"] if d["state"] == "finished"]
        for name, _, _ in PLUGINS:
            with self.subTest(name=name):
                self.assertEqual(len(self.second_run_downloads(name)), 0 if name in finished else 1)


class KilledWhileDownloading(EndedWhileDownloading, unittest.TestCase):
    """kill -9 while the library downloads; the user then puts a file of theirs into the run's folder, which stays."""

    NAME = "kill-while-downloading"
    USER_FILE_IN_RUN_FOLDER = True


class TerminatedWhileDownloading(EndedWhileDownloading, unittest.TestCase):
    """SIGTERM, as a logout sends it, while the library downloads: whether the program stops its run first or the
    signal ends it at once, the next run continues the part."""

    NAME = "terminate-while-downloading"
    SIGNAL = signal.SIGTERM


def any_file_in_a_folder_of(folder):
    """Whether a folder inside `folder` holds a file, as the library's samples lie in its folders."""
    try:
        for entry in os.scandir(folder):
            if entry.is_dir(follow_symlinks=False) and any(inner.is_file() for inner in os.scandir(entry.path)):
                return True
    except OSError:
        pass
    return False


# Many small samples: unpacking and moving them take long enough to be caught in the middle.
MANY_SAMPLES = {"files": 6000, "total_size": 24 << 20, "folders": ["Violins", "Cellos", "Basses"]}


class KilledWhileUnpacking(KilledRun, unittest.TestCase):
    """kill -9 while the library unpacks beside its download: the next run installs the archive it finds whole,
    without fetching it again."""

    NAME = "kill-while-unpacking"
    LIBRARY = MANY_SAMPLES

    @classmethod
    def ready_to_end(cls):
        # The archive unpacks beside itself into "Strings Library", and its entries lie in its own top folder.
        unpacked = os.path.join(cls.sandbox.library_folder, "Strings Library", "Strings Library")
        return os.path.exists(os.path.join(cls.sandbox.library_folder, LIBRARY)) and any_file_in_a_folder_of(unpacked)

    def test_it_was_ended_with_the_library_part_unpacked(self):
        unpacked = [name for name in self.left if name.startswith("%d/Strings Library/" % LIBRARY_INDEX)]
        self.assertGreater(len(unpacked), 0, (sorted(self.left)[:20], sorted(self.seen_at_the_end)[:20]))
        self.assertLess(len(unpacked), MANY_SAMPLES["files"])

    def test_the_archive_is_not_fetched_again(self):
        self.assertEqual(self.second_run_downloads(LIBRARY), [])


class KilledWhileMoving(KilledRun, unittest.TestCase):
    """kill -9 while the unpacked library is merged into the library folder: half of it is there and it is not
    recorded. The next run fetches it again (its archive went once unpacked), merges it over what is there and
    records it once."""

    NAME = "kill-while-moving"
    LIBRARY = MANY_SAMPLES

    @classmethod
    def ready_to_end(cls):
        return any_file_in_a_folder_of(os.path.join(cls.sandbox.libraries, "Strings Library"))

    def test_it_was_ended_with_the_library_half_moved_and_unrecorded(self):
        self.assertGreater(len(self.libraries_left), 0)
        self.assertLess(len(self.libraries_left), MANY_SAMPLES["files"])
        self.assertEqual(self.recorded_after_the_end, [])

    def test_the_library_is_fetched_again_whole(self):
        downloads = self.second_run_downloads(LIBRARY)
        self.assertEqual(len(downloads), 1, downloads)
        self.assertNotIn("range", downloads[0]["headers"])


def main():
    global arguments
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--program", required=True)
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--ca-file", required=True)
    parser.add_argument("--work", required=True)
    arguments = parser.parse_args()
    arguments.program = os.path.abspath(arguments.program)
    arguments.work = os.path.abspath(arguments.work)
    shutil.rmtree(arguments.work, ignore_errors=True)
    if not os.environ.get("DISPLAY"):
        print("killed_run_test: no X display (DISPLAY is not set); run it under xvfb-run", file=sys.stderr)
        return 1
    result = unittest.main(argv=[sys.argv[0], "-v"] + arguments_left, exit=False).result
    return 0 if result.wasSuccessful() else 1


arguments_left = []

if __name__ == "__main__":
    # Test names after "--" pick the cases to run.
    if "--" in sys.argv:
        at = sys.argv.index("--")
        arguments_left = sys.argv[at + 1:]
        sys.argv = sys.argv[:at]
    sys.exit(main())
