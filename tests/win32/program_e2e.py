#!/usr/bin/env python3
"""End-to-end tests of update-helper.exe under 32-bit Wine, on the prefix's
virtual display with its window manager, answered by key presses and mouse
clicks as a person would answer it.

    program_e2e.py --build BUILD --wine-run WINE_RUN --prefix PREFIX CASE

What the windows show is read as the system sees it, by window-inspector.exe
(captions, texts, buttons in their order, the default and the focused one, a
list box's lines, sizes as Windows counts them). Keys and clicks go to the X
windows through xdotool. The trace is read from Wine's debugstr channel
(WINEDEBUG=+debugstr), which shows each OutputDebugStringA record on
standard error.

Each CASE is one ctest test; the script exits 0 when it passes.
"""
import json
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile
import time
import zipfile

from wine_support import command_line, cases_in, snapshot, windows_path

CAPTION = "Application Update"
# Outer heights, frame included, as Windows counts them.
COMPACT_HEIGHT = 126
FULL_HEIGHT = 293
CLIENT_WIDTH = 447
# One wait for the caller lasts 10 s; the program starts in a few seconds
# under qemu.
SLICE_AND_START = 90
QUESTION = ("The update for the application 'Sample App' cannot be applied until the application is closed.\n\n"
            "Please close the application and click 'Retry'.If you would like to cancel the update, click 'Abort'.")
USAGE = "Update: Invalid command-line specified.\n\nUsage: Update <INI Filename>"

TRACE_RECORD = re.compile(r'^[0-9a-f]+:warn:debugstr:OutputDebugStringA "(.*)"$')
ESCAPE = re.compile(r'\\(x[0-9a-fA-F]{2}|.)')
ESCAPED = {"n": "\n", "r": "\r", "t": "\t", '"': '"', "\\": "\\"}


def unescape(text):
    """A record as Wine's channel writes it (debugstr_a), back to its text."""
    def one(match):
        code = match.group(1)
        return chr(int(code[1:], 16)) if code[0] == "x" and len(code) == 3 else ESCAPED.get(code, code)
    return ESCAPE.sub(one, text)


class Failure(Exception):
    pass


class Program:
    """A Windows program run through wine-run.sh, its standard streams in files."""

    def __init__(self, session, program, arguments, cwd, timeout=300):
        self.session = session
        self.name = os.path.basename(program)
        self.err_path = session.path("%s-%d.err" % (self.name, len(session.programs)))
        self.out_path = self.err_path[:-4] + ".out"
        env = dict(os.environ, WINEDEBUG="+debugstr")
        env.pop("DISPLAY", None)  # the prefix's own display
        with open(self.out_path, "wb") as out, open(self.err_path, "wb") as err:
            self.process = subprocess.Popen(
                [session.args.wine_run, "--prefix", session.args.prefix, "--timeout", str(timeout), program,
                 *arguments], cwd=cwd, env=env, stdin=subprocess.DEVNULL, stdout=out, stderr=err)
        session.programs.append(self)

    def trace(self):
        with open(self.err_path, "rb") as f:
            lines = f.read().decode("latin-1").splitlines()
        return [unescape(m.group(1)) for m in map(TRACE_RECORD.match, lines) if m]

    def output(self):
        with open(self.out_path, "rb") as f:
            return f.read().decode("latin-1")

    def describe(self):
        with open(self.err_path, "rb") as f:
            err = f.read().decode("latin-1")
        noise = ("unexpected trap", "relocate_ntdll", "NtRaiseException", "wine client error", "fixme:")
        return "%s: exit %r\nstdout:\n%s\ntrace and errors:\n%s" % (
            self.name, self.process.poll(), self.output(),
            "\n".join(line for line in err.splitlines() if not any(n in line for n in noise)))

    def wait_for_trace(self, record, seconds=SLICE_AND_START):
        deadline = time.monotonic() + seconds
        while record not in self.trace():
            if time.monotonic() > deadline:
                raise Failure("no trace record %r" % record)
            time.sleep(0.2)

    def wait_for_exit(self, seconds=120):
        try:
            return self.process.wait(seconds)
        except subprocess.TimeoutExpired:
            raise Failure("%s did not end" % self.name)

    def end(self):
        """Ends the program and whatever it started (wine-run.sh's timeout
        ends its process group)."""
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(30)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()

    def kill_alone(self):
        """Ends the Windows program itself, as the task manager would, and
        nothing it started: its Wine process, the child of the timeout that
        wine-run.sh runs it under (beside the relays of its output)."""
        def children(pid):
            with open("/proc/%d/task/%d/children" % (pid, pid)) as f:
                return [int(child) for child in f.read().split()]

        def command(pid):
            with open("/proc/%d/cmdline" % pid, "rb") as f:
                return f.read().split(b"\0")[0]

        timeouts = [pid for pid in children(self.process.pid) if command(pid) == b"timeout"]
        expect(len(timeouts) == 1, "%s runs under %r" % (self.name, timeouts), self)
        programs = children(timeouts[0])
        expect(len(programs) == 1, "%s runs as %r" % (self.name, programs), self)
        os.kill(programs[0], 9)
        self.wait_for_exit(60)


class Session:
    def __init__(self, args, work):
        self.args = args
        self.work = work
        self.programs = []
        subprocess.run([args.wine_run, "--prefix", args.prefix, "--start"], check=True, stdin=subprocess.DEVNULL,
                       env={k: v for k, v in os.environ.items() if k != "DISPLAY"})
        with open(args.prefix + ".state/display") as f:
            self.display = f.read().strip()
        self.app = self.path("SampleApp")
        os.makedirs(self.app)
        self.ini = self.path("update.ini")
        self.archive = self.path("update.zip")

    def path(self, *parts):
        return os.path.join(self.work, *parts)

    def build(self, name):
        return os.path.join(self.args.build, name)

    # ---- the update's files ----

    def install_version_1(self):
        shutil.copy(self.build("sample-app-win32.exe"), os.path.join(self.app, "sample-app.exe"))
        with open(os.path.join(self.app, "version.txt"), "w") as f:
            f.write("1\n")
        os.makedirs(os.path.join(self.app, "data"))
        with open(os.path.join(self.app, "data", "settings.ini"), "w") as f:
            f.write("settings of version 1\n")

    def version_2_tree(self):
        """The new version as files: the program, its version, a folder with a
        file of several progress steps."""
        src = self.path("new")
        os.makedirs(os.path.join(src, "data"))
        shutil.copy(self.build("sample-app-win32.exe"), os.path.join(src, "sample-app.exe"))
        with open(os.path.join(src, "version.txt"), "w") as f:
            f.write("2\n")
        with open(os.path.join(src, "data", "settings.ini"), "w") as f:
            f.write("settings of version 2\n")
        with open(os.path.join(src, "data", "big.bin"), "wb") as f:
            f.write(random.Random(7).randbytes(200000))
        return src

    def zip_archive(self, src):
        """The new version packed by zip, in the order zip stores it."""
        subprocess.run(["zip", "-q", "-r", self.archive, "sample-app.exe", "version.txt", "data"], cwd=src,
                       check=True)
        with zipfile.ZipFile(self.archive) as z:
            return z.namelist()

    def write_instructions(self, instance, dest=None, executable="sample-app.exe", archive=None):
        dest = self.app if dest is None else dest
        archive = self.archive if archive is None else archive
        text = ("[UpdateInfo]\r\nInstance=%s\r\nName=\"Sample App\"\r\nExecutable=\"%s\"\r\n"
                "UpdateFilename=\"%s\"\r\nDestinationDirectory=\"%s\"\r\n" % (
                    instance, executable, windows_path(archive), windows_path(dest)))
        with open(self.ini, "w", newline="") as f:
            f.write(text)

    def start_trace(self, instance, executable="sample-app.exe", dest=None, ini=None):
        return ["Processing application update file " + (ini or windows_path(self.ini)),
                "INI Calling application instance: %s" % instance,
                "INI Update filename: " + windows_path(self.archive),
                "INI Dest directory: " + windows_path(self.app if dest is None else dest),
                "INI Application executable: " + executable,
                "The archive was not verified: no PublicKey or Sha256 was given"]

    def deletion_trace(self, ini=None):
        return ["Deleting file %s; Result code = 1" % (ini or windows_path(self.ini)),
                "Deleting file %s; Result code = 1" % windows_path(self.archive)]

    # ---- the programs ----

    def helper(self, *arguments):
        return Program(self, self.build("update-helper.exe"), list(arguments), cwd=self.work)

    def caller(self, seconds):
        """The sample caller: it starts the helper on the update, handing it
        an inheritable handle of its own process, and stays SECONDS."""
        return Program(self, self.build("sample-caller-win32.exe"),
                       [windows_path(self.build("update-helper.exe")), windows_path(self.archive),
                        windows_path(self.app), "Sample App", "sample-app.exe", str(seconds)], cwd=self.work)

    # ---- the windows ----

    def windows(self, caption):
        done = subprocess.run([self.args.wine_run, "--prefix", self.args.prefix, "--timeout", "60",
                               self.build("window-inspector.exe"), caption], capture_output=True,
                              stdin=subprocess.DEVNULL, env={k: v for k, v in os.environ.items() if k != "DISPLAY"})
        try:
            return json.loads(done.stdout.decode("latin-1"))
        except ValueError:
            raise Failure("window-inspector.exe failed: %r" % done.stderr[-2000:])

    def window(self, caption, program, seconds=SLICE_AND_START, condition=lambda w: True):
        """The shown window with that caption once condition holds for it."""
        deadline = time.monotonic() + seconds
        while True:
            shown = [w for w in self.windows(caption) if w["visible"]]
            if shown and condition(shown[0]):
                return shown[0]
            if program.process.poll() is not None and not shown:
                raise Failure("%s ended before its window %r came\n%s" % (program.name, caption, program.describe()))
            if time.monotonic() > deadline:
                raise Failure("no window %r as awaited: %r\n%s" % (caption, shown, program.describe()))
            time.sleep(0.3)

    def xdotool(self, *arguments):
        subprocess.run(["xdotool", *arguments], check=True, env=dict(os.environ, DISPLAY=self.display),
                       stdin=subprocess.DEVNULL, timeout=30)

    def x_window(self, caption):
        found = subprocess.run(["xdotool", "search", "--name", "^%s$" % re.escape(caption)], capture_output=True,
                               text=True, env=dict(os.environ, DISPLAY=self.display))
        ids = found.stdout.split()
        if not ids:
            raise Failure("no X window %r" % caption)
        return ids[-1]

    def press(self, caption, *keys):
        """Keys pressed on the window with that caption, made active first as
        a person's click on it would."""
        self.xdotool("windowactivate", "--sync", self.x_window(caption))
        time.sleep(0.3)
        self.xdotool("key", "--clearmodifiers", *keys)

    def click(self, control):
        left, top, right, bottom = control["screen"]
        self.xdotool("mousemove", "--sync", str((left + right) // 2), str((top + bottom) // 2))
        self.xdotool("click", "1")

    def finish(self):
        for program in self.programs:
            program.end()


def control(window, kind, text=None):
    for c in window["controls"]:
        if c["class"].lower() == kind.lower() and (text is None or c["text"] == text):
            return c
    raise Failure("no %s %r in %r" % (kind, text, window))


def buttons(window):
    return [(c["text"], c["default"], c["focused"]) for c in window["controls"] if c["class"].lower() == "button"]


def expect(condition, message, *programs):
    if not condition:
        raise Failure(message + "".join("\n" + p.describe() for p in programs))


def expect_equal(got, wanted, what, *programs):
    expect(got == wanted, "%s: %r, wanted %r" % (what, got, wanted), *programs)


def height(window):
    return window["outer"][3] - window["outer"][1]


def complete(window):
    return height(window) == FULL_HEIGHT


def expect_dialog(session, program, caption, text, wanted_buttons):
    """The modal dialog as asked: its text, its buttons in their order with the
    default one focused; Escape leaves it there when it has no Cancel (a
    dialog with OK alone Escape answers, as the system's message boxes do:
    the usage case answers so)."""
    dialog = session.window(caption, program)
    expect_equal(control(dialog, "static", text)["text"], text, caption + " text", program)
    expect_equal(buttons(dialog), wanted_buttons, caption + " buttons (caption, default, focused)", program)
    if [b[0] for b in wanted_buttons] != ["OK"]:
        session.press(caption, "Escape")
        expect(any(w["visible"] for w in session.windows(caption)), "Escape closed the %s dialog" % caption, program)
    return dialog


# ---------------------------------------------------------------- start-up

def case_usage_dialog_for_any_other_argument_count(s):
    s.write_instructions(0)
    for arguments in ([], [windows_path(s.ini)] * 2):
        helper = s.helper(*arguments)
        expect_dialog(s, helper, "Error", USAGE, [("OK", True, True)])
        expect(not any(w["visible"] for w in s.windows(CAPTION)), "the update window was shown", helper)
        # OK by Return, or by Escape as with the system's message boxes.
        s.press("Error", "Return" if arguments else "Escape")
        expect_equal(helper.wait_for_exit(), 0, "exit code", helper)
        expect_equal(helper.trace(), ["Deleting file ; Result code = 0"] * 2, "trace", helper)
        expect(os.path.exists(s.ini), "a file was deleted although none was named", helper)


def damaged_archives(s):
    """Archives whose local headers cannot be read, each with the error the
    member list gives."""
    garbage = s.path("garbage.zip")
    with open(garbage, "wb") as f:
        f.write(b"x" * 64)
    src = s.version_2_tree()
    s.zip_archive(src)
    truncated = s.path("truncated.zip")
    with open(s.archive, "rb") as f:
        data = f.read()
    with zipfile.ZipFile(s.archive) as z:
        second = z.infolist()[1].header_offset
    with open(truncated, "wb") as f:
        f.write(data[:second + 30])  # the second member's header without its name
    os.remove(s.archive)
    return [(garbage, "Error 1 reading Zip File"), (truncated, "Error 2 reading Zip file")]


def case_damaged_archive_gives_the_application_error(s):
    for damaged, error in damaged_archives(s):
        shutil.copy(damaged, s.archive)
        s.write_instructions(0)
        helper = s.helper(windows_path(s.ini))
        text = "Exception EStreamError in module update-helper.exe.\n" + error + "."
        box = expect_dialog(s, helper, "Application Error", text, [("OK", True, True)])
        expect(not any(w["visible"] for w in s.windows(CAPTION)), "the update window was shown", helper)
        s.click(control(box, "button", "OK"))
        expect_equal(helper.wait_for_exit(), 1, "exit code", helper)
        # What does not begin as a ZIP archive does is no archive of the
        # update's: it is kept.
        wanted = s.deletion_trace()
        with open(damaged, "rb") as f:
            kept = f.read(2) != b"PK"
        if kept:
            wanted[1] = "Keeping file %s: it does not begin as a ZIP archive does" % windows_path(s.archive)
        expect_equal(helper.trace(), s.start_trace(0) + wanted, "trace", helper)
        expect(not os.path.exists(s.ini) and os.path.exists(s.archive) == kept, "the files were not deleted as said",
               helper)


def case_relative_names_mean_the_start_folder(s):
    """The instructions file and the archive named relative to the folder the
    helper starts in: found there, and deleted there at the end, although the
    extraction has made the destination the current folder meanwhile."""
    s.install_version_1()
    src = s.version_2_tree()
    members = s.zip_archive(src)
    s.write_instructions(0)
    with open(s.ini, newline="") as f:
        text = f.read().replace(windows_path(s.archive), "update.zip")
    with open(s.ini, "w", newline="") as f:
        f.write(text)
    # Decoys of the same names in the destination, which must stay.
    for decoy in ("update.ini", "update.zip"):
        with open(os.path.join(s.app, decoy), "w") as f:
            f.write("not the helper's\n")
    helper = s.helper("update.ini")
    done = s.window(CAPTION, helper, condition=complete)
    expect_equal(control(done, "listbox")["items"], members, "the list", helper)
    s.press(CAPTION, "Return")
    expect_equal(helper.wait_for_exit(), 0, "exit code", helper)
    trace = helper.trace()
    expect_equal(trace[:3], ["Processing application update file update.ini", "INI Calling application instance: 0",
                             "INI Update filename: update.zip"], "trace", helper)
    expect_equal(trace[-2:], s.deletion_trace(), "deletions", helper)
    expect(all(os.path.exists(os.path.join(s.app, d)) for d in ("update.ini", "update.zip")),
           "a file of the destination was deleted", helper)
    expect_equal(open(os.path.join(s.app, "version.txt")).read(), "2\n", "the updated version", helper)


# ---------------------------------------------------------------- waiting

def instructions_of(caller):
    """The instructions file that the sample caller wrote, as the helper names
    it, and where it lies here."""
    deadline = time.monotonic() + SLICE_AND_START
    while True:
        named = [t for t in caller.trace() if t.startswith("Processing application update file ")]
        if named:
            windows = named[0][len("Processing application update file "):]
            break
        if time.monotonic() > deadline:
            raise Failure("the helper read no instructions\n" + caller.describe())
        time.sleep(0.2)
    expect(windows.lower().startswith("c:\\"), "the instructions are not in the user's folder: " + windows, caller)
    return windows, os.path.join(caller.session.args.prefix, "drive_c", *windows[3:].split("\\"))


def case_waiting_retry_until_the_caller_ends(s):
    s.install_version_1()
    src = s.version_2_tree()
    members = s.zip_archive(src)
    # The helper writes its trace to the standard error it inherits from the
    # caller.
    caller = s.caller(600)
    ini, unix_ini = instructions_of(caller)
    waiting = s.window(CAPTION, caller)
    expect_equal((waiting["client"][2], height(waiting)), (CLIENT_WIDTH, COMPACT_HEIGHT), "window size", caller)
    expect_equal(control(waiting, "static", "Waiting for Sample App to close...")["text"],
                 "Waiting for Sample App to close...", "status", caller)
    expect_equal(buttons(waiting), [("OK", False, False), ("Run", False, False)], "buttons while waiting", caller)
    expect(not any(c["enabled"] for c in waiting["controls"] if c["class"] == "Button"), "a button is enabled",
           caller)

    for _ in range(2):
        expect_dialog(s, caller, "Warning", QUESTION, [("&Abort", False, False), ("&Retry", True, True)])
        s.press("Warning", "alt+r")  # Retry's mnemonic
        deadline = time.monotonic() + 30
        while any(w["visible"] for w in s.windows("Warning")):
            expect(time.monotonic() < deadline, "the question stayed after Retry", caller)
            time.sleep(0.3)
    # The third wait is under way: the user closes the application now.
    caller.kill_alone()
    caller.wait_for_trace("WaitForSingleObject returned 0")
    done = s.window(CAPTION, caller, condition=complete)
    expect_equal(control(done, "listbox")["items"], members, "the list", caller)
    s.press(CAPTION, "Return")  # OK has the focus at the end
    caller.wait_for_trace(s.deletion_trace(ini)[1], 60)
    waits = ["WaitForSingleObject returned 258", "Timeout waiting for calling application to exit."] * 2 + [
        "WaitForSingleObject returned 0"]
    trace = caller.trace()
    expect_equal(trace, s.start_trace(caller_instance(caller), ini=ini) + waits + s.deletion_trace(ini), "trace",
                 caller)
    expect(not os.path.exists(unix_ini), "the instructions file is still there", caller)
    expect_equal(snapshot(s.app), snapshot(src), "the updated application", caller)


def caller_instance(caller):
    """The handle number the sample caller wrote into the instructions."""
    found = re.search(r"which waits on handle (\d+);", caller.output())
    expect(found and found.group(1) != "0", "the sample caller names no handle", caller)
    return found.group(1)


def case_waiting_abort_discards_the_update(s):
    s.install_version_1()
    s.zip_archive(s.version_2_tree())
    before = snapshot(s.app)
    caller = s.caller(600)
    ini, unix_ini = instructions_of(caller)
    question = expect_dialog(s, caller, "Warning", QUESTION, [("&Abort", False, False), ("&Retry", True, True)])
    s.click(control(question, "button", "&Abort"))
    deadline = time.monotonic() + 60
    while os.path.exists(s.archive) or any(w["visible"] for w in s.windows(CAPTION)):
        expect(time.monotonic() < deadline, "the helper did not end after Abort", caller)
        time.sleep(0.3)
    trace = caller.trace()
    expect_equal(trace, s.start_trace(caller_instance(caller), ini=ini) + [
        "WaitForSingleObject returned 258", "Timeout waiting for calling application to exit."] +
        s.deletion_trace(ini), "trace", caller)
    expect(not os.path.exists(unix_ini), "the instructions file is still there", caller)
    expect_equal(snapshot(s.app), before, "the application after Abort", caller)


def case_handles_that_need_no_question(s):
    """No handle, or a number that is no handle here: no question, straight to
    the extraction."""
    s.install_version_1()
    src = s.version_2_tree()
    for instance, wait_trace in (("0", []), ("12345", ["WaitForSingleObject returned 4294967295"])):
        s.zip_archive(src)
        s.write_instructions(instance)
        helper = s.helper(windows_path(s.ini))
        s.window(CAPTION, helper, condition=complete)
        expect(not any(w["visible"] for w in s.windows("Warning")), "a question was asked", helper)
        s.press(CAPTION, "Return")
        expect_equal(helper.wait_for_exit(), 0, "exit code", helper)
        expect_equal(helper.trace(), s.start_trace(instance) + wait_trace + s.deletion_trace(), "trace", helper)


# ---------------------------------------------------------------- completion

def tool_archives(s, src):
    """The new version packed by other tools, each with its member names in
    the order the tool stored them. Python's zipfile writes to a stream that
    cannot seek: sizes in data descriptors behind the data."""
    made = []
    seven = s.path("7z.zip")
    subprocess.run(["7z", "a", "-tzip", "-bd", "-bso0", seven, "sample-app.exe", "version.txt", "data"], cwd=src,
                   check=True)
    made.append(seven)
    bsdtar = s.path("bsdtar.zip")
    subprocess.run(["bsdtar", "-a", "-cf", bsdtar, "sample-app.exe", "version.txt", "data"], cwd=src, check=True)
    made.append(bsdtar)

    class Unseekable:
        def __init__(self, f):
            self.f = f

        def write(self, b):
            return self.f.write(b)

        def flush(self):
            self.f.flush()

    streamed = s.path("streamed.zip")
    with open(streamed, "wb") as f, zipfile.ZipFile(Unseekable(f), "w", zipfile.ZIP_DEFLATED) as z:
        for root, dirs, files in sorted(os.walk(src)):
            for name in sorted(files):
                path = os.path.join(root, name)
                z.write(path, os.path.relpath(path, src).replace(os.sep, "/"))
    made.append(streamed)
    return [(a, zipfile.ZipFile(a).namelist()) for a in made]


def case_completion_lists_the_members_and_run_starts_the_new_version(s):
    s.install_version_1()
    src = s.version_2_tree()
    members = s.zip_archive(src)
    s.write_instructions(0)
    helper = s.helper(windows_path(s.ini))
    done = s.window(CAPTION, helper, condition=complete)
    expect_equal(control(done, "listbox")["items"], members, "the list", helper)
    expect_equal(done["client"][2], CLIENT_WIDTH, "client width", helper)
    expect(not done["maximize_box"] and not done["sizing_border"] and done["minimize_box"],
           "the frame is not a fixed single border with minimise", helper)
    status = "Update complete. Press Ok to exit, or Run to launch 'Sample App'."
    expect_equal(control(done, "static", status)["text"], status, "status", helper)
    expect_equal(buttons(done), [("OK", False, True), ("Run", False, False)], "buttons at the end", helper)
    bar = control(done, "msctls_progress32")
    expect_equal(bar["position"], bar["max"], "the bar is full", helper)
    expect_equal(snapshot(s.app), snapshot(src), "the updated application", helper)

    s.click(control(done, "button", "Run"))
    expect_equal(helper.wait_for_exit(), 0, "exit code", helper)
    executable = windows_path(os.path.join(s.app, "sample-app.exe"))
    expect_equal(helper.trace(), s.start_trace(0) + ["Running %s..." % executable] + s.deletion_trace(), "trace",
                 helper)
    log = os.path.join(s.app, "sample-app.log")
    deadline = time.monotonic() + 60
    while not os.path.exists(log):
        expect(time.monotonic() < deadline, "Run did not start the application", helper)
        time.sleep(0.3)
    time.sleep(1)
    with open(log) as f:
        expect_equal(f.read(), "sample-app version 2 ran\n", "what ran", helper)


def case_run_not_offered_or_its_executable_gone(s):
    """No executable named: Run is hidden and the end says so. The executable
    gone after the update: Run says so in an error dialog and the window
    closes."""
    s.install_version_1()
    src = s.version_2_tree()
    s.zip_archive(src)
    s.write_instructions(0, executable="")
    helper = s.helper(windows_path(s.ini))
    done = s.window(CAPTION, helper, condition=complete)
    status = "Update complete. Press Ok to exit."
    expect_equal(control(done, "static", status)["text"], status, "status without an executable", helper)
    expect(not control(done, "button", "Run")["visible"], "Run is offered", helper)
    s.press(CAPTION, "Return")
    expect_equal(helper.wait_for_exit(), 0, "exit code", helper)
    destination = windows_path(s.app) + "\\"
    expect_equal(helper.trace(), s.start_trace(0, executable="") + ["Cannot run application '%s'." % destination] +
                 s.deletion_trace(), "trace without an executable", helper)

    s.zip_archive(src)
    s.write_instructions(0)
    helper = s.helper(windows_path(s.ini))
    done = s.window(CAPTION, helper, condition=complete)
    executable = os.path.join(s.app, "sample-app.exe")
    os.remove(executable)
    s.click(control(done, "button", "Run"))
    text = "The application '%s' was not found and could not be run." % windows_path(executable)
    box = expect_dialog(s, helper, "Error", text, [("OK", True, True)])
    s.click(control(box, "button", "OK"))
    expect_equal(helper.wait_for_exit(), 0, "exit code", helper)
    expect_equal(helper.trace(), s.start_trace(0) + ["Could not run the application " + windows_path(executable)] +
                 s.deletion_trace(), "trace with the executable gone", helper)


def case_completion_lists_the_members_of_other_tools_archives(s):
    s.install_version_1()
    src = s.version_2_tree()
    for archive, members in tool_archives(s, src):
        shutil.copy(archive, s.archive)
        s.write_instructions(0)
        helper = s.helper(windows_path(s.ini))
        done = s.window(CAPTION, helper, condition=complete)
        expect_equal(control(done, "listbox")["items"], members, os.path.basename(archive) + ": the list", helper)
        s.press(CAPTION, "Return")
        expect_equal(helper.wait_for_exit(), 0, "exit code", helper)
        expect_equal(snapshot(s.app), snapshot(src), os.path.basename(archive) + ": the application", helper)


def case_failure_state_names_the_reason_and_changes_nothing(s):
    s.install_version_1()
    src = s.version_2_tree()
    members = s.zip_archive(src)
    with open(s.archive, "rb") as f:
        good = f.read()
    with zipfile.ZipFile(s.archive) as z:
        big = z.getinfo("data/big.bin")
    damaged = bytearray(good)
    damaged[big.header_offset + 30 + len(big.filename) + len(big.extra) + 100] ^= 0x55  # the member list still reads
    missing = s.path("missing")
    cases = [
        (bytes(damaged), s.app, None),
        (good, missing, "The destination folder cannot be used: %s\\ does not exist" % windows_path(missing)),
    ]
    before = snapshot(s.app)
    for archive, dest, reason in cases:
        with open(s.archive, "wb") as f:
            f.write(archive)
        s.write_instructions(0, dest=dest)
        helper = s.helper(windows_path(s.ini))
        done = s.window(CAPTION, helper, condition=complete)
        status = "Update failed: the application was not changed. Press Ok to exit."
        expect_equal(control(done, "static", status)["text"], status, "status", helper)
        control(done, "static", "The update could not be applied:")
        reasons = control(done, "listbox")["items"]
        expect(reasons and (reason is None or reasons[0] == reason), "the reasons: %r" % reasons, helper)
        expect(reasons != members, "the members are listed as updated", helper)
        expect_equal(buttons(done)[0], ("OK", False, True), "OK", helper)
        s.press(CAPTION, "Return")
        expect_equal(helper.wait_for_exit(), 0, "exit code", helper)
        trace = helper.trace()
        expect("ZIP message: " + reasons[0] in trace and "Update failed: " + reasons[0] in trace,
               "the reason is not traced", helper)
        expect_equal(snapshot(s.app), before, "the application", helper)
        expect(not os.path.exists(missing), "the missing destination was made", helper)


def case_next_run_clears_what_a_killed_run_left(s):
    """The helper killed while it stages the files (as a crash or the end of
    the session would): the application is as it was, and the helper started
    again with the same instructions removes what the dead run left and
    applies the update."""
    s.install_version_1()
    src = s.version_2_tree()
    rng = random.Random(11)
    words = [bytes(rng.choice(b"abcdefghij") for _ in range(rng.randint(2, 9))) for _ in range(3000)]
    with open(os.path.join(src, "data", "bulk.dat"), "wb") as f:
        f.write(b" ".join(rng.choice(words) for _ in range(2_000_000)))  # a while to decode under qemu
    s.zip_archive(src)
    before = snapshot(s.app)
    s.write_instructions(0)
    helper = s.helper(windows_path(s.ini))

    def staging():
        return [n for n in os.listdir(s.app) if n.startswith(".unziplib-staging-")]
    deadline = time.monotonic() + SLICE_AND_START
    while not staging():
        expect(time.monotonic() < deadline and helper.process.poll() is None, "the helper staged nothing", helper)
        time.sleep(0.05)
    helper.kill_alone()
    left = staging()
    expect(left, "the update ended before it could be interrupted", helper)
    expect_equal({k: v for k, v in snapshot(s.app).items() if not k.startswith(left[0])}, before,
                 "the application after the kill", helper)

    again = s.helper(windows_path(s.ini))
    done = s.window(CAPTION, again, condition=complete)
    status = "Update complete. Press Ok to exit, or Run to launch 'Sample App'."
    expect_equal(control(done, "static", status)["text"], status, "status", again)
    s.press(CAPTION, "Return")
    expect_equal(again.wait_for_exit(), 0, "exit code", again)
    expect(any(t.startswith("ZIP message: removed what an interrupted update left") for t in again.trace()),
           "the second run did not clear the first one's leftovers", again)
    expect_equal(staging(), [], "leftovers", again)
    expect_equal(snapshot(s.app), snapshot(src), "the updated application", again)


CASES = cases_in(globals())


def main():
    parser = command_line(CASES)
    args = parser.parse_args()
    work = tempfile.mkdtemp(prefix="uh-wine-program-")
    session = Session(args, work)
    try:
        CASES[args.case](session)
    except Failure as failure:
        print("FAIL: %s" % failure)
        sys.exit(1)
    finally:
        session.finish()
        shutil.rmtree(work, ignore_errors=True)
    print("PASS")


if __name__ == "__main__":
    main()
