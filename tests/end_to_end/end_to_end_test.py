#!/usr/bin/env python3
"""The real sabrel_installer program, driven through its pages by tools/drive_installer.py, installs every
component offered for a download ticket by the local server: once straight through with the presets in a folder the
user chose, then a second run up to page 3, which must offer everything as installed; and once after a failed
download and Retry. After each drive the files, the plug-in's configuration file, the Downloads folder and the
screenshots are checked. Then the ends of the program other than Finish: Cancel on "Ready to download and install"
leaves no folder behind that was not there before; a signal during the download (with and without Cancel's
question open) ends it by itself with exit code 0; and a second program started while one runs is refused, but
not once the first was killed with SIGKILL.

    end_to_end_test.py --program PATH --port N --ca-file PEM --work DIR

The program reads no settings, so it must have been built for this: its endpoint is
https://127.0.0.1:<N>/default/hv_download_link_server and its extra CA is <PEM>, which lies in the certificate
folder that `tools/hv_test_server.py --certs-only` made (the server is started here with a copy of that folder).
DIR is emptied and holds, for each drive, the server's folder, the sandbox home (HOME and XDG_* point into it)
and the screenshots. Needs an X display (scripts/test runs CTest under xvfb-run).
"""

import argparse
import json
import os
import re
import shlex
import shutil
import signal
import subprocess
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from installer_road import (LIBRARY_ENTRIES, PRESET_ENTRIES, LinuxHome, ScreenshotChecks, Server,  # noqa: E402
                            catalogue, drive_installer, files_below, generated_content, read, run_driver)

TICKET = "E2E-TICKET-0001"
PLUGIN_64 = ("sabrel64.so", 300000)
PLUGIN_32 = ("sabrel32.so", 200000)
CATALOGUE = catalogue(TICKET, PLUGIN_64, PLUGIN_32)

# A file of the user's own in Downloads, named like a component's download: the installer must leave it alone.
USER_FILE_NAME = "Strings Library.zip"
USER_FILE_CONTENT = b"the user's own archive, not the server's\n"
USER_FILE_TIME_NS = 1_600_000_000_123_456_789
# A file the user keeps in the library's folder before the installation: the library is merged into it.
USER_SAMPLE = "Strings Library/Violins/My Own Violin.wav"
USER_SAMPLE_CONTENT = b"recorded by the user\n"
# A preset of the user's in the default presets folder, where the plug-in looks before presets go to a chosen folder.
USER_PRESET = "My Own Pad.preset"
USER_PRESET_CONTENT = b"made by the user\n"
# The components as the log offers them: display name and kind.
OFFERED = [("sabrel64", "VST2 64-bit"), ("sabrel32", "VST2 32-bit"), ("Strings Library", "Library"),
           ("Factory Presets", "Presets")]

arguments = None


class Sandbox(LinuxHome):
    """The user's home folder, its XDG folders and the folders the installer uses on Linux."""

    def __init__(self, home, presets_chosen=False):
        super().__init__(home)
        # Where the presets go: a folder the user picks on page 3 (it exists, as the picker takes only those), or the
        # default one.
        self.presets_chosen = presets_chosen
        self.presets = os.path.join(home, "Music", "Sabrel Presets") if presets_chosen else self.default_presets

    def create(self):
        if self.presets_chosen:
            os.makedirs(self.presets)
            os.makedirs(self.default_presets)
            with open(os.path.join(self.default_presets, USER_PRESET), "wb") as f:
                f.write(USER_PRESET_CONTENT)
        # With a space in its name.
        self.name_downloads("My Downloads")
        user_file = os.path.join(self.downloads, USER_FILE_NAME)
        with open(user_file, "wb") as f:
            f.write(USER_FILE_CONTENT)
        os.utime(user_file, ns=(USER_FILE_TIME_NS, USER_FILE_TIME_NS))
        sample = os.path.join(self.libraries, USER_SAMPLE)
        os.makedirs(os.path.dirname(sample))
        with open(sample, "wb") as f:
            f.write(USER_SAMPLE_CONTENT)


class Drive(ScreenshotChecks):
    """One drive of the real program from Welcome to Finish against a fresh server and a fresh sandbox home;
    each test checks one outcome of it. A class sets its name, its --expect results and the faults the server
    starts with (removed before Retry)."""

    NAME = None
    EXPECT = ["success"]
    FAULTS = {}
    # The presets go to a folder the user picks on page 3 (the fourth field of the folder tab).
    PRESETS_CHOSEN = False
    # The program is run once more on the same home after the drive, up to page 3.
    SECOND_RUN = False

    @classmethod
    def drive_program(cls, screenshots, options):
        return run_driver("%s, %s" % (cls.NAME, os.path.basename(screenshots)), [
            "--program", arguments.program, "--ticket", TICKET, "--home", cls.sandbox.home, "--screenshots",
            screenshots, "--timeout", "120"] + options, timeout=600)

    @classmethod
    def setUpClass(cls):
        work = os.path.join(arguments.work, cls.NAME)
        os.makedirs(work)
        cls.sandbox = Sandbox(os.path.join(work, "home"), cls.PRESETS_CHOSEN)
        cls.sandbox.create()
        cls.screenshots = os.path.join(work, "screenshots")
        server_folder = os.path.join(work, "server")
        faults = dict(CATALOGUE["faults"], **cls.FAULTS)
        cls.server = Server(server_folder, arguments.port, arguments.ca_file, dict(CATALOGUE, faults=faults))
        # The configuration without the class's faults, renamed over the server's when the driver is about to
        # retry. The files they were on come slowly still: Retry fetches only what the failed run did not keep,
        # and page 4 must stay long enough for its screenshot.
        without_faults = os.path.join(server_folder, "config-without-faults.json")
        slow = {name: {"delay_ms": 1500} for name in cls.FAULTS}
        with open(without_faults, "w") as f:
            json.dump(dict(CATALOGUE, faults=dict(CATALOGUE["faults"], **slow)), f)
        before_retry = "cp %s %s.partial && mv %s.partial %s" % tuple(
            shlex.quote(path) for path in (without_faults, cls.server.config, cls.server.config, cls.server.config))
        options = ["--before-retry", before_retry]
        options += [option for result in cls.EXPECT for option in ("--expect", result)]
        if cls.PRESETS_CHOSEN:
            options += ["--folder", "4=" + cls.sandbox.presets]
        try:
            cls.drive = cls.drive_program(cls.screenshots, options)
            if cls.SECOND_RUN:
                cls.second_screenshots = os.path.join(work, "second-run-screenshots")
                cls.second_drive = cls.drive_program(cls.second_screenshots, ["--stop-at", "3"])
        finally:
            cls.server.stop()

    def test_the_drive_reaches_finish_and_the_program_ends(self):
        self.assertEqual(self.drive.returncode, 0, self.drive.stderr)

    def test_plugins_are_in_the_vst_folders(self):
        for folder, (name, size) in ((self.sandbox.vst64, PLUGIN_64), (self.sandbox.vst32, PLUGIN_32)):
            with self.subTest(name=name):
                self.assertEqual(set(files_below(folder)), {name})
                self.assertEqual(read(os.path.join(folder, name)), generated_content(name, size))

    def test_library_is_unpacked_and_merged_into_the_users_library_folder(self):
        library = os.path.join(self.sandbox.libraries, "Strings Library")
        expected = {os.path.relpath(entry, "Strings Library") for entry in list(LIBRARY_ENTRIES) + [USER_SAMPLE]}
        self.assertEqual(set(files_below(library)), expected)
        self.assertEqual(read(os.path.join(self.sandbox.libraries, USER_SAMPLE)), USER_SAMPLE_CONTENT)
        for entry, size in LIBRARY_ENTRIES.items():
            with self.subTest(entry=entry):
                self.assertEqual(read(os.path.join(self.sandbox.libraries, entry)),
                                 generated_content(entry, size))

    def test_presets_are_unpacked_into_the_presets_folder(self):
        self.assertEqual(set(files_below(self.sandbox.presets)), set(PRESET_ENTRIES))
        for entry, size in PRESET_ENTRIES.items():
            with self.subTest(entry=entry):
                self.assertEqual(read(os.path.join(self.sandbox.presets, entry)),
                                 generated_content(entry, size))

    def test_configuration_lists_the_library(self):
        with open(self.sandbox.config_file, "rb") as f:
            content = json.loads(f.read().decode("utf-8"))
        # The plug-in installed, which a second run must not offer again.
        self.assertEqual(content.get("sabrel_version"), "2.0.4")
        self.assertEqual(content.get("libraries"),
                         [{"name": "Strings", "path": os.path.join(self.sandbox.libraries, "Strings Library")}])
        self.assertEqual(content.get("presets_folder"), self.sandbox.presets)
        # Written beside a temporary that is renamed over it: nothing else is left in its folder.
        self.assertEqual(os.listdir(os.path.dirname(self.sandbox.config_file)), ["sabrel.json"])

    def test_downloads_holds_only_the_users_file_untouched(self):
        self.assertEqual(os.listdir(self.sandbox.downloads), [USER_FILE_NAME])
        user_file = os.path.join(self.sandbox.downloads, USER_FILE_NAME)
        self.assertEqual(read(user_file), USER_FILE_CONTENT)
        self.assertEqual(os.stat(user_file).st_mtime_ns, USER_FILE_TIME_NS)


def offered_lines(log_file):
    with open(log_file, encoding="utf-8") as f:
        return [line.split("Offered: ", 1)[1].strip() for line in f if "Offered: " in line]


class InstallWithTicket(Drive, unittest.TestCase):
    """Straight through, with the presets in a folder the user picks while the default one holds a preset of the
    user's; then the program once more on the same home, up to page 3."""

    NAME = "install"
    PRESETS_CHOSEN = True
    SECOND_RUN = True

    # The configuration's "presets_folder" is checked with the library, as the chosen folder.
    def test_the_users_preset_stays_where_it_was_and_page_3_says_it_is_out_of_sight(self):
        self.assertEqual(os.listdir(self.sandbox.default_presets), [USER_PRESET])
        self.assertEqual(read(os.path.join(self.sandbox.default_presets, USER_PRESET)), USER_PRESET_CONTENT)
        self.assertEqual(read(os.path.join(self.screenshots, "3-ready-to-download-and-install-folders-chosen.png"))[:8],
                         b"\x89PNG\r\n\x1a\n")

    def test_a_second_run_offers_everything_as_installed_and_ticks_nothing(self):
        self.assertEqual(self.second_drive.returncode, 0, self.second_drive.stderr)
        for name in ("3-ready-to-download-and-install", "3-ready-to-download-and-install-folders"):
            with self.subTest(screenshot=name):
                self.assertEqual(read(os.path.join(self.second_screenshots, name + ".png"))[:8],
                                 b"\x89PNG\r\n\x1a\n")
        # The log of the second run is the one written last; it tells each component's status and tick.
        logs = [os.path.join(self.sandbox.logs, name) for name in os.listdir(self.sandbox.logs)]
        second = offered_lines(max(logs, key=os.path.getmtime))
        self.assertEqual(len(second), len(OFFERED), second)
        for (name, kind), line in zip(OFFERED, second):
            with self.subTest(component=name):
                self.assertTrue(line.startswith("%s (%s), " % (name, kind)), line)
                self.assertTrue(line.endswith(", already installed, not ticked"), line)


class RetryAfterAFailedDownload(Drive, unittest.TestCase):
    """The library's download fails until the server's fault is removed; Retry and Install then install
    everything, and the failed run leaves nothing behind in Downloads."""

    NAME = "retry"
    EXPECT = ["failure", "success"]
    # The failure waits too, so that the first "Downloading and installing" has its screenshot. The status is one
    # the downloader does not try again by itself.
    FAULTS = {"Strings Library.zip": {"status": 403, "delay_ms": 1500}}

    def test_the_failure_dialog_and_both_runs_have_screenshots(self):
        for name in ("5-completed-dialog-installation-failed", "3-ready-to-download-and-install-2",
                     "4-downloading-and-installing-2", "5-completed-2"):
            with self.subTest(screenshot=name):
                self.assertEqual(read(os.path.join(self.screenshots, name + ".png"))[:8], b"\x89PNG\r\n\x1a\n")


def folders_below(root):
    """Every folder below `root`, by its path relative to `root` with "/" between the parts."""
    return {os.path.relpath(os.path.join(parent, name), root).replace(os.sep, "/")
            for parent, names, _ in os.walk(root) for name in names}


def drive_against_the_server(name, options, faults=None, prepare=None):
    """One drive of the program with the driver's `options`, against a fresh server with the catalogue (and
    `faults` on top of its own) and a sandbox home made by Sandbox.create, then given to `prepare`. Returns the
    sandbox, the finished driver process, the folders of the home before the drive and the program's standard
    error."""
    work = os.path.join(arguments.work, name)
    os.makedirs(work)
    sandbox = Sandbox(os.path.join(work, "home"))
    sandbox.create()
    if prepare:
        prepare(sandbox)
    # The folders the driver points HOME and XDG_* at are the user's, there before the program.
    for folder in (sandbox.data, sandbox.config, os.path.join(sandbox.home, ".cache"),
                   os.path.join(sandbox.home, ".local", "state")):
        os.makedirs(folder, exist_ok=True)
    before = folders_below(sandbox.home)
    screenshots = os.path.join(work, "screenshots")
    server = Server(os.path.join(work, "server"), arguments.port, arguments.ca_file,
                    dict(CATALOGUE, faults=dict(CATALOGUE["faults"], **(faults or {}))))
    try:
        drive = run_driver(name, ["--program", arguments.program, "--ticket", TICKET, "--home", sandbox.home,
                                  "--screenshots", screenshots, "--timeout", "120"] + options, timeout=600)
    finally:
        server.stop()
    with open(os.path.join(screenshots, "installer-stderr.txt"), errors="replace") as f:
        output = f.read()
    return sandbox, drive, before, output


class CancelOnTheReadyPage(unittest.TestCase):
    """Sign-in makes the folders it proposes to install into (the plug-in folders, the presets folder) and the
    settings folder; Cancel on "Ready to download and install" ends the program, which deletes those it made and
    left empty. Every folder that was there before stays: the user's library folder with the user's sample in it,
    and an empty 32-bit plug-in folder of the user's."""

    @classmethod
    def setUpClass(cls):
        cls.sandbox, cls.drive, cls.before, cls.output = drive_against_the_server(
            "cancel", ["--cancel-at", "3"], prepare=lambda sandbox: os.makedirs(sandbox.vst32))
        cls.after = folders_below(cls.sandbox.home)

    def test_cancel_on_page_3_ends_the_program_with_exit_code_0(self):
        self.assertEqual(self.drive.returncode, 0, self.drive.stderr)
        self.assertIn("Page shown: 3 (Ready to download and install)", self.output)

    def test_sign_in_made_the_folders_the_program_deleted(self):
        deleted = re.search(r"Deleted the empty folders this process made: (.*)", self.output)
        self.assertIsNotNone(deleted, self.output)
        for folder in (self.sandbox.vst64, self.sandbox.presets, os.path.dirname(self.sandbox.config_file)):
            with self.subTest(folder=folder):
                self.assertIn(folder, deleted.group(1).split(", "))

    def test_no_folder_is_left_that_was_not_there_before_but_the_logs(self):
        self.assertEqual(self.after - self.before, {".local/share/Halvorn/Logs"})
        logs = os.path.join(self.sandbox.data, "Halvorn", "Logs")
        self.assertTrue(os.listdir(logs))
        self.assertTrue(all(re.fullmatch(r"sabrel_installer-log-[123]\.txt", name) for name in os.listdir(logs)))

    def test_every_folder_that_was_there_stays_the_empty_one_too(self):
        self.assertEqual(self.before - self.after, set())
        self.assertEqual(os.listdir(self.sandbox.vst32), [])
        self.assertEqual(read(os.path.join(self.sandbox.libraries, USER_SAMPLE)), USER_SAMPLE_CONTENT)


class SignalDuringTheDownload(unittest.TestCase):
    """A signal while the 64-bit plug-in downloads (slowly) stops the installation as Cancel does, without asking:
    the program ends by itself with exit code 0 (the driver checks both) without showing the finished page. With
    Cancel's question open when the signal comes, the question is no obstacle."""

    # The largest file comes slowly (about 7 s), so that its download is still going when the signal is sent.
    FAULTS = {PLUGIN_64[0]: {"fault": "trickle", "trickle_bytes": 4096, "trickle_ms": 100}}
    CASES = [("SIGTERM", "signal-term", ["--signal-at", "4", "--signal", "TERM"]),
             ("SIGINT", "signal-int-question", ["--signal-at", "4", "--signal", "INT", "--ask-to-stop-first"])]

    @classmethod
    def setUpClass(cls):
        cls.drives = {name: drive_against_the_server(work, options, cls.FAULTS)
                      for name, work, options in cls.CASES}

    def test_the_program_ends_by_itself_with_exit_code_0(self):
        for name, (_, drive, _, _) in self.drives.items():
            with self.subTest(signal=name):
                self.assertEqual(drive.returncode, 0, drive.stderr)
                self.assertIn("%s: the installer ended with exit code 0" % name, drive.stdout)

    def test_the_installation_stops_as_cancel_stops_it_and_the_finished_page_never_comes(self):
        for name, (_, _, _, output) in self.drives.items():
            with self.subTest(signal=name):
                self.assertIn("Page shown: 4 (Downloading and installing)", output)
                for line in ("Asked to end by %s" % name, "The installation stops as Cancel stops it",
                             "Installation was cancelled"):
                    self.assertIn(line, output)
                self.assertNotIn("Page shown: 5", output)
                self.assertNotIn("did not stop within", output)
                self.assertNotIn("Download of sabrel64 complete", output)

    def test_the_stop_question_was_open_when_the_signal_came(self):
        _, drive, _, _ = self.drives["SIGINT"]
        self.assertIn('dialog "Sabrel Installer"', drive.stdout)

    def test_the_users_file_in_downloads_is_untouched(self):
        for name, (sandbox, _, _, _) in self.drives.items():
            with self.subTest(signal=name):
                user_file = os.path.join(sandbox.downloads, USER_FILE_NAME)
                self.assertEqual(read(user_file), USER_FILE_CONTENT)
                self.assertEqual(os.stat(user_file).st_mtime_ns, USER_FILE_TIME_NS)


class RunningProgram:
    """The program started in a sandbox home, with its standard error (which carries its log lines) read as it
    comes."""

    def __init__(self, home, name):
        self.name = name
        self.lines = []
        self.condition = threading.Condition()
        environment = drive_installer.sandbox_environment(os.environ, home)
        self.process = subprocess.Popen([arguments.program], env=environment,
                                        stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                        text=True, errors="replace")
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        for line in self.process.stderr:
            with self.condition:
                self.lines.append(line)
                self.condition.notify_all()

    def output(self):
        with self.condition:
            return "".join(self.lines)

    def wait_for(self, text, timeout=60):
        """True once a line holding `text` has come; false when it does not within `timeout` seconds."""
        deadline = time.monotonic() + timeout
        with self.condition:
            while not any(text in line for line in self.lines):
                left = deadline - time.monotonic()
                if left <= 0:
                    return False
                self.condition.wait(min(left, 0.5))
            return True

    def visible_windows(self):
        found = subprocess.run(["xdotool", "search", "--all", "--onlyvisible", "--pid", str(self.process.pid)],
                               capture_output=True, text=True).stdout.split()
        return [(window, subprocess.run(["xdotool", "getwindowname", window], capture_output=True,
                                        text=True).stdout.strip()) for window in found]

    def stop(self):
        if self.process.poll() is None:
            self.process.kill()
        self.process.wait()
        self.reader.join(5)


class OneInstallerAtATime(unittest.TestCase):
    """A second program started for the same user while the first runs is refused: it says so in a message box and
    its standard error (writing no log file, which would take the place of an earlier run's), asks the first to come
    to the front (which the first logs) and ends with exit code 75 once the message is closed. A program for another user runs beside the first. After the first was killed with SIGKILL, which
    gives it no chance to tidy up, a new program is not refused: the lock died with the process. SIGTERM then ends
    that one by itself with exit code 0."""

    WELCOME = "Page shown: 0 (Welcome)"
    REFUSAL = "Another Sabrel Installer is running for this account"

    @classmethod
    def setUpClass(cls):
        work = os.path.join(arguments.work, "one-at-a-time")
        home = os.path.join(work, "home")
        other_home = os.path.join(work, "another-user")
        os.makedirs(home)
        os.makedirs(other_home)
        cls.screenshot = os.path.join(work, "second-installer-refused.png")
        programs = []
        try:
            cls.first = RunningProgram(home, "first")
            programs.append(cls.first)
            cls.first_started = cls.first.wait_for(cls.WELCOME)

            cls.second = RunningProgram(home, "second")
            programs.append(cls.second)
            cls.second_refused = cls.second.wait_for(cls.REFUSAL)
            cls.message = cls._close_the_message(cls.second)
            try:
                cls.second_code = cls.second.process.wait(30)
            except subprocess.TimeoutExpired:
                cls.second_code = None
            cls.first_came_forward = cls.first.wait_for("Brought the window to the front", 10)
            # The first program's log file alone: the refused one wrote none, so none of the rotating logs was
            # taken from an earlier run.
            cls.logs_after_the_refusal = sorted(os.listdir(LinuxHome(home).logs))

            cls.another_user = RunningProgram(other_home, "another user")
            programs.append(cls.another_user)
            cls.another_user_started = cls.another_user.wait_for(cls.WELCOME)

            cls.first.process.send_signal(signal.SIGKILL)
            cls.first.process.wait()
            cls.after_kill = RunningProgram(home, "after the kill")
            programs.append(cls.after_kill)
            cls.after_kill_started = cls.after_kill.wait_for(cls.WELCOME)
            cls.after_kill.process.send_signal(signal.SIGTERM)
            try:
                cls.after_kill_code = cls.after_kill.process.wait(30)
            except subprocess.TimeoutExpired:
                cls.after_kill_code = None
        finally:
            for program in programs:
                program.stop()
            for program in programs:
                print("\n%s program's standard error:\n%s" % (program.name, program.output()), flush=True)

    @classmethod
    def _close_the_message(cls, program):
        """The refusing program's message box: its title, after a screenshot, closed with Return."""
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            windows = program.visible_windows()
            if windows:
                window, title = windows[0]
                time.sleep(0.5)
                subprocess.run(["import", "-window", window, cls.screenshot], capture_output=True)
                subprocess.run(["xdotool", "windowfocus", "--sync", window], capture_output=True)
                subprocess.run(["xdotool", "key", "Return"], capture_output=True)
                return title
            time.sleep(0.1)
        return None

    def test_the_first_program_starts(self):
        self.assertTrue(self.first_started, self.first.output())

    def test_the_refused_one_leaves_the_log_files_as_they_were(self):
        self.assertEqual(len(self.logs_after_the_refusal), 1, self.logs_after_the_refusal)

    def test_a_second_one_for_the_same_user_is_refused_with_a_message_and_exit_code_75(self):
        self.assertTrue(self.second_refused, self.second.output())
        self.assertNotIn(self.WELCOME, self.second.output())
        self.assertEqual(self.message, "Sabrel Installer")
        self.assertEqual(read(self.screenshot)[:8], b"\x89PNG\r\n\x1a\n")
        self.assertEqual(self.second_code, 75)

    def test_the_first_one_is_asked_to_come_to_the_front(self):
        self.assertTrue(self.first_came_forward, self.first.output())
        self.assertIn("its window was brought to the front", self.second.output())

    def test_one_for_another_user_runs_beside_the_first(self):
        self.assertTrue(self.another_user_started, self.another_user.output())
        self.assertNotIn(self.REFUSAL, self.another_user.output())

    def test_after_the_first_was_killed_a_new_one_is_not_refused(self):
        self.assertTrue(self.after_kill_started, self.after_kill.output())
        self.assertNotIn(self.REFUSAL, self.after_kill.output())

    def test_sigterm_ends_a_program_by_itself_with_exit_code_0(self):
        self.assertEqual(self.after_kill_code, 0, self.after_kill.output())
        self.assertIn("Asked to end by SIGTERM", self.after_kill.output())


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
        print("end_to_end_test: no X display (DISPLAY is not set); run it under xvfb-run", file=sys.stderr)
        return 1
    result = unittest.main(argv=[sys.argv[0], "-v"], exit=False).result
    return 0 if result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
