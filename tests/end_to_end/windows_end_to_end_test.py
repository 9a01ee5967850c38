#!/usr/bin/env python3
"""The Windows program under wine, driven through its pages by tools/drive_installer.py, against the local server
running outside wine: pressing Cancel on the Welcome page ends it with exit code 0, and a ticket's components are
downloaded and installed from Welcome to Finish with a screenshot of every page, at 100% and at 200% scaling. A
second program started while one runs is refused, but not once the first was killed; the end of the session
(`wineboot --end-session`) ends a running program by itself with exit code 0, and during a download it keeps the
run's folder for the next run, which continues it.

    windows_end_to_end_test.py --program sabrel_installer.exe --work DIR [--port N --ca-file PEM]

Without --port only the Cancel drive and the one-at-a-time programs run. With it, the program must have been built for the server: its endpoint
https://localhost:<N>/default/hv_download_link_server (wine matches certificate names against DNS names only) and
its extra CA the Windows name (Z:...) of <PEM>, which lies in the certificate folder that
`tools/hv_test_server.py --certs-only` made. Every drive runs in a wine prefix of its own inside DIR, which is
emptied first, so the installer's folders are a fresh system's. Needs an X display.
"""

import argparse
import json
import os
import shutil
import signal
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from installer_road import (LIBRARY_ENTRIES, PRESET_ENTRIES, ScreenshotChecks, Server, catalogue,  # noqa: E402
                            downloads_of, drive_installer, files_below, generated_content, install_and_end, read,
                            recorded_requests, run_driver)

TICKET = "WINE-TICKET-0001"
PLUGIN_64 = ("sabrel64.dll", 300000)
PLUGIN_32 = ("sabrel32.dll", 200000)

arguments = None


def home_of(work):
    """The Unix home the drives in `work` run with. Wine links the prefix's Downloads and Documents to the home's
    when it makes the prefix, so a home of the drive's own keeps the user's folders out of it."""
    return os.path.join(work, "home")


def drive(work, *options):
    """Runs the driver on the program in the wine prefix inside `work` (made when missing), with a home of its
    own there; returns the finished process. "--screenshots-folder-suffix S" puts the screenshots in
    "screenshots<S>"."""
    options = list(options)
    suffix = ""
    if "--screenshots-folder-suffix" in options:
        at = options.index("--screenshots-folder-suffix")
        suffix = options[at + 1]
        del options[at:at + 2]
    return run_driver(os.path.basename(work), [
        "--program", arguments.program, "--wine-prefix", os.path.join(work, "prefix"), "--home", home_of(work),
        "--screenshots", os.path.join(work, "screenshots" + suffix), "--timeout", "120", *options])


def install_with_ticket(work, *options):
    """Drives the program from Welcome to Finish with the ticket against a local server offering both plug-ins,
    or skips the test where the program was not built for a local server."""
    if arguments.port is None:
        raise unittest.SkipTest("the program was not built for the local server (no --port)")
    server = Server(os.path.join(work, "server"), arguments.port, arguments.ca_file,
                    catalogue(TICKET, PLUGIN_64, PLUGIN_32), host="localhost")
    try:
        return drive(work, "--ticket", TICKET, *options)
    finally:
        server.stop()


class CancelOnWelcome(unittest.TestCase):
    """The program starts, shows its first page in the titled window, and Cancel ends it with exit code 0."""

    @classmethod
    def setUpClass(cls):
        cls.work = os.path.join(arguments.work, "cancel")
        cls.drive = drive(cls.work, "--cancel-at", "0")

    def test_cancel_ends_the_program_with_exit_code_0(self):
        self.assertEqual(self.drive.returncode, 0, self.drive.stderr)
        self.assertIn("Cancel: the installer ended with exit code 0", self.drive.stdout)

    def test_the_welcome_page_has_its_screenshot(self):
        self.assertIn("0-welcome.png", os.listdir(os.path.join(self.work, "screenshots")))


class InstallWithTicket(ScreenshotChecks, unittest.TestCase):
    """Welcome to Finish with a ticket: every component lands in the new system's folders with the server's
    bytes, and every page has its screenshot."""

    @classmethod
    def setUpClass(cls):
        cls.work = os.path.join(arguments.work, "install")
        cls.drive = install_with_ticket(cls.work)
        cls.installed = files_below(os.path.join(cls.work, "prefix", "drive_c"))
        cls.screenshots = os.path.join(cls.work, "screenshots")

    def find(self, relative):
        """The one installed file whose path ends in `relative`."""
        found = [path for name, path in self.installed.items() if name.endswith("/" + relative)]
        self.assertEqual(len(found), 1, "%s among the prefix's files: %s" % (relative, found))
        return found[0]

    def test_the_drive_reaches_finish_and_the_program_ends(self):
        self.assertEqual(self.drive.returncode, 0, self.drive.stderr)
        self.assertIn("Finish: the installer ended with exit code 0", self.drive.stdout)

    def test_plugins_and_unpacked_entries_hold_the_servers_bytes(self):
        expected = {name: size for name, size in (PLUGIN_64, PLUGIN_32)}
        expected.update(LIBRARY_ENTRIES)
        expected.update(PRESET_ENTRIES)
        for relative, size in expected.items():
            with self.subTest(relative):
                self.assertEqual(read(self.find(relative)), generated_content(relative, size))

    def test_the_configuration_lists_the_library(self):
        self.assertIn(b"Strings Library", read(self.find("sabrel.json")))


class InstallWithTicketAtTwiceTheScaling(ScreenshotChecks, unittest.TestCase):
    """The same road with Windows drawing at 200% (192 dots per inch): the window grows with its texts, so the
    driver's places, scaled alike, still find every button and field, and every page has its screenshot."""

    @classmethod
    def setUpClass(cls):
        cls.work = os.path.join(arguments.work, "install-200-percent")
        cls.drive = install_with_ticket(cls.work, "--dpi", "192")
        cls.screenshots = os.path.join(cls.work, "screenshots")

    def test_the_drive_reaches_finish_and_the_program_ends(self):
        self.assertEqual(self.drive.returncode, 0, self.drive.stderr)
        self.assertIn("Finish: the installer ended with exit code 0", self.drive.stdout)

    def test_the_window_is_twice_as_large_as_at_100_percent(self):
        # InstallWithTicket ran first (unittest takes the classes in the order of their names).
        at_100 = os.path.join(arguments.work, "install", "screenshots", "0-welcome.png")
        if not os.path.exists(at_100):
            self.skipTest("no screenshot at 100% to compare with")
        width, height = png_size(os.path.join(self.screenshots, "0-welcome.png"))
        width_at_100, height_at_100 = png_size(at_100)
        # The logo beside the pages and a few margins keep their pixels; everything else doubles.
        self.assertGreater(width, 1.7 * width_at_100)
        self.assertGreater(height, 1.7 * height_at_100)


class OneInstallerAtATime(unittest.TestCase):
    """A second program started in the same prefix (the same account) while the first runs is refused: its log says
    so and that it brought the first one's window to the front, which it found by its title, its message box is
    closed with Return, and it ends with exit code 1618 (ERROR_INSTALL_ALREADY_RUNNING). After the first was killed
    (SIGKILL to the wine process: the system closes its handles, the lock's among them) a new one starts, and the end
    of the session ends that one by itself with exit code 0."""

    WELCOME = "Page shown: 0 (Welcome)"
    REFUSAL = "Another Sabrel Installer is running for this account: its window was brought to the front"

    @classmethod
    def setUpClass(cls):
        cls.work = os.path.join(arguments.work, "one-at-a-time")
        os.makedirs(cls.work)
        cls.environment = drive_installer.wine_environment(
            drive_installer.sandbox_environment(os.environ, home_of(cls.work)), os.path.join(cls.work, "prefix"))
        cls.screenshot = os.path.join(cls.work, "second-installer-refused.png")
        programs = []
        try:
            first = cls.start("first")
            programs.append(first)
            cls.first_started = cls.wait_for("first", cls.WELCOME)
            second = cls.start("second")
            programs.append(second)
            cls.second_refused = cls.wait_for("second", cls.REFUSAL)
            cls.message = cls.close_the_message()
            cls.second_code = cls.exit_code(second)

            first.send_signal(signal.SIGKILL)
            first.wait()
            after_kill = cls.start("after the kill")
            programs.append(after_kill)
            cls.after_kill_started = cls.wait_for("after the kill", cls.WELCOME)
            subprocess.run(["wineboot", "--end-session"], env=cls.environment, capture_output=True, timeout=120)
            cls.after_kill_code = cls.exit_code(after_kill)
        finally:
            for program in programs:
                if program.poll() is None:
                    program.kill()
                program.wait()
            for name in ("first", "second", "after the kill"):
                print("\n%s program's debugger output:\n%s" % (name, cls.output(name)), flush=True)

    @classmethod
    def start(cls, name):
        with open(os.path.join(cls.work, name + ".txt"), "w") as log:
            return subprocess.Popen(["wine", arguments.program], env=cls.environment, stdin=subprocess.DEVNULL,
                                    stdout=log, stderr=subprocess.STDOUT)

    @classmethod
    def output(cls, name):
        """The program's debugger output so far, which wine traces (each text twice: once as the exception a
        debugger would see, which is left out)."""
        path = os.path.join(cls.work, name + ".txt")
        if not os.path.exists(path):
            return ""
        with open(path, errors="replace") as f:
            return "".join(line for line in f if "OutputDebugString" in line and "dispatch_exception" not in line)

    @classmethod
    def wait_for(cls, name, text, timeout=120):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if text in cls.output(name):
                return True
            time.sleep(0.2)
        return False

    @classmethod
    def close_the_message(cls):
        """The refusing program's message box: its title, after a screenshot, closed with Return."""
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline:
            found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Sabrel Installer$"],
                                   capture_output=True, text=True).stdout.split()
            if found:
                time.sleep(0.5)
                subprocess.run(["import", "-window", found[0], cls.screenshot], capture_output=True)
                subprocess.run(["xdotool", "windowfocus", "--sync", found[0]], capture_output=True)
                subprocess.run(["xdotool", "key", "Return"], capture_output=True)
                return "Sabrel Installer"
            time.sleep(0.2)
        return None

    @staticmethod
    def exit_code(program):
        try:
            return program.wait(60)
        except subprocess.TimeoutExpired:
            return None

    def test_the_first_program_starts(self):
        self.assertTrue(self.first_started, self.output("first"))

    def test_a_second_one_is_refused_brings_the_first_forward_and_ends_with_1618(self):
        self.assertTrue(self.second_refused, self.output("second"))
        self.assertNotIn(self.WELCOME, self.output("second"))
        self.assertEqual(self.message, "Sabrel Installer")
        self.assertEqual(read(self.screenshot)[:8], b"\x89PNG\r\n\x1a\n")
        # Wine hands a Unix parent the exit code's low eight bits.
        self.assertEqual(self.second_code, 1618 % 256)

    def test_after_the_first_was_killed_a_new_one_is_not_refused(self):
        self.assertTrue(self.after_kill_started, self.output("after the kill"))
        self.assertNotIn("Another Sabrel Installer", self.output("after the kill"))

    def test_the_end_of_the_session_ends_a_program_by_itself_with_exit_code_0(self):
        self.assertEqual(self.after_kill_code, 0, self.output("after the kill"))
        self.assertIn("Asked to end by the end of the session", self.output("after the kill"))


class EndOfTheSessionWhileDownloading(unittest.TestCase):
    """The session ends (wineboot --end-session, as Windows ends it at a logout or shutdown) while the library
    downloads: the program ends and its run folder stays with its journal and the part. The next run, in the same
    prefix, continues the part with a ranged request, installs everything and leaves nothing of ours in Downloads."""

    @classmethod
    def setUpClass(cls):
        if arguments.port is None:
            raise unittest.SkipTest("the program was not built for the local server (no --port)")
        cls.work = os.path.join(arguments.work, "end-of-session")
        cls.prefix = os.path.join(cls.work, "prefix")
        cls.home = home_of(cls.work)
        os.makedirs(os.path.join(cls.home, "Downloads"))
        server_folder = os.path.join(cls.work, "server")
        config = catalogue(TICKET, PLUGIN_64, PLUGIN_32)
        # A library large enough to be caught part-way, trickling in on its first request only.
        library = next(c for c in config["components"] if c["file_name"] == "Strings Library.zip")
        library.pop("zip")
        library.update({"incompressible": True, "zip_generated": {"files": 20, "total_size": 3 << 20}})
        config["faults"] = {"Strings Library.zip": {"fault": "trickle", "trickle_bytes": 16384, "trickle_ms": 40,
                                                    "count": 1}}
        cls.server = Server(server_folder, arguments.port, arguments.ca_file, config, host="localhost")
        try:
            cls.ended, cls.problem = cls.end_the_session_while_downloading()
            cls.left = {os.path.relpath(path, cls.downloads()).replace(os.sep, "/"): os.path.getsize(path)
                        for path in files_below(cls.downloads()).values()}
            cls.first_requests = len(recorded_requests(server_folder))
            with open(cls.server.config, "w") as f:
                json.dump(dict(config, faults={}), f)
            cls.second = drive(cls.work, "--ticket", TICKET, "--screenshots-folder-suffix", "-2")
        finally:
            cls.server.stop()
        cls.server_folder = server_folder
        cls.installed = files_below(os.path.join(cls.prefix, "drive_c"))

    @classmethod
    def downloads(cls):
        """The prefix's Downloads folder, which wine links to the test's home."""
        return os.path.join(cls.home, "Downloads")

    @classmethod
    def end_the_session_while_downloading(cls):
        """Drives the program to page 4 and ends the session once part of the library has arrived; the program must
        then end by itself. Whether it did, and what the drive met."""
        part = os.path.join(cls.downloads(), "Sabrel Installer downloads", "2", "Strings Library.zip.download")

        def end(app):
            subprocess.run(["wineboot", "--end-session"], env=app.environment, capture_output=True, timeout=120)

        ended, _, problem = install_and_end(
            ["--program", arguments.program, "--wine-prefix", cls.prefix, "--home", cls.home, "--ticket", TICKET,
             "--screenshots", os.path.join(cls.work, "screenshots-1"), "--timeout", "120"],
            lambda: os.path.exists(part) and os.path.getsize(part) >= 256 << 10, end)
        return ended, problem

    def test_the_program_ends_with_the_session(self):
        self.assertTrue(self.ended, self.problem)

    def test_the_run_folder_stays_with_its_journal_and_the_part(self):
        self.assertIn("Sabrel Installer downloads/journal.json", self.left)
        self.assertGreater(self.left.get("Sabrel Installer downloads/2/Strings Library.zip.download", 0), 0, self.left)

    def test_the_next_run_continues_the_part_and_installs_everything(self):
        self.assertEqual(self.second.returncode, 0, self.second.stderr)
        kept = self.left.get("Sabrel Installer downloads/2/Strings Library.zip.download")
        downloads = downloads_of(recorded_requests(self.server_folder)[self.first_requests:], "Strings Library.zip")
        self.assertEqual([record["headers"].get("range") for record in downloads], ["bytes=%d-" % kept])
        self.assertEqual(downloads[0]["answer"]["status"], 206)
        for name, size in (PLUGIN_64, PLUGIN_32):
            found = [path for relative, path in self.installed.items() if relative.endswith("/" + name)]
            self.assertEqual([read(path) for path in found], [generated_content(name, size)])

    def test_downloads_holds_nothing_of_ours_afterwards(self):
        self.assertEqual(files_below(self.downloads()), {})
        self.assertEqual(os.listdir(self.downloads()), [])


def png_size(path):
    """A PNG's width and height, from its header."""
    data = read(path)
    return int.from_bytes(data[16:20], "big"), int.from_bytes(data[20:24], "big")


def main():
    global arguments
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--program", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--port", type=int)
    parser.add_argument("--ca-file")
    arguments = parser.parse_args()
    if arguments.port is not None and not arguments.ca_file:
        parser.error("--port needs --ca-file")
    arguments.program = os.path.abspath(arguments.program)
    arguments.work = os.path.abspath(arguments.work)
    shutil.rmtree(arguments.work, ignore_errors=True)
    if not os.environ.get("DISPLAY"):
        print("windows_end_to_end_test: no X display (DISPLAY is not set); run it under xvfb-run", file=sys.stderr)
        return 1
    result = unittest.main(argv=[sys.argv[0], "-v"] + chosen_tests, exit=False).result
    return 0 if result.wasSuccessful() else 1


chosen_tests = []

if __name__ == "__main__":
    # Test names after "--" pick the cases to run.
    if "--" in sys.argv:
        chosen_tests = sys.argv[sys.argv.index("--") + 1:]
        sys.argv = sys.argv[:sys.argv.index("--")]
    sys.exit(main())
