#!/usr/bin/env python3
"""The Windows program under wine, driven through its pages by tools/drive_installer.py, against the local server
running outside wine: pressing Cancel on the Welcome page ends it with exit code 0, and a ticket's components are
downloaded and installed from Welcome to Finish with a screenshot of every page, at 100% and at 200% scaling.

    windows_end_to_end_test.py --program sabrel_installer.exe --work DIR [--port N --ca-file PEM]

Without --port only the Cancel drive runs. With it, the program must have been built for the server: its endpoint
https://localhost:<N>/default/hv_download_link_server (wine matches certificate names against DNS names only) and
its extra CA the Windows name (Z:...) of <PEM>, which lies in the certificate folder that
`tools/hv_test_server.py --certs-only` made. Every drive runs in a wine prefix of its own inside DIR, which is
emptied first, so the installer's folders are a fresh system's. Needs an X display.
"""

import argparse
import os
import shutil
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from installer_road import (DRIVER, LIBRARY_ENTRIES, PRESET_ENTRIES, ScreenshotChecks, Server,  # noqa: E402
                            catalogue, files_below, generated_content, read)

TICKET = "WINE-TICKET-0001"
PLUGIN_64 = ("sabrel64.dll", 300000)
PLUGIN_32 = ("sabrel32.dll", 200000)

arguments = None


def drive(work, *options):
    """Runs the driver on the program in a fresh wine prefix inside `work`; returns the finished process."""
    started = time.monotonic()
    result = subprocess.run(
        [sys.executable, DRIVER, "--program", arguments.program, "--wine-prefix", os.path.join(work, "prefix"),
         "--screenshots", os.path.join(work, "screenshots"), "--timeout", "120", *options],
        capture_output=True, text=True, timeout=900)
    print("\n%s: drive (%.1f s):\n%s%s" % (os.path.basename(work), time.monotonic() - started, result.stdout,
                                          result.stderr), flush=True)
    return result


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
    result = unittest.main(argv=[sys.argv[0], "-v"], exit=False).result
    return 0 if result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
