#!/usr/bin/env python3
"""End-to-end runs of the Windows build under Wine: unziplib-extract.exe and
a caller that binds UNZIPLIB.DLL by ordinal 2, on archives made by zip and
Python's zipfile, checked against what unzip (run on Linux) extracts, and on
the archives of the Linux tests' real-tool and hostile tables, which
unziplib-archive-cases (built for this machine) makes.

    wine_e2e.py --build BUILD --wine-run WINE_RUN --prefix PREFIX
                [--archive-cases UNZIPLIB_ARCHIVE_CASES] CASE

Each CASE is one ctest test; the script exits 0 when it passes.
"""
import hashlib
import os
import random
import shutil
import stat
import subprocess
import sys
import tempfile
import time
import zipfile
import zlib

from wine_support import command_line, cases_in, snapshot, windows_path

STEP_BYTES = 32768
ERR_METHOD = 11
ERR_UNSAFE_NAME = 7
ERR_DUPLICATE_NAME = 8
ERR_UNSAFE_LINK = 12
ERR_NO_SPACE = 13
ERR_CRC = 15
ERR_WRITE = 17


class Run:
    def __init__(self, args, work):
        self.args = args
        self.work = work

    def wine(self, program, *arguments, timeout=120):
        command = [self.args.wine_run, "--prefix", self.args.prefix, "--timeout", str(timeout),
                   os.path.join(self.args.build, program), *arguments]
        done = subprocess.run(command, stdin=subprocess.DEVNULL, capture_output=True, text=True,
                              encoding="utf-8", errors="replace", timeout=timeout + 60)
        return done

    def start_server(self):
        """Starts the prefix's Wine server (in this namespace) unless it runs."""
        subprocess.run([self.args.wine_run, "--prefix", self.args.prefix, "--start"], stdin=subprocess.DEVNULL,
                       check=True, timeout=600)

    def server_shares_mounts(self):
        try:
            with open(self.args.prefix + ".state/server.pid") as f:
                pid = int(f.read())
            return os.readlink("/proc/%d/ns/mnt" % pid) == os.readlink("/proc/self/ns/mnt")
        except (OSError, ValueError):
            return False

    def path(self, *parts):
        return os.path.join(self.work, *parts)

    def tree_source(self):
        """A tree with nested folders, an empty folder, a non-ASCII name, an
        empty file and a file of several steps."""
        src = self.path("src")
        os.makedirs(os.path.join(src, "bin", "plugins"))
        os.makedirs(os.path.join(src, "empty"))
        rng = random.Random(17)
        with open(os.path.join(src, "bin", "app.exe"), "wb") as f:
            f.write(bytes(rng.getrandbits(8) for _ in range(5 * STEP_BYTES + 123)))
        with open(os.path.join(src, "bin", "plugins", "readme.txt"), "w") as f:
            f.write("plugins\n" * 500)
        with open(os.path.join(src, "caf\u00e9 \u00fcber.txt"), "w", encoding="utf-8") as f:
            f.write("non-ASCII name\n")
        open(os.path.join(src, "zero.dat"), "wb").close()
        return src

    def zip_tool_archive(self, src, name="tool.zip"):
        archive = self.path(name)
        subprocess.run(["zip", "-q", "-r", archive, "."], cwd=src, check=True)
        return archive

    def python_archive(self, members, name="python.zip"):
        archive = self.path(name)
        with zipfile.ZipFile(archive, "w") as z:
            for member, data, method in members:
                z.writestr(zipfile.ZipInfo(member, (2024, 5, 6, 7, 8, 10)), data, compress_type=method)
        return archive

    def link_archive(self):
        """A link that stays inside the destination, stored as a link (zip -y)."""
        src = self.path("linked")
        os.makedirs(src)
        with open(os.path.join(src, "target.txt"), "w") as f:
            f.write("target\n")
        os.symlink("target.txt", os.path.join(src, "link.txt"))
        archive = self.path("link.zip")
        subprocess.run(["zip", "-q", "-y", "-r", archive, "."], cwd=src, check=True)
        return archive

    def unzip_reference(self, archive):
        out = self.path("reference")
        os.makedirs(out)
        subprocess.run(["unzip", "-q", archive, "-d", out], check=True)
        return snapshot(out)


SKIPPED = 77  # ctest's SKIP_RETURN_CODE for these tests


def skip(reason):
    print("SKIPPED: " + reason)
    sys.exit(SKIPPED)


def fail(message):
    print("FAIL: " + message)
    sys.exit(1)


def expect(condition, message, done=None):
    if not condition:
        if done is not None:
            print("exit code:", done.returncode)
            print("stdout:\n" + done.stdout)
            print("stderr:\n" + done.stderr)
        fail(message)


def case_extract_tool_matches_unzip(run):
    src = run.tree_source()
    for archive in (run.zip_tool_archive(src),
                    run.python_archive([("a/b/deflated.txt", b"deflate me " * 4000, zipfile.ZIP_DEFLATED),
                                        ("a/stored.bin", bytes(range(256)) * 300, zipfile.ZIP_STORED),
                                        ("a/folder/", b"", zipfile.ZIP_STORED)])):
        reference = run.unzip_reference(archive)
        dest = run.path("dest")
        os.makedirs(dest)
        done = run.wine("unziplib-extract.exe", windows_path(archive), windows_path(dest))
        expect(done.returncode == 0, "unziplib-extract.exe failed on " + os.path.basename(archive), done)
        got = snapshot(dest)
        expect(got == reference, "the tree differs from unzip's: %r against %r" % (got, reference), done)
        shutil.rmtree(dest)
        shutil.rmtree(run.path("reference"))


def minisign_key(run, name):
    """A key pair of the real minisign (no password); its public key line."""
    pub, key = run.path(name + ".pub"), run.path(name + ".key")
    subprocess.run(["minisign", "-G", "-f", "-W", "-p", pub, "-s", key], stdin=subprocess.DEVNULL,
                   capture_output=True, check=True)
    with open(pub) as f:
        return key, f.read().splitlines()[1]


def minisign_sign(key, archive, signature):
    subprocess.run(["minisign", "-S", "-s", key, "-m", archive, "-x", signature, "-t", "release"],
                   stdin=subprocess.DEVNULL, capture_output=True, check=True)


def case_extract_tool_verifies_minisign_signatures(run):
    archive = run.python_archive([("app.exe", b"new version\n" * 50, zipfile.ZIP_DEFLATED)])
    key, public = minisign_key(run, "publisher")
    _, other_public = minisign_key(run, "stranger")
    minisign_sign(key, archive, archive + ".minisig")
    with open(archive, "rb") as f:
        good = f.read()
    sha = hashlib.sha256(good).hexdigest()
    changed = run.path("changed.zip")
    with open(changed, "wb") as f:
        f.write(good[:40] + bytes([good[40] ^ 0x20]) + good[41:])
    shutil.copy(archive + ".minisig", changed + ".minisig")
    refused = [
        ("a changed byte", changed, ["--public-key", public], "does not match the archive"),
        ("another key", archive, ["--public-key", other_public], "which this application does not trust"),
        ("no signature", run.path("python.zip"), ["--public-key", public, "--signature", run.path("none.minisig")],
         "cannot be read"),
        ("a wrong SHA-256", archive, ["--sha256", sha[::-1]], "its SHA-256 is " + sha),
    ]
    for what, candidate, options, reason in refused:
        dest = run.path("refused")
        done = run.wine("unziplib-extract.exe", *[windows_path(o) if o.startswith("/") else o for o in options],
                        windows_path(candidate), windows_path(dest))
        expect(done.returncode == 65, "an archive with %s was not refused" % what, done)
        expect(reason in done.stderr, "the refusal of %s does not say why" % what, done)
        expect(not os.path.exists(dest), "an archive with %s wrote something" % what, done)
    dest = run.path("dest")
    done = run.wine("unziplib-extract.exe", "--public-key", public, "--sha256", sha, windows_path(archive),
                    windows_path(dest))
    expect(done.returncode == 0, "a good signature was refused", done)
    with open(os.path.join(dest, "app.exe"), "rb") as f:
        expect(f.read() == b"new version\n" * 50, "the signed archive was not the one extracted", done)


def case_folders_differing_in_case_become_one(run):
    """Folders whose names differ only in case are one folder to Windows: their
    members land in it together, under the first spelling, as Windows tools
    extract them (a folder holds no data of its own, so no member is lost).
    Files that would meet in it stay duplicates (the hostile table)."""
    archive = run.python_archive([("Docs/", b"", zipfile.ZIP_STORED),
                                  ("Docs/a.txt", b"a\n", zipfile.ZIP_STORED),
                                  ("docs/b.txt", b"b\n", zipfile.ZIP_DEFLATED),
                                  ("DOCS/Sub/c.txt", b"c\n", zipfile.ZIP_STORED),
                                  ("docs/sub/d.txt", b"d\n", zipfile.ZIP_STORED),
                                  ("old/NEW.txt", b"new\n", zipfile.ZIP_STORED)])
    dest = run.path("dest")
    os.makedirs(os.path.join(dest, "Old"))  # a folder there already: found whatever its case
    done = run.wine("unziplib-extract.exe", windows_path(archive), windows_path(dest))
    expect(done.returncode == 0, "unziplib-extract.exe failed", done)
    wanted = {"Docs": "folder", "Docs/Sub": "folder", "Old": "folder"}
    for name, data in (("Docs/a.txt", b"a\n"), ("Docs/b.txt", b"b\n"), ("Docs/Sub/c.txt", b"c\n"),
                       ("Docs/Sub/d.txt", b"d\n"), ("Old/NEW.txt", b"new\n")):
        wanted[name] = hashlib.sha256(data).hexdigest()
    got = snapshot(dest)
    expect(got == wanted, "the tree is %r, wanted %r" % (sorted(got), sorted(wanted)), done)


def case_dll_by_ordinal_reports_events_in_order(run):
    data = bytes(random.Random(5).getrandbits(8) for _ in range(3 * STEP_BYTES + 5))
    archive = run.python_archive([("first.bin", data, zipfile.ZIP_DEFLATED),
                                  ("sub/second.txt", b"second\n", zipfile.ZIP_STORED)])
    dest = run.path("dest")
    os.makedirs(dest)
    done = run.wine("unziplib-dll-caller.exe", windows_path(archive), windows_path(dest))
    expect(done.returncode == 0, "the caller failed", done)
    events = [line for line in done.stdout.splitlines() if not line.startswith("message 0 ")]
    wanted = ["begin %d first.bin" % len(data)] + ["step"] * 3 + ["begin 7 sub/second.txt", "end", "result 0"]
    expect(events == wanted, "events %r, wanted %r" % (events, wanted), done)
    with open(os.path.join(dest, "first.bin"), "rb") as f:
        expect(f.read() == data, "first.bin differs")
    with open(os.path.join(dest, "sub", "second.txt"), "rb") as f:
        expect(f.read() == b"second\n", "sub/second.txt differs")


def damaged_archive(run):
    archive = run.python_archive([("good.txt", b"good\n" * 100, zipfile.ZIP_DEFLATED),
                                  ("bad.txt", b"this one gets damaged\n" * 2000, zipfile.ZIP_DEFLATED)],
                                 name="damaged.zip")
    with zipfile.ZipFile(archive) as z:
        info = z.getinfo("bad.txt")
    with open(archive, "r+b") as f:
        f.seek(info.header_offset + 30 + len("bad.txt") + 40)
        byte = f.read(1)
        f.seek(-1, os.SEEK_CUR)
        f.write(bytes([byte[0] ^ 0x55]))
    return archive


def case_damaged_archive_is_refused_and_nothing_written(run):
    archive = damaged_archive(run)
    dest = run.path("dest")
    os.makedirs(dest)
    with open(os.path.join(dest, "good.txt"), "w") as f:
        f.write("the old version\n")
    before = snapshot(dest)
    done = run.wine("unziplib-dll-caller.exe", windows_path(archive), windows_path(dest))
    expect(done.returncode == 0, "the caller failed", done)
    lines = done.stdout.splitlines()
    expect(lines[-2:] == ["end", "result %d" % ERR_CRC] or (lines[-2] == "end" and lines[-1] != "result 0"),
           "the damaged archive was not refused", done)
    expect(any(line.startswith("message %d " % int(lines[-1].split()[1])) for line in lines),
           "no error message names the cause", done)
    expect(snapshot(dest) == before, "the destination changed", done)


def case_file_held_open_fails_the_update_and_changes_nothing(run):
    archive = run.python_archive([("app.exe", b"new version\n" * 50, zipfile.ZIP_DEFLATED),
                                  ("added.txt", b"added\n", zipfile.ZIP_STORED)])
    dest = run.path("dest")
    os.makedirs(dest)
    with open(os.path.join(dest, "app.exe"), "w") as f:
        f.write("old version\n")
    before = snapshot(dest)
    done = run.wine("unziplib-dll-caller.exe", windows_path(archive), windows_path(dest), "--hold", "app.exe")
    expect(done.returncode == 0, "the caller failed", done)
    lines = done.stdout.splitlines()
    expect(lines[-1] == "result %d" % ERR_WRITE, "the update did not fail with a write error", done)
    expect(any("app.exe" in line and "in use" in line for line in lines if line.startswith("message %d" % ERR_WRITE)),
           "the message does not name the file in use", done)
    expect(snapshot(dest) == before, "the destination changed", done)


def case_read_only_file_is_replaced_and_stays_read_only(run):
    archive = run.python_archive([("app.exe", b"new version\n", zipfile.ZIP_DEFLATED)])
    with zipfile.ZipFile(archive, "a") as z:
        info = zipfile.ZipInfo("tool.exe", (2024, 5, 6, 7, 8, 10))
        info.create_system = 3
        info.external_attr = 0o100444 << 16  # read-only in the archive
        z.writestr(info, b"tool\n")
    dest = run.path("dest")
    os.makedirs(dest)
    old = os.path.join(dest, "app.exe")
    with open(old, "w") as f:
        f.write("old version\n")
    os.chmod(old, 0o444)  # Wine shows the read-only attribute
    done = run.wine("unziplib-dll-caller.exe", windows_path(archive), windows_path(dest))
    expect(done.stdout.splitlines()[-1:] == ["result 0"], "the update failed", done)
    with open(old, "rb") as f:
        expect(f.read() == b"new version\n", "app.exe was not replaced", done)
    expect(os.stat(os.path.join(dest, "tool.exe")).st_mode & 0o222 == 0, "tool.exe is not read-only", done)
    expect(sorted(os.listdir(dest)) == ["app.exe", "tool.exe"], "left-overs: %r" % os.listdir(dest), done)


class SmallDisk:
    """A tmpfs of its own size, mounted for the time of a case. Wine's server
    opens and moves the files for its programs, so it must see the mount:
    the test and the server must share one mount namespace of wine-run.sh's
    (scripts/build-windows.sh --test runs every test so). Elsewhere the case
    is skipped (ctest shows it as not run)."""

    def __init__(self, run, size):
        self.path = run.path("small")
        self.size = size
        self.run = run

    def __enter__(self):
        if not os.environ.get("UH_WINE_NAMESPACE"):
            skip("not in wine-run.sh's namespace (run it through scripts/build-windows.sh --test)")
        self.run.start_server()
        if not self.run.server_shares_mounts():
            skip("the Wine server runs in another mount namespace and would not see the small disk")
        os.makedirs(self.path)
        done = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=%d" % self.size, "tmpfs", self.path],
                              capture_output=True, text=True)
        if done.returncode != 0:
            skip("cannot mount a tmpfs here: " + done.stderr.strip())
        return self.path

    def __exit__(self, *error):
        subprocess.run(["umount", "--lazy", self.path], check=True)  # whatever Wine still holds there


def case_full_disk_fails_the_update_and_changes_nothing(run):
    """A disk too small for the members is refused before anything is
    written; a disk that another program fills in the middle of the update
    fails it with the same error, every step undone."""
    with SmallDisk(run, 1024 * 1024) as disk:
        dest = os.path.join(disk, "dest")
        os.makedirs(os.path.join(dest, "sub"))
        with open(os.path.join(dest, "app.exe"), "w") as f:
            f.write("old version\n")
        with open(os.path.join(dest, "sub", "old.txt"), "w") as f:
            f.write("old\n")
        before = snapshot(dest)
        too_big = run.python_archive([("app.exe", b"new version\n", zipfile.ZIP_DEFLATED),
                                      ("big.bin", b"\x01" * (2 << 20), zipfile.ZIP_DEFLATED)], name="too-big.zip")
        done = run.wine("unziplib-extract.exe", windows_path(too_big), windows_path(dest))
        expect(done.returncode == ERR_NO_SPACE, "exit code %d, wanted %d" % (done.returncode, ERR_NO_SPACE), done)
        expect("Not enough free space in the destination" in done.stderr, "no message says the disk is full", done)
        expect(snapshot(dest) == before, "the destination changed", done)

        fits = run.python_archive([("app.exe", b"new version\n", zipfile.ZIP_DEFLATED),
                                   ("sub/new.txt", b"new\n", zipfile.ZIP_STORED),
                                   ("b.bin", random.Random(3).randbytes(300 * 1024), zipfile.ZIP_STORED)],
                                  name="fits.zip")
        done = run.wine("unziplib-dll-caller.exe", windows_path(fits), windows_path(dest),
                        "--fill", windows_path(os.path.join(disk, "filler")), "b.bin")
        lines = done.stdout.splitlines()
        expect(any(line.startswith("filled ") for line in lines), "the disk was not filled", done)
        expect(lines[-1:] == ["result %d" % ERR_NO_SPACE], "the update did not fail for want of space", done)
        expect(any(line.startswith("message %d Not enough free space" % ERR_NO_SPACE) for line in lines),
               "no message says the disk is full", done)
        expect(snapshot(dest) == before, "the destination changed", done)


def case_exception_from_the_callback_crosses_the_dll(run):
    archive = run.python_archive([("one.txt", b"one\n", zipfile.ZIP_STORED)])
    dest = run.path("dest")
    os.makedirs(dest)
    done = run.wine("unziplib-dll-caller.exe", windows_path(archive), windows_path(dest), "--throw")
    expect(done.returncode == 0, "the caller died", done)
    expect("exception thrown by the callback" in done.stdout.splitlines(), "the exception did not come back", done)
    expect(snapshot(dest) == {}, "the destination changed", done)


def prefix_processes(run, image):
    """The Unix processes of this prefix that run the Windows program image."""
    found = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open("/proc/%s/cmdline" % pid, "rb") as f:
                command = f.read().lower()
            with open("/proc/%s/environ" % pid, "rb") as f:
                environment = f.read().split(b"\0")
        except OSError:
            continue
        if image.lower().encode() in command and b"WINEPREFIX=" + run.args.prefix.encode() in environment:
            found.append(int(pid))
    return found


def case_a_process_left_running_does_not_hold_the_output(run):
    """A Windows process that a program starts and leaves running (here
    notepad, started by cmd with its standard handles) keeps those handles:
    wine-run.sh still ends with the program, or CTest and these scripts, which
    read its output through pipes, would wait for the pipes' end for as long
    as that process lives."""
    command = [run.args.wine_run, "--prefix", run.args.prefix, "--timeout", "60",
               "cmd", "/c", "start /b notepad.exe & echo started"]
    try:
        try:
            done = subprocess.run(command, stdin=subprocess.DEVNULL, capture_output=True, text=True,
                                  encoding="utf-8", errors="replace", timeout=150)
        except subprocess.TimeoutExpired:
            fail("wine-run.sh did not end while the process its program started ran on")
        expect(done.returncode == 0 and "started" in done.stdout, "cmd did not run", done)
        deadline = time.monotonic() + 60
        while not prefix_processes(run, "notepad.exe"):
            expect(time.monotonic() < deadline, "notepad never ran, so the case shows nothing", done)
            time.sleep(0.5)
    finally:
        for pid in prefix_processes(run, "notepad.exe"):
            os.kill(pid, 9)


def case_hostile_and_unsupported_archives_are_refused(run):
    dest = run.path("dest")
    os.makedirs(dest)
    with open(os.path.join(dest, "keep.txt"), "w") as f:
        f.write("kept\n")
    before = snapshot(dest)
    cases = [
        (run.python_archive([("ok.txt", b"ok", zipfile.ZIP_STORED), ("../evil.txt", b"evil", zipfile.ZIP_STORED)],
                            name="dotdot.zip"), ERR_UNSAFE_NAME),
        (run.python_archive([("c:/evil.txt", b"evil", zipfile.ZIP_STORED)], name="drive.zip"), ERR_UNSAFE_NAME),
        # Debian has no mingw builds of libbz2, liblzma or libzstd.
        (run.python_archive([("packed.txt", b"bzip2 " * 100, zipfile.ZIP_BZIP2)], name="bzip2.zip"), ERR_METHOD),
        (run.python_archive([("packed.txt", b"lzma " * 100, zipfile.ZIP_LZMA)], name="lzma.zip"), ERR_METHOD),
        (run.link_archive(), ERR_UNSAFE_LINK),
        # A device name: Windows cannot hold it as a file.
        (run.python_archive([("ok.txt", b"ok", zipfile.ZIP_STORED), ("sub/aux.txt", b"x", zipfile.ZIP_STORED)],
                            name="device.zip"), ERR_WRITE),
        # Names that differ only in case are one file on Windows: which one
        # would win is not the archive's to say.
        (run.python_archive([("Read Me.txt", b"one", zipfile.ZIP_STORED), ("docs/x", b"x", zipfile.ZIP_STORED),
                             ("READ ME.TXT", b"two", zipfile.ZIP_STORED)], name="case.zip"), ERR_DUPLICATE_NAME),
    ]
    for archive, code in cases:
        done = run.wine("unziplib-extract.exe", windows_path(archive), windows_path(dest))
        expect(done.returncode == code, "%s: exit code %d, wanted %d" % (os.path.basename(archive),
                                                                        done.returncode, code), done)
        expect(snapshot(dest) == before, os.path.basename(archive) + " changed the destination", done)
        expect(not os.path.exists(run.path("evil.txt")), "a file was written outside the destination", done)


# ---- the Linux tests' real-tool and hostile tables, under Wine ----
#
# unziplib-archive-cases, built for this machine from the tables' own
# sources, makes every case's archive (and the reference reader's tree, or
# the hostile case's folders); each runs here through unziplib-extract.exe.
# Windows differs from Linux only where these rules say, taken from the
# archive itself and checked member by member in archive order, as the
# library checks them: a member of a method that this build does not decode
# (bzip2, LZMA, XZ, Zstandard) is refused as unsupported, and a link member
# is refused as a link, before anything is written; an encrypted member is
# refused as such everywhere, whatever its method. Each case prints its time.

DECODED_METHODS = (zipfile.ZIP_STORED, zipfile.ZIP_DEFLATED)
ERR_PREFIX = "unziplib-extract: error "

# Names that Windows cannot hold, which Linux extracts as their bytes.
WINDOWS_REFUSES_NAMES = {
    "bytes_kept_from_unix_host": "names in bytes that are not UTF-8 have no UTF-16 form",
    "shift_jis_trail_byte_5c": "names in bytes that are not UTF-8 have no UTF-16 form",
}


def windows_outcome(linux_code, archive):
    """The code the case ends with on Windows, and why it differs from
    Linux's (None when it does not)."""
    try:
        with zipfile.ZipFile(archive) as z:
            members = z.infolist()
    except (zipfile.BadZipFile, OSError, ValueError, NotImplementedError):
        return linux_code, None  # refused for its structure, alike everywhere
    for m in members:
        if m.flag_bits & 0x1:
            return linux_code, None  # encryption is refused before the method is looked at, alike everywhere
        if any(part.lower().startswith(".unziplib-") for part in m.filename.replace("\\", "/").split("/")):
            return linux_code, None  # the library's own names are refused before the member's kind, alike everywhere
        mode = m.external_attr >> 16 if m.create_system == 3 else 0
        folder = stat.S_ISDIR(mode) or m.filename.endswith("/")
        if not folder and m.compress_type not in DECODED_METHODS:
            return ERR_METHOD, "method %d is not decoded on Windows" % m.compress_type
        if stat.S_ISLNK(mode):
            return ERR_UNSAFE_LINK, "links are not made on Windows"
    return linux_code, None


def exported_cases(run, table):
    """The table's cases: (label, Linux's code, the message's text, folder)."""
    out = run.path("cases-" + table)
    done = subprocess.run([run.args.archive_cases, table, out], stdin=subprocess.DEVNULL, capture_output=True,
                          text=True, errors="replace", timeout=600)
    expect(done.returncode == 0, "unziplib-archive-cases could not make the %s archives" % table, done)
    cases = []
    with open(os.path.join(out, "cases.tsv"), encoding="utf-8") as f:
        for line in f:
            label, code, text = line.rstrip("\n").split("\t")
            cases.append((label, int(code), text, os.path.join(out, label)))
    expect(cases, "the %s table is empty" % table)
    return cases


def read_only(mode):
    """What Windows keeps of a mode: the read-only attribute."""
    return mode & 0o222 == 0


def reference_tree(listing):
    """reference.tsv as {path: (type, size, crc, read-only)}, paths in bytes."""
    tree = {}
    with open(listing, "rb") as f:
        for line in f:
            kind, mode, size, crc, path = line.rstrip(b"\n").split(b"\t", 4)
            if path == b".":
                continue
            if kind == b"d":
                tree[path] = ("d", 0, 0, False)
            else:
                tree[path] = (kind.decode(), int(size), int(crc), read_only(int(mode, 8)))
    return tree


def extracted_tree(folder):
    """The same of what an extraction left."""
    tree = {}
    top = os.fsencode(folder)
    for root, dirs, files in os.walk(top):
        for name in dirs + files:
            path = os.path.join(root, name)
            key = os.path.relpath(path, top)
            st = os.lstat(path)
            if stat.S_ISDIR(st.st_mode):
                tree[key] = ("d", 0, 0, False)
            elif stat.S_ISREG(st.st_mode):
                with open(path, "rb") as data:
                    tree[key] = ("f", st.st_size, zlib.crc32(data.read()), read_only(st.st_mode))
            else:
                tree[key] = ("o", 0, 0, False)
    return tree


def full_snapshot(folder):
    """Every entry below folder as it is on disk: kind, contents or link
    target, mode and time, links not followed."""
    found = {}
    for root, dirs, files in os.walk(folder):
        for name in dirs + files:
            path = os.path.join(root, name)
            st = os.lstat(path)
            if stat.S_ISLNK(st.st_mode):
                what = "link " + os.readlink(path)
            elif stat.S_ISREG(st.st_mode):
                with open(path, "rb") as data:
                    what = hashlib.sha256(data.read()).hexdigest()
            else:
                what = "folder"
            found[os.path.relpath(path, folder)] = (what, stat.S_IMODE(st.st_mode), st.st_mtime_ns)
    return found


def tree_difference(wanted, got):
    lines = []
    for path in sorted(set(wanted) | set(got)):
        if wanted.get(path) != got.get(path):
            lines.append("  %r: wanted %r, got %r" % (path, wanted.get(path), got.get(path)))
    return "\n".join(lines)


def error_lines(done):
    return [line for line in done.stderr.splitlines() if line.startswith(ERR_PREFIX)]


def report(table, failures, count):
    if failures:
        fail("%d of the %d %s cases differ under Wine:\n%s" % (len(failures), count, table, "\n".join(failures)))
    print("%d %s cases" % (count, table))


def refused_as_expected(done, code, cause, label):
    """What is wrong with a refusal: its exit code, or its one error message."""
    errors = error_lines(done)
    if done.returncode != code:
        return "%s: exit code %d, wanted %d; %r" % (label, done.returncode, code, errors)
    if len(errors) != 1 or not errors[0].startswith(ERR_PREFIX + "%d: " % code):
        return "%s: wanted one error %d, got %r" % (label, code, errors)
    if cause and cause not in errors[0]:
        return "%s: the message %r does not name the cause %r" % (label, errors[0], cause)
    return None


def member_count(archive):
    try:
        with zipfile.ZipFile(archive) as z:
            return len(z.infolist())
    except (zipfile.BadZipFile, OSError, ValueError, NotImplementedError):
        return 0


MANY_MEMBERS = 65535


def case_real_tool_archives_extract_as_on_linux(run):
    """The real-tool table's good archives (made without links) of fewer
    than 65,535 members: the tree the Linux build extracts, which is the
    reference reader's, with paths and contents alike and the read-only
    attribute where the mode has no write bit; or, where Windows differs,
    refused with nothing written."""
    extract_good_cases(run, lambda count: count < MANY_MEMBERS, "real-tool", timeout=120)


def case_real_tool_archives_of_65535_members_or_more(run):
    """The same for the archives of 65,535 members or more: a minute or two
    each under Wine on a quiet machine, several on a busy one, a test of
    their own."""
    extract_good_cases(run, lambda count: count >= MANY_MEMBERS, "many-member real-tool", timeout=480)


def extract_good_cases(run, wanted, table, timeout):
    cases = [c for c in exported_cases(run, "good") if wanted(member_count(os.path.join(c[3], "archive.zip")))]
    expect(cases, "no %s cases" % table)
    failures = []
    for label, _, notice, folder in cases:
        archive = os.path.join(folder, "archive.zip")
        dest = run.path("out", label)
        os.makedirs(dest)
        code, why = windows_outcome(0, archive)
        if label in WINDOWS_REFUSES_NAMES:
            code, why = ERR_WRITE, WINDOWS_REFUSES_NAMES[label]
        started = time.monotonic()
        done = run.wine("unziplib-extract.exe", windows_path(archive), windows_path(dest), timeout=timeout)
        print("%s: %.1f s" % (label, time.monotonic() - started))
        if code != 0:
            problem = refused_as_expected(done, code, None, label + " (" + why + ")")
            if problem is None and os.listdir(dest):
                problem = "%s: refused, but it left %r" % (label, os.listdir(dest))
        elif done.returncode != 0:
            problem = "%s: exit code %d: %s" % (label, done.returncode, done.stderr.strip())
        else:
            difference = tree_difference(reference_tree(os.path.join(folder, "reference.tsv")),
                                         extracted_tree(dest))
            problem = label + ": the tree differs from Linux's:\n" + difference if difference else None
            if problem is None and notice and notice not in done.stdout:
                problem = "%s: no message says %r: %r" % (label, notice, done.stdout)
        if problem:
            failures.append(problem)
        shutil.rmtree(dest, ignore_errors=True)
    report(table, failures, len(cases))


def case_refused_real_tool_archives_change_nothing(run):
    """The real-tool table's refused archives: each with its code and a
    message naming the cause (where Windows refuses for another reason, that
    one), the destination unchanged."""
    cases = exported_cases(run, "refused")
    failures = []
    for label, linux_code, cause, folder in cases:
        archive = os.path.join(folder, "archive.zip")
        dest = run.path("refused", label)
        os.makedirs(dest)
        with open(os.path.join(dest, "keep.txt"), "w") as f:
            f.write("old content\n")
        before = full_snapshot(dest)
        code, why = windows_outcome(linux_code, archive)
        done = run.wine("unziplib-extract.exe", windows_path(archive), windows_path(dest))
        problem = refused_as_expected(done, code, None if why else cause, label)
        if problem is None and full_snapshot(dest) != before:
            problem = label + ": the destination changed:\n" + tree_difference(before, full_snapshot(dest))
        if problem:
            failures.append(problem)
    report("refused real-tool", failures, len(cases))


def case_hostile_archives_change_nothing(run):
    """The hostile table: each archive refused with its code (a link member
    as a link), the destination and the folder beside it unchanged, times
    included."""
    cases = exported_cases(run, "hostile")
    failures = []
    for label, linux_code, _, folder in cases:
        work = run.path("hostile", label)
        shutil.copytree(os.path.join(folder, "work"), work, symlinks=True)
        archive = os.path.join(work, "hostile.zip")
        before = full_snapshot(work)
        code, _ = windows_outcome(linux_code, archive)
        done = run.wine("unziplib-extract.exe", windows_path(archive), windows_path(os.path.join(work, "dest")))
        problem = refused_as_expected(done, code, None, label)
        if problem is None and full_snapshot(work) != before:
            problem = label + ": the folders changed:\n" + tree_difference(before, full_snapshot(work))
        if problem:
            failures.append(problem)
    report("hostile", failures, len(cases))


CASES = cases_in(globals())


def main():
    parser = command_line(CASES)
    parser.add_argument("--archive-cases", help="unziplib-archive-cases, built for this machine")
    args = parser.parse_args()
    work = tempfile.mkdtemp(prefix="uh-wine-")
    try:
        CASES[args.case](Run(args, work))
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print("PASS")


if __name__ == "__main__":
    main()
