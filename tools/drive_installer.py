#!/usr/bin/env python3
"""Drives the real sabrel_installer program through its pages as a user would, on the X display in $DISPLAY.

Python standard library, plus the `xdotool` command (pointer, keyboard, windows) and ImageMagick's `import`
(screenshots).

    python3 tools/drive_installer.py --program build/asan/installer/sabrel_installer \
        --ticket TICKET-1234 --screenshots /tmp/shots [--home /tmp/sandbox] [--expect success]
    python3 tools/drive_installer.py --program build/windows/installer/sabrel_installer.exe \
        --wine-prefix /tmp/prefix --ticket TICKET-1234 --screenshots /tmp/shots

The road: Welcome -> Next -> the ticket typed into its field (or e-mail and password) -> Submit -> "Getting
things ready" -> "Ready to download and install" -> Install -> "Downloading and installing" -> "Completed" ->
Finish, and the program must then end with exit code 0. --cancel-at N instead presses Cancel on page N and
the program must end with exit code 0. --signal-at N instead sends the program a signal on page N (--signal, TERM
by default; with --ask-to-stop first, on page 4, Cancel is pressed and the signal comes while its question is
open), and the program must end by itself with exit code 0, as a logging-out desktop expects of it.

The Windows program
    With --wine-prefix the program is a Windows .exe run under wine in that prefix (made when missing, so a new
    folder is a fresh sandbox: the installer's folders are that prefix's known folders). The page lines then come
    through wine's trace of what the program gives to OutputDebugString (WINEDEBUG=warn+seh,+debugstr). Wine's
    windows are real X windows: the wizard and its dialogs are found as on Linux, and only the places of the
    controls differ (the Windows wizard's button row and fonts are its own). --dpi 144 or 192 runs it at 150% or
    200% scaling (the prefix's LogPixels), with the places measured at that scaling.

Where the window is
    The program logs a line "Page shown: N (Name)" for every page it shows (standard error on Linux). The driver
    reads those lines and waits for the page each step leads to; a page that does not come within --timeout
    seconds, another page coming instead, or the program ending early stops the drive with a message naming
    what was expected and what happened (exit code 1).

How it clicks
    GTK has no X window per control, so the wizard window is found by the program's process id
    (`xdotool search --pid`) and its title, and controls are reached the way a person reaches them: the
    wizard's buttons (Next/Install/Finish, Back/Retry) by pointer clicks at their place in the button row,
    measured from the window's bottom-right corner (the row is right-aligned); the ticket, e-mail and
    password fields by a click into the field, measured from the window's top-left corner (the page is laid
    out from the top); the sign-in Submit buttons by keyboard focus (Tab from the field, then space), and a
    message dialog is closed with Return after giving it the keyboard focus. There is no window manager on a
    virtual display, so the driver sets the keyboard focus itself (`xdotool windowfocus`).

Screenshots
    Every page gets a screenshot of the wizard window in the --screenshots folder, named by page number and
    name ("0-welcome.png", "3-ready-to-download-and-install.png"; a second visit to a page adds "-2"). The
    filled-in sign-in page is "1-access-your-files-filled.png", the "Install Folders" tab of page 3 is
    "3-ready-to-download-and-install-folders.png", and a message dialog is "<page>-<name>-dialog-<title>.png".
    A screenshot is taken once the page has had --settle seconds to draw itself, and kept only when no other
    page was shown before it was complete; a page left sooner than that (a server that answers at once) is
    reported as a warning and has no screenshot.

Folders
    --folder N=PATH (repeatable) types PATH into the Nth field of page 3's "Install Folders" tab (counted from 1, in
    the tab's order) on the first visit of page 3, as a user who picks another folder; PATH must be an existing
    folder, as the picker takes only those. The tab puts the keyboard focus in its first field when it is shown,
    and each field is followed by its Browse button, so the Nth field is 2(N-1) presses of Tab further on. Page 3
    then has a screenshot "3-ready-to-download-and-install-folders-chosen.png".

Results
    --expect success|failure is given once for every press of Install: a failure must show the modal
    "Installation Failed" dialog (screenshot, then closed with Return); after a failure that is not the last
    expected result, --before-retry's shell command runs (to remove a fault from the server, say), then Retry
    and Install are pressed again. --stop-at N ends the drive once page N has its screenshot, and ends the
    program.
"""

import argparse
import os
import re
import shutil
import signal
import subprocess
import sys
import threading
import time

PAGE_NAMES = ["Welcome", "Access your files", "Getting things ready", "Ready to download and install",
              "Downloading and installing", "Completed"]
WELCOME, ACCESS, GETTING_READY, READY, INSTALLING, COMPLETED = range(6)
PAGE_LINE = re.compile(r"Page shown: (\d+) \((.*)\)")
WINE_SECOND_COPY = ":seh:dispatch_exception "
WIZARD_TITLE = re.compile(r"^Sabrel Installer")
FAILURE_DIALOG = "Installation Failed"
# The question Cancel asks on "Downloading and installing".
STOP_QUESTION = "Sabrel Installer"

# Places in the wizard window, in pixels, for the GTK window and the Windows one under wine. The button row is
# right-aligned at the bottom, so its buttons are measured from the bottom-right corner; the sign-in fields from
# the top-left corner of the window.
PLACES = {
    "gtk": {
        "forward": (149, 28),   # Next >, Install, Finish (from the bottom-right corner)
        "back": (243, 28),      # < Back, Retry (from the bottom-right corner)
        "cancel": (52, 28),     # Cancel (from the bottom-right corner)
        "email": (370, 156),
        "password": (370, 215),
        "ticket": (370, 343),
        "folders_tab": (367, 121),
    },
    "msw": {
        "forward": (135, 22),
        "back": (219, 22),
        "cancel": (49, 22),
        "email": (370, 171),
        "password": (370, 218),
        "ticket": (370, 345),
        "folders_tab": (285, 113),
    },
    # The Windows one at 200% (192 dots per inch): the texts and controls double, the wizard's own margins do not.
    "msw-192": {
        "forward": (243, 33),
        "back": (400, 33),
        "cancel": (84, 33),
        "email": (740, 363),
        "password": (740, 437),
        "ticket": (740, 687),
        "folders_tab": (562, 186),
    },
}


def windows_places(dpi):
    """The Windows wizard's places at `dpi`: measured at 96 and 192 dots per inch, in between in proportion."""
    share = (dpi - 96) / 96
    return {name: tuple(round(low + (high - low) * share) for low, high in zip(PLACES["msw"][name], place))
            for name, place in PLACES["msw-192"].items()}


class DriveError(Exception):
    pass


def slug(text):
    return re.sub(r"[^a-z0-9]+", "-", text.lower()).strip("-")


def xdotool(*args, check=True):
    result = subprocess.run(["xdotool", *[str(a) for a in args]], capture_output=True, text=True)
    if check and result.returncode != 0:
        raise DriveError("xdotool %s failed: %s" % (" ".join(map(str, args)), result.stderr.strip()))
    return result.stdout


class Installer:
    """The running program: its page lines as they arrive, its windows, and the user's actions on them."""

    def __init__(self, program, environment, log_path, arguments):
        self.arguments = arguments
        # Also for what a test runs beside the program (wineboot in its prefix, say).
        self.environment = environment
        self.condition = threading.Condition()
        # (arrival time, page number) for every "Page shown" line, in order.
        self.pages = []
        self.seen = 0
        self.ended = False
        self.visits = {}
        self.log = open(log_path, "w", buffering=1)
        self.places = windows_places(arguments.dpi or 96) if arguments.wine_prefix else PLACES["gtk"]
        command = ["wine", program] if arguments.wine_prefix else [program]
        self.process = subprocess.Popen(command, env=environment, stdin=subprocess.DEVNULL, stdout=self.log,
                                        stderr=subprocess.PIPE, text=True, errors="replace")
        self.reader = threading.Thread(target=self._read_output, daemon=True)
        self.reader.start()
        self.window = None

    def _read_output(self):
        for line in self.process.stderr:
            self.log.write(line)
            # Under wine each debugger-output text is traced twice; the exception dispatch's copy is not a page.
            if WINE_SECOND_COPY in line:
                continue
            match = PAGE_LINE.search(line)
            if match:
                with self.condition:
                    self.pages.append((time.monotonic(), int(match.group(1))))
                    self.condition.notify_all()
        with self.condition:
            self.ended = True
            self.condition.notify_all()

    # --- pages

    def latest_page(self):
        with self.condition:
            return self.pages[-1][1] if self.pages else None

    def wait_page(self, expected, timeout=None):
        """Waits for the next page the program shows, which must be `expected`."""
        timeout = self.arguments.timeout if timeout is None else timeout
        deadline = time.monotonic() + timeout
        with self.condition:
            while self.seen >= len(self.pages):
                left = deadline - time.monotonic()
                if self.ended or left <= 0:
                    break
                self.condition.wait(min(left, 0.5))
            if self.seen < len(self.pages):
                number = self.pages[self.seen][1]
                self.seen += 1
                if number == expected:
                    return
                problem = "the installer showed page %s instead" % describe(number)
            elif self.ended:
                problem = "the installer ended first (exit code %s)" % self.process.wait()
            else:
                problem = "it did not come within %g s (the installer is on page %s)" % (
                    timeout, describe(self.pages[-1][1]) if self.pages else "none")
        dialogs = self.save_dialogs(self.latest_page())
        raise DriveError("expected page %s: %s%s" % (describe(expected), problem, dialogs))

    # --- windows

    def visible_windows(self):
        found = xdotool("search", "--all", "--onlyvisible", "--pid", self.process.pid, check=False).split()
        return [(window, xdotool("getwindowname", window, check=False).strip()) for window in found]

    def find_wizard(self):
        deadline = time.monotonic() + self.arguments.timeout
        while time.monotonic() < deadline and self.process.poll() is None:
            for window, name in self.visible_windows():
                if WIZARD_TITLE.search(name):
                    self.window = window
                    return
            time.sleep(0.1)
        raise DriveError("the installer's window did not appear within %g s" % self.arguments.timeout)

    def dialogs(self):
        return [(window, name) for window, name in self.visible_windows() if window != self.window]

    def wait_dialog(self, title, timeout):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            for window, name in self.dialogs():
                if name == title:
                    return window
            time.sleep(0.1)
        return None

    def save_dialogs(self, page):
        """Screenshots of every dialog on screen, for a message that says something went wrong."""
        if self.window is None or self.process.poll() is not None:
            return ""
        saved = []
        for window, name in self.dialogs():
            path = self.screenshot_path(page, "-dialog-" + slug(name))
            capture(window, path)
            saved.append("dialog \"%s\" on screen: %s" % (name, path))
        return "".join("; " + text for text in saved)

    def geometry(self):
        values = dict(line.split("=", 1) for line in xdotool("getwindowgeometry", "--shell", self.window).split())
        return int(values["WIDTH"]), int(values["HEIGHT"])

    # --- the user's actions

    def click(self, x, y):
        xdotool("mousemove", "--window", self.window, "--sync", x, y, "click", "1")

    def click_from_bottom_right(self, offset):
        width, height = self.geometry()
        self.click(width - offset[0], height - offset[1])

    def press_forward(self):
        self.click_from_bottom_right(self.places["forward"])

    def press_back(self):
        self.click_from_bottom_right(self.places["back"])

    def press_cancel(self):
        self.click_from_bottom_right(self.places["cancel"])

    def type_into(self, field, text):
        self.click(*self.places[field])
        xdotool("windowfocus", "--sync", self.window)
        # Whatever the field held before (an earlier attempt) is replaced.
        xdotool("key", "ctrl+a")
        xdotool("type", "--delay", 20, text)

    def press_focused_button_after(self):
        """Moves the keyboard focus from the current field to the next control (its Submit) and presses it."""
        xdotool("key", "Tab")
        time.sleep(0.2)
        xdotool("key", "space")

    def close_dialog(self, window):
        xdotool("windowfocus", "--sync", window)
        xdotool("key", "Return")
        deadline = time.monotonic() + self.arguments.timeout
        while any(w == window for w, _ in self.dialogs()):
            if time.monotonic() > deadline:
                raise DriveError("the dialog did not close on Return")
            time.sleep(0.1)

    # --- screenshots

    def screenshot_path(self, page, suffix=""):
        return os.path.join(self.arguments.screenshots, "%d-%s%s.png" % (page, slug(PAGE_NAMES[page]), suffix))

    def screenshot_page(self, page, suffix=""):
        """Saves the window showing `page` once it has drawn itself; returns the path, or None when the page was
        left before the screenshot was complete."""
        with self.condition:
            index = len(self.pages)
        if not suffix:
            self.visits[page] = self.visits.get(page, 0) + 1
            if self.visits[page] > 1:
                suffix = "-%d" % self.visits[page]
        time.sleep(self.arguments.settle)
        path = self.screenshot_path(page, suffix)
        capture(self.window, path)
        with self.condition:
            left = len(self.pages) > index or self.pages[-1][1] != page
        if left:
            os.remove(path)
            print("warning: page %s was left before its screenshot was complete" % describe(page), flush=True)
            return None
        print("page %s: %s" % (describe(page), path), flush=True)
        return path

    def end(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.reader.join(5)
        self.log.close()


def describe(page):
    if page is None:
        return "none"
    name = PAGE_NAMES[page] if 0 <= page < len(PAGE_NAMES) else "?"
    return "%d (%s)" % (page, name)


def capture(window, path):
    result = subprocess.run(["import", "-window", str(window), path], capture_output=True, text=True)
    if result.returncode != 0:
        raise DriveError("import could not save %s: %s" % (path, result.stderr.strip()))


# ----------------------------------------------------------------------------------------------------------
# The road


class Road:
    def __init__(self, installer, arguments):
        self.installer = installer
        self.arguments = arguments

    def stop_here(self, page):
        return self.arguments.stop_at is not None and page >= self.arguments.stop_at

    def cancel_here(self, page):
        """Presses Cancel when the drive is to end on `page` that way; the program must then end with exit code 0."""
        if self.arguments.cancel_at != page:
            return False
        app = self.installer
        app.press_cancel()
        try:
            code = app.process.wait(self.arguments.timeout)
        except subprocess.TimeoutExpired:
            raise DriveError("the installer did not end within %g s of Cancel" % self.arguments.timeout)
        if code != 0:
            raise DriveError("the installer ended with exit code %d after Cancel" % code)
        print("Cancel: the installer ended with exit code 0", flush=True)
        return True

    def signal_here(self, page):
        """Sends the signal when the drive is to end on `page` that way; the program must then end by itself with
        exit code 0, without a dialog's answer."""
        if self.arguments.signal_at != page:
            return False
        app = self.installer
        if self.arguments.ask_to_stop_first:
            app.press_cancel()
            question = app.wait_dialog(STOP_QUESTION, self.arguments.timeout)
            if question is None:
                raise DriveError("Cancel on page %s showed no \"%s\" question" % (describe(page), STOP_QUESTION))
            time.sleep(self.arguments.settle)
            path = app.screenshot_path(page, "-dialog-stop-question")
            capture(question, path)
            print("dialog \"%s\": %s" % (STOP_QUESTION, path), flush=True)
        sent = time.monotonic()
        app.process.send_signal(getattr(signal, "SIG" + self.arguments.signal))
        try:
            code = app.process.wait(self.arguments.timeout)
        except subprocess.TimeoutExpired:
            raise DriveError("the installer did not end within %g s of SIG%s" % (self.arguments.timeout,
                                                                                 self.arguments.signal))
        if code != 0:
            raise DriveError("the installer ended with exit code %d after SIG%s" % (code, self.arguments.signal))
        print("SIG%s: the installer ended with exit code 0 after %.1f s" % (self.arguments.signal,
                                                                           time.monotonic() - sent), flush=True)
        return True

    def run(self):
        app = self.installer
        app.wait_page(WELCOME)
        app.find_wizard()
        app.screenshot_page(WELCOME)
        if self.stop_here(WELCOME) or self.cancel_here(WELCOME) or self.signal_here(WELCOME):
            return
        app.press_forward()

        app.wait_page(ACCESS)
        app.screenshot_page(ACCESS)
        if self.stop_here(ACCESS) or self.cancel_here(ACCESS):
            return
        self.sign_in()
        app.screenshot_page(ACCESS, "-filled")
        app.press_focused_button_after()

        app.wait_page(GETTING_READY)
        app.screenshot_page(GETTING_READY)
        if self.stop_here(GETTING_READY) or self.signal_here(GETTING_READY):
            return
        app.wait_page(READY)
        for number, expected in enumerate(self.arguments.expect):
            if number > 0:
                app.wait_page(READY)
            app.screenshot_page(READY)
            if number == 0:
                self.show_folders_tab()
            if self.stop_here(READY) or self.cancel_here(READY) or self.signal_here(READY):
                return
            app.press_forward()
            app.wait_page(INSTALLING)
            app.screenshot_page(INSTALLING)
            if self.stop_here(INSTALLING) or self.signal_here(INSTALLING):
                return
            app.wait_page(COMPLETED)
            self.check_result(expected)
            if number + 1 < len(self.arguments.expect):
                self.retry(expected)
        if self.stop_here(COMPLETED):
            return
        self.finish()

    def sign_in(self):
        app = self.installer
        if self.arguments.ticket is not None:
            app.type_into("ticket", self.arguments.ticket)
        else:
            app.type_into("email", self.arguments.email)
            app.type_into("password", self.arguments.password)

    def show_folders_tab(self):
        app = self.installer
        app.click(*app.places["folders_tab"])
        app.screenshot_page(READY, "-folders")
        if self.arguments.folder:
            self.choose_folders()

    def choose_folders(self):
        app = self.installer
        xdotool("windowfocus", "--sync", app.window)
        field = 1
        for number, path in sorted(self.arguments.folder):
            for _ in range(2 * (number - field)):
                xdotool("key", "Tab")
                time.sleep(0.2)
            field = number
            xdotool("key", "ctrl+a")
            xdotool("type", "--delay", 20, path)
            print("folder %d: %s" % (number, path), flush=True)
        app.screenshot_page(READY, "-folders-chosen")

    def check_result(self, expected):
        app = self.installer
        if expected == "failure":
            dialog = app.wait_dialog(FAILURE_DIALOG, self.arguments.timeout)
            if dialog is None:
                app.screenshot_page(COMPLETED)
                raise DriveError("expected the installation to fail, but no \"%s\" dialog appeared" % FAILURE_DIALOG)
            time.sleep(self.arguments.settle)
            path = app.screenshot_path(COMPLETED, "-dialog-" + slug(FAILURE_DIALOG))
            capture(dialog, path)
            print("dialog \"%s\": %s" % (FAILURE_DIALOG, path), flush=True)
            app.close_dialog(dialog)
            app.screenshot_page(COMPLETED)
            return
        # The dialog comes, if it comes, while the page is being shown; a moment's wait catches it.
        dialog = app.wait_dialog(FAILURE_DIALOG, max(1.0, self.arguments.settle))
        if dialog is not None:
            path = app.screenshot_path(COMPLETED, "-dialog-" + slug(FAILURE_DIALOG))
            capture(dialog, path)
            raise DriveError("expected the installation to succeed, but it failed (dialog: %s)" % path)
        app.screenshot_page(COMPLETED)

    def retry(self, expected):
        if expected != "failure":
            raise DriveError("only a failed installation can be retried (its page has Retry)")
        if self.arguments.before_retry:
            print("before retry: %s" % self.arguments.before_retry, flush=True)
            subprocess.run(self.arguments.before_retry, shell=True, check=True)
        self.installer.press_back()

    def finish(self):
        app = self.installer
        app.press_forward()
        try:
            code = app.process.wait(self.arguments.timeout)
        except subprocess.TimeoutExpired:
            raise DriveError("the installer did not end within %g s of Finish" % self.arguments.timeout)
        if code != 0:
            raise DriveError("the installer ended with exit code %d after Finish" % code)
        print("Finish: the installer ended with exit code 0", flush=True)


# ----------------------------------------------------------------------------------------------------------


def sandbox_environment(base, home):
    """`base` with HOME and the XDG base folders inside `home`, as the installer finds its folders from them."""
    environment = dict(base)
    home = os.path.abspath(home)
    folders = {
        "HOME": home,
        "XDG_DATA_HOME": os.path.join(home, ".local", "share"),
        "XDG_CONFIG_HOME": os.path.join(home, ".config"),
        "XDG_CACHE_HOME": os.path.join(home, ".cache"),
        "XDG_STATE_HOME": os.path.join(home, ".local", "state"),
    }
    for name, folder in folders.items():
        os.makedirs(folder, exist_ok=True)
        environment[name] = folder
    for name in ("XDG_DOWNLOAD_DIR", "XDG_DOCUMENTS_DIR", "XDG_DATA_DIRS", "XDG_CONFIG_DIRS"):
        environment.pop(name, None)
    return environment


def wine_environment(base, prefix, dpi=None):
    """`base` for running a Windows program under wine in `prefix`, which is made first when missing, with the
    display scaling `dpi` when given."""
    environment = dict(base)
    environment["WINEPREFIX"] = os.path.abspath(prefix)
    # Only the debugger output, which carries the page lines, and none of wine's other messages. Wine 8 reports
    # OutputDebugStringW's text on its exception channel (as "warn:seh:OutputDebugStringA ..."), and only
    # OutputDebugStringA's on the debugstr channel.
    environment["WINEDEBUG"] = "-all,warn+seh,+debugstr"
    # No dialogs offering to install Mono or Gecko when the prefix is made.
    environment["WINEDLLOVERRIDES"] = "mscoree,mshtml="
    # The project's wine runner makes the prefix once (with the font links the pages' signs need) and does
    # nothing more when it exists.
    quiet = dict(environment, WINEDEBUG="-all")
    subprocess.run([WINE_RUN, "--prefix", environment["WINEPREFIX"], "cmd", "/c", "exit"], env=quiet, check=True,
                   capture_output=True)
    if dpi:
        # Wine's scaling, as its configuration dialog sets it.
        subprocess.run([WINE_RUN, "--prefix", environment["WINEPREFIX"], "reg", "add",
                        r"HKCU\Control Panel\Desktop", "/v", "LogPixels", "/t", "REG_DWORD", "/d", str(dpi), "/f"],
                       env=quiet, check=True, capture_output=True)
    return environment


def program_environment(arguments):
    """The environment the program runs in for the parsed `arguments`: this one, with the sandbox home of --home (made
    first, so that a new wine prefix links its folders to it), then the wine prefix of --wine-prefix, then --env."""
    environment = dict(os.environ)
    if arguments.home:
        environment = sandbox_environment(environment, arguments.home)
    if arguments.wine_prefix:
        environment = wine_environment(environment, arguments.wine_prefix, arguments.dpi)
    for setting in arguments.env:
        name, _, value = setting.partition("=")
        environment[name] = value
    return environment


WINE_RUN = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "cmake", "wine-run")


def folder_choice(text):
    number, _, path = text.partition("=")
    if not number.isdigit() or int(number) < 1 or not path:
        raise argparse.ArgumentTypeError("expected N=PATH with N counted from 1: %r" % text)
    return int(number), path


def parse_arguments(argv):
    parser = argparse.ArgumentParser(
        description="Drive sabrel_installer through its pages with xdotool and take a screenshot of each page.")
    parser.add_argument("--program", required=True, help="the sabrel_installer program")
    who = parser.add_mutually_exclusive_group()
    who.add_argument("--ticket", help="sign in with this download ticket")
    who.add_argument("--email", help="sign in with this account (needs --password)")
    parser.add_argument("--password", help="the account's password")
    parser.add_argument("--screenshots", required=True, help="folder for the screenshots (created)")
    parser.add_argument("--home", help="run the installer with HOME and XDG_* inside this folder")
    parser.add_argument("--wine-prefix", metavar="FOLDER",
                        help="the program is a Windows program: run it under wine in this prefix (made when missing)")
    parser.add_argument("--dpi", type=int, choices=(96, 120, 144, 192),
                        help="with --wine-prefix: the Windows display scaling in dots per inch (144 is 150%%, 192 is "
                             "200%%), set in the prefix before the program starts (default: the prefix's, 96 when new)")
    parser.add_argument("--env", action="append", default=[], metavar="NAME=VALUE",
                        help="an environment variable for the installer (repeatable)")
    parser.add_argument("--folder", action="append", default=[], type=folder_choice, metavar="N=PATH",
                        help="type PATH into the Nth field of page 3's Install Folders tab (repeatable)")
    parser.add_argument("--expect", action="append", choices=["success", "failure"],
                        help="the result of each Install, in order (default: one success)")
    parser.add_argument("--before-retry", metavar="COMMAND", help="shell command run before pressing Retry")
    parser.add_argument("--stop-at", type=int, choices=range(6), metavar="PAGE",
                        help="end the drive once this page has its screenshot")
    parser.add_argument("--cancel-at", type=int, choices=(WELCOME, ACCESS, READY), metavar="PAGE",
                        help="press Cancel on this page (0, 1 or 3) once it has its screenshot; the program must end "
                             "with exit code 0")
    parser.add_argument("--signal-at", type=int, choices=(WELCOME, GETTING_READY, READY, INSTALLING), metavar="PAGE",
                        help="send the program --signal on this page (0, 2, 3 or 4) once it has its screenshot; it "
                             "must end by itself with exit code 0")
    parser.add_argument("--signal", choices=("TERM", "INT", "HUP"), default="TERM",
                        help="the signal --signal-at sends (default TERM)")
    parser.add_argument("--ask-to-stop-first", action="store_true",
                        help="with --signal-at 4: press Cancel first, and send the signal while its question is open")
    parser.add_argument("--timeout", type=float, default=120.0, help="seconds to wait for each page")
    parser.add_argument("--settle", type=float, default=0.6, help="seconds a page has to draw before its screenshot")
    parser.add_argument("--log", help="file for the program's standard error, which carries its page lines and "
                                      "debugger output (default: <screenshots>/installer-stderr.txt); the "
                                      "program's own log file is the one in Halvorn/Logs")
    arguments = parser.parse_args(argv)
    if arguments.email is not None and arguments.password is None:
        parser.error("--email needs --password")
    ends_before_sign_in = ((arguments.cancel_at is not None and arguments.cancel_at <= ACCESS) or
                           (arguments.signal_at is not None and arguments.signal_at <= ACCESS) or
                           (arguments.stop_at is not None and arguments.stop_at <= ACCESS))
    if arguments.ask_to_stop_first and arguments.signal_at != INSTALLING:
        parser.error("--ask-to-stop-first needs --signal-at %d" % INSTALLING)
    if arguments.dpi and not arguments.wine_prefix:
        parser.error("--dpi needs --wine-prefix")
    if arguments.ticket is None and arguments.email is None and not ends_before_sign_in:
        parser.error("one of --ticket or --email is needed")
    arguments.expect = arguments.expect or ["success"]
    return arguments


def main(argv):
    arguments = parse_arguments(argv)
    tools = ("xdotool", "import") + (("wine", "wineboot", "wineserver") if arguments.wine_prefix else ())
    for tool in tools:
        if shutil.which(tool) is None:
            print("drive_installer: the %s command is missing (scripts/setup installs it)" % tool, file=sys.stderr)
            return 1
    if not os.environ.get("DISPLAY"):
        print("drive_installer: no X display (DISPLAY is not set); run it under xvfb-run", file=sys.stderr)
        return 1
    os.makedirs(arguments.screenshots, exist_ok=True)
    environment = program_environment(arguments)

    log_path = arguments.log or os.path.join(arguments.screenshots, "installer-stderr.txt")
    started = time.monotonic()
    installer = Installer(os.path.abspath(arguments.program), environment, log_path, arguments)
    try:
        Road(installer, arguments).run()
    except DriveError as error:
        print("drive_installer: %s (the program's standard error: %s)" % (error, log_path), file=sys.stderr)
        return 1
    finally:
        installer.end()
    print("drive_installer: road done in %.1f s" % (time.monotonic() - started), flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
