#!/usr/bin/env python3
"""Extraction benchmark: our unzip library against unzip, 7z, Python's zipfile
and bsdtar.

Makes five archives (deterministically, from files found on this machine and
from generated text, never downloaded), caches them in a work folder with a
stamp, then extracts each one with every tool that reads it, alternating,
several rounds, into a fresh empty folder per run that is deleted afterwards,
and prints each tool's median wall time, CPU time, peak memory and ratio to
ours in one table, then the goals with what was measured against them.

Ours makes its output durable; the peers do not, so each peer also gets a
column with sync -f on its output folder added (timed right after its run).
The floor, measured in the same rounds, is the same output written durably
with no archive and no decoding (durable-write-floor): one stream of the same
size and an fdatasync, or for B the same files and one syncfs.

  A   ~1.08 GB in 200 files of 1 to 17 MiB, deflate (binaries and text)
  A0  the same files, stored
  B   20,000 files of 1 to 16 KiB in 421 folders, deflate (text)
  C   one 512 MiB log file, deflate
  Z   the files of A, Zstandard (level 3, by the zstd command); unzip and
      Python's zipfile do not read it, so against 7z and bsdtar only

Usually run through bench/run.sh, which builds the tools first. Settings come
from the environment: BENCH_DIR (work folder), BENCH_RUNS (rounds, default 3),
BENCH_SCALE (1 = the shapes above; 0.05 for a quick smoke run), BENCH_TOOLS
(comma-separated subset of the tool keys), BENCH_CPUS (a taskset list such as
0,1: every tool, and the floor, runs held to those cores, so that a machine
with more cores measures what one with that many would). Python 3 standard
library only.
"""

import argparse
import datetime
import hashlib
import json
import os
import random
import shutil
import statistics
import struct
import subprocess
import sys
import time
import zipfile
import zlib

# Bump when the generated content or the way the archives are made changes, so
# that cached archives are made again.
GEN_VERSION = 1

MIB = 1024 * 1024
KIB = 1024

# Files that are already compressed say little about deflate; the corpus for
# archive A leaves them out.
COMPRESSED_SUFFIXES = (
    ".gz", ".xz", ".bz2", ".zst", ".lz4", ".lzma", ".br", ".zip", ".jar", ".whl", ".7z",
    ".png", ".jpg", ".jpeg", ".gif", ".webp", ".ico", ".svgz", ".woff", ".woff2", ".otf.gz",
    ".deb", ".rpm", ".cab", ".pak", ".ogg", ".mp3", ".flac",
)
TEXT_SUFFIXES = (
    ".h", ".hpp", ".c", ".cc", ".cpp", ".py", ".txt", ".md", ".rst", ".html", ".htm", ".xml",
    ".json", ".css", ".js", ".sh", ".pl", ".pm", ".tcl", ".cmake", ".conf", ".ini", ".desktop",
    ".svg", ".po", ".tex", ".el", ".rb", ".lua", ".yaml", ".yml", ".cfg", ".in", ".am", ".m4",
)


def log(message):
    print(message, file=sys.stderr, flush=True)


# ---------------------------------------------------------------------------
# Content

def corpus_files(roots, want):
    """Regular files under roots, walked in sorted order, that pass want()."""
    for root in roots:
        if not os.path.isdir(root):
            continue
        for dirpath, dirnames, filenames in os.walk(root, followlinks=False):
            dirnames.sort()
            for name in sorted(filenames):
                path = os.path.join(dirpath, name)
                try:
                    if os.path.islink(path) or not os.path.isfile(path):
                        continue
                    if os.path.getsize(path) == 0:
                        continue
                except OSError:
                    continue
                if want(path):
                    yield path


class CorpusStream:
    """The files of a corpus concatenated in sorted order; read(n) returns
    exactly n bytes, starting over from the first file when the corpus runs out
    (and from generated text when the corpus is empty)."""

    def __init__(self, roots, want, label):
        self.roots = roots
        self.want = want
        self.label = label
        self.files_used = 0
        self.bytes_from_files = 0
        self.wrapped = 0
        self.first = None
        self.last = None
        self._iter = None
        self._buffer = bytearray()
        self._fallback = None

    def _next_file(self):
        while True:
            if self._iter is None:
                self._iter = corpus_files(self.roots, self.want)
            for path in self._iter:
                try:
                    with open(path, "rb") as f:
                        data = f.read()
                except OSError:
                    continue
                if not data:
                    continue
                self.files_used += 1
                self.bytes_from_files += len(data)
                self.first = self.first or path
                self.last = path
                return data
            if self.files_used == 0:
                if self._fallback is None:
                    self._fallback = LogWriter(random.Random(f"fallback-{self.label}"))
                return self._fallback.chunk(MIB)
            self.wrapped += 1
            self._iter = None

    def read(self, n):
        while len(self._buffer) < n:
            self._buffer += self._next_file()
        out = bytes(self._buffer[:n])
        del self._buffer[:n]
        return out


def want_for_a(path):
    lower = path.lower()
    return not lower.endswith(COMPRESSED_SUFFIXES)


def want_text(path):
    lower = path.lower()
    if not lower.endswith(TEXT_SUFFIXES):
        return False
    try:
        with open(path, "rb") as f:
            head = f.read(4096)
    except OSError:
        return False
    return b"\0" not in head


class LogWriter:
    """Log-like lines from a seeded generator: timestamps that move forward,
    levels, threads, components, messages with identifiers and numbers."""

    LEVELS = ["INFO"] * 70 + ["DEBUG"] * 20 + ["WARN"] * 7 + ["ERROR"] * 3
    COMPONENTS = [
        "sync.Scheduler", "sync.Worker", "net.HttpClient", "net.Connection", "store.Cache",
        "store.Database", "auth.Session", "auth.TokenStore", "update.Downloader", "update.Verifier",
        "ui.MainWindow", "ui.Progress", "fs.Watcher", "fs.Indexer", "core.Config", "core.Plugins",
    ]
    USERS = ["alice", "bob", "carol", "dave", "erin", "frank", "grace", "heidi", "ivan", "judy"]
    PATHS = ["/api/v1/items", "/api/v1/users", "/api/v2/sync", "/static/app.js", "/health",
             "/api/v1/files", "/api/v2/updates/check", "/login", "/logout", "/api/v1/search"]
    WORDS = ("request completed cache miss hit retry connection opened closed timeout batch "
             "processed scheduled queued item record user session token refreshed expired "
             "file changed indexed skipped update available downloaded verified applied "
             "config loaded plugin started stopped slow query rows returned").split()

    def __init__(self, rng):
        self.rng = rng
        self.t = datetime.datetime(2024, 3, 1, 0, 0, 0)
        self.ms = 0
        self.line_no = 0

    def line(self):
        r = self.rng
        self.ms += r.randrange(0, 40)
        stamp = self.t + datetime.timedelta(milliseconds=self.ms)
        level = r.choice(self.LEVELS)
        comp = r.choice(self.COMPONENTS)
        thread = f"worker-{r.randrange(8)}"
        kind = r.randrange(6)
        if kind == 0:
            msg = (f"{r.choice(['GET', 'GET', 'POST', 'PUT'])} {r.choice(self.PATHS)} "
                   f"status={r.choice([200, 200, 200, 204, 304, 404, 500])} "
                   f"bytes={r.randrange(100, 90000)} elapsed={r.randrange(1, 900)}ms")
        elif kind == 1:
            msg = (f"user={r.choice(self.USERS)} session={r.getrandbits(48):012x} "
                   f"{r.choice(self.WORDS)} {r.choice(self.WORDS)}")
        elif kind == 2:
            msg = (f"batch id={r.randrange(1000000)} items={r.randrange(1, 500)} "
                   f"{r.choice(self.WORDS)} in {r.randrange(1, 5000)}ms")
        elif kind == 3:
            msg = (f"file /home/{r.choice(self.USERS)}/Documents/report-{r.randrange(1000)}.txt "
                   f"{r.choice(self.WORDS)} size={r.randrange(1, 10000000)}")
        elif kind == 4:
            msg = " ".join(r.choice(self.WORDS) for _ in range(r.randrange(3, 12)))
        else:
            msg = (f"{r.choice(self.WORDS)} key=k{r.randrange(5000)} "
                   f"value={r.random():.6f} attempt={r.randrange(1, 4)}")
        self.line_no += 1
        return (f"{stamp:%Y-%m-%d %H:%M:%S}.{stamp.microsecond // 1000:03d} {level:<5} "
                f"[{thread}] {comp} - {msg}\n")

    def chunk(self, n):
        parts = []
        size = 0
        while size < n:
            s = self.line()
            parts.append(s)
            size += len(s)
        return "".join(parts).encode()[:n]


# ---------------------------------------------------------------------------
# Trees and archives

FIXED_MTIME = datetime.datetime(2024, 1, 2, 3, 4, 6, tzinfo=datetime.timezone.utc).timestamp()


def fix_tree_metadata(root):
    """Fixed permissions and modification times, so the archives come out the
    same byte for byte."""
    for dirpath, dirnames, filenames in os.walk(root, topdown=False):
        for name in filenames:
            path = os.path.join(dirpath, name)
            os.chmod(path, 0o644)
            os.utime(path, (FIXED_MTIME, FIXED_MTIME))
        os.chmod(dirpath, 0o755)
        os.utime(dirpath, (FIXED_MTIME, FIXED_MTIME))


def sizes_for_a(count, total, rng):
    """count sizes between 1 and 17 MiB, skewed toward the small end, adding up
    to about total bytes."""
    lo, hi = 1 * MIB, 17 * MIB
    raw = [lo * (hi / lo) ** rng.random() for _ in range(count)]
    excess = [s - lo for s in raw]
    want = max(0, total - lo * count)
    for _ in range(50):
        have = sum(excess)
        if have <= 0:
            break
        k = want / have
        excess = [min(hi - lo, e * k) for e in excess]
    return [int(lo + e) for e in excess]


def make_tree_a(root, scale):
    count = max(1, round(200 * scale))
    total = int(1_080_000_000 * scale)
    rng = random.Random("archive-A")
    sizes = sizes_for_a(count, total, rng)
    stream = CorpusStream(["/usr/lib", "/usr/share", "/usr/bin", "/usr/libexec"], want_for_a, "A")
    top = os.path.join(root, "payload")
    os.makedirs(top)
    for i, size in enumerate(sizes):
        with open(os.path.join(top, f"part-{i:03d}.bin"), "wb") as f:
            f.write(stream.read(size))
    fix_tree_metadata(root)
    return {"files": count, "bytes": sum(sizes), "corpus_files": stream.files_used,
            "corpus_first": stream.first, "corpus_last": stream.last, "corpus_wrapped": stream.wrapped}


def folders_for_b(count):
    """count folders: tree/, tree/dNN/, tree/dNN/eMM/, depth first; 421 gives
    twenty folders of twenty."""
    folders = ["tree"]
    for d in range(20):
        folders.append(f"tree/d{d:02d}")
        for e in range(20):
            folders.append(f"tree/d{d:02d}/e{e:02d}")
    i = 0
    while len(folders) < count:  # more than 421: a further level
        folders.append(f"{folders[1 + i % 420]}/x{i // 420:02d}")
        i += 1
    return folders[:max(1, count)]


def make_tree_b(root, scale):
    count = max(1, round(20000 * scale))
    folders = folders_for_b(max(1, round(421 * scale)))
    rng = random.Random("archive-B")
    stream = CorpusStream(["/usr/include", "/usr/share", "/usr/lib/python3"], want_text, "B")
    extensions = [".txt", ".json", ".html", ".xml", ".h", ".cpp", ".py", ".css", ".js", ".ini"]
    for folder in folders:
        os.makedirs(os.path.join(root, folder))
    total = 0
    for i in range(count):
        folder = folders[rng.randrange(len(folders))]
        size = rng.randint(1 * KIB, 16 * KIB)
        name = f"f{i:05d}{extensions[rng.randrange(len(extensions))]}"
        with open(os.path.join(root, folder, name), "wb") as f:
            f.write(stream.read(size))
        total += size
    fix_tree_metadata(root)
    return {"files": count, "folders": len(folders), "bytes": total, "corpus_files": stream.files_used,
            "corpus_wrapped": stream.wrapped}


def make_tree_c(root, scale):
    size = int(512 * MIB * scale)
    writer = LogWriter(random.Random("archive-C"))
    os.makedirs(os.path.join(root, "logs"))
    written = 0
    with open(os.path.join(root, "logs", "service.log"), "wb") as f:
        while written < size:
            data = writer.chunk(min(4 * MIB, size - written))
            f.write(data)
            written += len(data)
    fix_tree_metadata(root)
    return {"files": 1, "bytes": written, "lines": writer.line_no}


def zip_list(root):
    """Folders and files under root in a fixed order: a folder, its files, then
    its subfolders."""
    entries = []

    def walk(rel):
        full = os.path.join(root, rel) if rel else root
        names = sorted(os.listdir(full))
        subdirs = [n for n in names if os.path.isdir(os.path.join(full, n))]
        files = [n for n in names if n not in subdirs]
        if rel:
            entries.append(rel + "/")
        entries.extend(os.path.join(rel, n) if rel else n for n in files)
        for d in subdirs:
            walk(os.path.join(rel, d) if rel else d)

    walk("")
    return entries


def make_zip(root, out_path, stored):
    tmp = out_path + ".tmp"
    if os.path.exists(tmp):
        os.remove(tmp)
    entries = zip_list(root)
    env = dict(os.environ, TZ="UTC", LC_ALL="C")
    args = ["zip", "-q", "-X", "-0" if stored else "-6", "-@", tmp]
    subprocess.run(args, cwd=root, input="\n".join(entries) + "\n", text=True, env=env, check=True)
    os.replace(tmp, out_path)


def make_zstd_zip(root, out_path):
    """The archive of root with every file compressed by the zstd command:
    no ZIP writer on the machine writes Zstandard members (method 93), so
    the headers are written here, as zip lays them out."""
    tmp = out_path + ".tmp"
    mtime = int(FIXED_MTIME)
    stamp = datetime.datetime.fromtimestamp(mtime, datetime.timezone.utc)
    dos_time = (stamp.hour << 11) | (stamp.minute << 5) | (stamp.second // 2)
    dos_date = ((stamp.year - 1980) << 9) | (stamp.month << 5) | stamp.day
    extra = struct.pack("<HHBI", 0x5455, 5, 1, mtime)  # the modification time, to the second
    central = []
    with open(tmp, "wb") as out:
        for entry in zip_list(root):
            path = os.path.join(root, entry)
            folder = entry.endswith("/")
            if folder:
                data, packed, method, mode = b"", b"", 0, 0o40755
            else:
                with open(path, "rb") as f:
                    data = f.read()
                packed = subprocess.run(["zstd", "-q", "-c", "-3", path], capture_output=True, check=True).stdout
                method, mode = 93, 0o100644
            name = entry.encode()
            offset = out.tell()
            if offset + len(packed) > 0xFFFFFFFF:
                raise RuntimeError("archive Z needs zip64 at this scale")
            fixed = struct.pack("<HHHHHIIIHH", 63, 0, method, dos_time, dos_date, zlib.crc32(data), len(packed),
                                len(data), len(name), len(extra))
            out.write(b"PK\x03\x04" + fixed + name + extra + packed)
            central.append(b"PK\x01\x02" + struct.pack("<H", 0x033F) + fixed +
                           struct.pack("<HHHII", 0, 0, 0, (mode << 16) | (0x10 if folder else 0), offset) +
                           name + extra)
        start = out.tell()
        directory = b"".join(central)
        out.write(directory)
        out.write(b"PK\x05\x06" + struct.pack("<HHHHIIH", 0, 0, len(central), len(central), len(directory), start, 0))
    os.replace(tmp, out_path)


def sha256_of(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        while True:
            block = f.read(4 * MIB)
            if not block:
                break
            h.update(block)
    return h.hexdigest()


# floor: how the same output is written durably with no archive: "stream",
# one file of the same size and an fdatasync; "files", the same files and
# one syncfs.
ARCHIVES = {
    "A": {"title": "A: ~1.08 GB in 200 files of 1 to 17 MiB, deflate", "tree": "A", "stored": False,
          "floor": "stream"},
    "A0": {"title": "A0: the same, stored", "tree": "A", "stored": True, "floor": "stream"},
    "B": {"title": "B: 20,000 files of 1 to 16 KiB in 421 folders, deflate", "tree": "B", "stored": False,
          "floor": "files"},
    "C": {"title": "C: one 512 MiB log file, deflate", "tree": "C", "stored": False, "floor": "stream"},
    "Z": {"title": "Z: the files of A, Zstandard", "tree": "A", "stored": False, "zstd": True,
          "tools": ("ours", "7z", "bsdtar", "component", "floor"), "floor": "stream"},
}
TREE_MAKERS = {"A": make_tree_a, "B": make_tree_b, "C": make_tree_c}


def scale_tag(scale):
    return f"s{scale:g}"


def archive_path(work, name, scale):
    return os.path.join(work, "archives", f"{name}-{scale_tag(scale)}.zip")


def stamp_path(work, name, scale):
    return archive_path(work, name, scale)[:-4] + ".stamp"


def cached(work, name, scale):
    """The stamp of an archive made before with these settings, or None."""
    try:
        with open(stamp_path(work, name, scale)) as f:
            stamp = json.load(f)
        if stamp.get("version") != GEN_VERSION or stamp.get("scale") != scale:
            return None
        if os.path.getsize(archive_path(work, name, scale)) != stamp.get("zip_bytes"):
            return None
        return stamp
    except (OSError, ValueError):
        return None


def prepare_archives(work, names, scale):
    """Makes the archives that are not cached yet; returns their stamps."""
    os.makedirs(os.path.join(work, "archives"), exist_ok=True)
    stamps = {}
    missing = [n for n in names if cached(work, n, scale) is None]
    for tree in sorted({ARCHIVES[n]["tree"] for n in missing}):
        src = os.path.join(work, "src", f"{tree}-{scale_tag(scale)}")
        if os.path.exists(src):
            shutil.rmtree(src)
        os.makedirs(src)
        log(f"making the files of {tree} (scale {scale:g}) in {src}")
        t0 = time.perf_counter()
        info = TREE_MAKERS[tree](src, scale)
        log(f"  {info} in {time.perf_counter() - t0:.1f} s")
        for name in [n for n in missing if ARCHIVES[n]["tree"] == tree]:
            out = archive_path(work, name, scale)
            log(f"zipping {name} into {out}")
            t0 = time.perf_counter()
            if ARCHIVES[name].get("zstd"):
                make_zstd_zip(src, out)
            else:
                make_zip(src, out, ARCHIVES[name]["stored"])
            with zipfile.ZipFile(out) as z:
                infos = z.infolist()
            stamp = {
                "version": GEN_VERSION, "scale": scale, "archive": name, "title": ARCHIVES[name]["title"],
                "zip_bytes": os.path.getsize(out), "sha256": sha256_of(out),
                "members": len(infos), "files": sum(1 for i in infos if not i.is_dir()),
                "folders": sum(1 for i in infos if i.is_dir()),
                "uncompressed_bytes": sum(i.file_size for i in infos), "content": info,
                "made": datetime.datetime.now().isoformat(timespec="seconds"),
            }
            log(f"  {stamp['zip_bytes']} bytes, sha256 {stamp['sha256'][:16]}..., "
                f"{time.perf_counter() - t0:.1f} s")
            with open(stamp_path(work, name, scale), "w") as f:
                json.dump(stamp, f, indent=1)
        shutil.rmtree(src)
    for n in names:
        stamps[n] = cached(work, n, scale)
    return stamps


# ---------------------------------------------------------------------------
# Tools

# The peers do not make their output durable; each of their runs is followed
# by this, timed on its own, for the column with the same durability as ours.
PEERS = ("unzip", "7z", "python", "bsdtar")


def floor_command(floor_tool, work):
    """The command line of the durable-write floor for an archive: the same
    output size in one stream, or the same files, by the archive's kind."""
    made = {}

    def command(archive, out_dir):
        name = next((n for n in ARCHIVES if os.path.basename(archive).startswith(n + "-s")), None)
        kind = ARCHIVES[name]["floor"] if name else "stream"
        if archive not in made:
            files = []
            with zipfile.ZipFile(archive) as z:
                files = [(i.file_size, i.filename) for i in z.infolist() if not i.is_dir()]
            if kind == "stream":
                made[archive] = str(sum(size for size, _ in files))
            else:
                os.makedirs(os.path.join(work, "logs"), exist_ok=True)
                list_path = os.path.join(work, "logs", os.path.basename(archive) + ".files")
                with open(list_path, "w") as f:
                    f.writelines(f"{size} {path}\n" for size, path in files)
                made[archive] = list_path
        return [floor_tool, kind, out_dir, made[archive]]

    return command


def tool_table(build, work):
    ours = os.path.join(build, "unziplib-extract")
    comp = os.path.join(build, "component-extract")
    floor = os.path.join(build, "durable-write-floor")
    return [
        ("ours", "ours (unziplib-extract)", lambda a, d: [ours, a, d]),
        ("unzip", "unzip", lambda a, d: ["unzip", "-q", "-o", a, "-d", d]),
        ("7z", "7z", lambda a, d: ["7z", "x", "-y", "-bd", "-bso0", "-bsp0", f"-o{d}", a]),
        ("python", "Python zipfile", lambda a, d: [sys.executable, "-m", "zipfile", "-e", a, d]),
        ("bsdtar", "bsdtar", lambda a, d: ["bsdtar", "-x", "-f", a, "-C", d]),
        ("component", "ours via component, pumping", lambda a, d: [comp, a, d]),
        ("floor", "floor: the same bytes written durably", floor_command(floor, work)),
    ]


def tools_for(name, tools):
    """The tools that read archive name: all, unless it names its readers."""
    readers = ARCHIVES[name].get("tools")
    return [t for t in tools if readers is None or t[0] in readers]


GNU_TIME = "/usr/bin/time"


# The cores every timed command is held to (BENCH_CPUS), or None for all.
CPUS = None


def held_to_cpus(cmd):
    return ["taskset", "-c", CPUS] + cmd if CPUS else cmd


def run_timed(cmd, log_path):
    """Runs cmd under GNU time with its output in log_path; returns wall
    seconds, user and system CPU seconds, peak resident set in KiB and the exit
    status. GNU time forks from a small process, so the peak is the tool's own
    (a child spawned from this Python process would inherit its high-water mark
    across exec)."""
    stats_path = log_path + ".time"
    actions = [
        (os.POSIX_SPAWN_OPEN, 0, os.devnull, os.O_RDONLY, 0),
        (os.POSIX_SPAWN_OPEN, 1, log_path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644),
        (os.POSIX_SPAWN_DUP2, 1, 2),
    ]
    env = dict(os.environ, LC_ALL="C.UTF-8")
    argv = [GNU_TIME, "-f", "%e %U %S %M", "-o", stats_path] + held_to_cpus(cmd)
    t0 = time.perf_counter()
    pid = os.posix_spawn(GNU_TIME, argv, env, file_actions=actions)
    _, status = os.waitpid(pid, 0)
    wall = time.perf_counter() - t0
    rc = os.waitstatus_to_exitcode(status)
    user = system = 0.0
    rss = 0
    try:
        with open(stats_path) as f:
            last = f.read().strip().splitlines()[-1].split()
        user, system, rss = float(last[1]), float(last[2]), int(last[3])
    except (OSError, IndexError, ValueError):
        rc = rc or 127
    return wall, user, system, rss, rc


def timed_sync(out_dir):
    """Wall seconds of sync -f on out_dir: what a peer's output takes to be
    as durable as ours."""
    t0 = time.perf_counter()
    subprocess.run(held_to_cpus(["sync", "-f", out_dir]), check=True)
    return time.perf_counter() - t0


def expected_members(archive):
    files = {}
    folders = set()
    with zipfile.ZipFile(archive) as z:
        for info in z.infolist():
            name = info.filename.rstrip("/")
            if info.is_dir():
                folders.add(name)
            else:
                files[name] = (info.file_size, info.CRC)
    for name in list(files) + list(folders):
        parts = name.split("/")
        for i in range(1, len(parts)):
            folders.add("/".join(parts[:i]))
    return files, folders


def crc32_of(path):
    crc = 0
    with open(path, "rb") as f:
        while True:
            block = f.read(4 * MIB)
            if not block:
                break
            crc = zlib.crc32(block, crc)
    return crc


def check_output(out_dir, files, folders):
    """What is wrong with an extraction: missing, extra or different members,
    compared by path, size and CRC-32 with the archive's directory."""
    problems = []
    seen_files = set()
    for dirpath, dirnames, filenames in os.walk(out_dir):
        rel_dir = os.path.relpath(dirpath, out_dir)
        rel_dir = "" if rel_dir == "." else rel_dir
        for d in dirnames:
            rel = os.path.join(rel_dir, d) if rel_dir else d
            if rel not in folders:
                problems.append(f"extra folder {rel}")
        for n in filenames:
            rel = os.path.join(rel_dir, n) if rel_dir else n
            path = os.path.join(dirpath, n)
            if rel not in files:
                problems.append(f"extra file {rel}")
                continue
            seen_files.add(rel)
            size, crc = files[rel]
            actual_size = os.lstat(path).st_size
            if actual_size != size:
                problems.append(f"{rel}: {actual_size} bytes, not {size}")
            elif crc32_of(path) != crc:
                problems.append(f"{rel}: CRC-32 differs")
    for rel in sorted(set(files) - seen_files):
        problems.append(f"missing {rel}")
    for rel in sorted(folders):
        if not os.path.isdir(os.path.join(out_dir, rel)):
            problems.append(f"missing folder {rel}")
    return problems


def remove_tree(path):
    if os.path.exists(path):
        shutil.rmtree(path)


def component_summary(log_path):
    try:
        with open(log_path) as f:
            for line in f:
                if line.startswith("component-extract:") and "events:" in line:
                    return line.strip()[len("component-extract: "):]
    except OSError:
        pass
    return None


def bench_archive(name, archive, tools, rounds, work):
    files, folders = expected_members(archive)
    # Warm cache: one untimed read of the whole archive.
    with open(archive, "rb") as f:
        while f.read(8 * MIB):
            pass
    results = {key: {"runs": [], "failures": [], "problems": None, "note": None} for key, _, _ in tools}
    out_root = os.path.join(work, "out")
    remove_tree(out_root)
    os.makedirs(out_root)
    log_dir = os.path.join(work, "logs")
    os.makedirs(log_dir, exist_ok=True)
    os.sync()
    for r in range(rounds):
        # Every other round runs the tools the other way round, so that none
        # always follows the same one.
        for key, label, make_cmd in (tools if r % 2 == 0 else tools[::-1]):
            out_dir = os.path.join(out_root, f"{key}-{r}")
            os.makedirs(out_dir)
            log_path = os.path.join(log_dir, f"{name}-{key}-{r}.log")
            wall, user, system, rss, rc = run_timed(make_cmd(archive, out_dir), log_path)
            entry = results[key]
            status = ""
            if rc != 0:
                with open(log_path, errors="replace") as f:
                    tail = f.read()[-2000:]
                entry["failures"].append({"round": r, "exit": rc, "output": tail})
                status = f"  FAILED with exit status {rc}: {tail.strip().splitlines()[-1:] or ''}"
            else:
                run = {"wall": wall, "user": user, "sys": system, "rss_kib": rss}
                if key in PEERS:
                    run["synced"] = wall + timed_sync(out_dir)
                    status = f"  followed by sync -f {run['synced']:8.3f} s"
                entry["runs"].append(run)
            if key == "component":
                entry["note"] = component_summary(log_path) or entry["note"]
            log(f"  {name} round {r + 1}/{rounds} {key:<9} {wall:8.3f} s  user {user:7.3f}  sys {system:7.3f}"
                f"  peak {rss / 1024:7.1f} MiB{status}")
            if rc == 0 and entry["problems"] is None and key != "floor":
                entry["problems"] = check_output(out_dir, files, folders)
                if entry["problems"]:
                    log(f"    WRONG OUTPUT from {key}: {len(entry['problems'])} problems, first: "
                        f"{entry['problems'][:3]}")
            remove_tree(out_dir)
            os.sync()
    return results


# ---------------------------------------------------------------------------
# Report

def first_line(cmd):
    try:
        out = subprocess.run(cmd, capture_output=True, text=True, timeout=20).stdout
    except (OSError, subprocess.SubprocessError):
        return "?"
    for line in out.splitlines():
        if line.strip():
            return line.strip()
    return "?"


def machine_info(work, repo):
    model = "?"
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    model = line.split(":", 1)[1].strip()
                    break
    except OSError:
        pass
    mem = "?"
    try:
        with open("/proc/meminfo") as f:
            for line in f:
                if line.startswith("MemTotal:"):
                    mem = f"{int(line.split()[1]) / 1024 / 1024:.1f} GiB"
    except OSError:
        pass
    fs = first_line(["stat", "-f", "-c", "%T", work])
    commit = first_line(["git", "-C", repo, "rev-parse", "--short", "HEAD"])
    dirty = first_line(["git", "-C", repo, "status", "--porcelain", "--untracked-files=no", "src"])
    if dirty not in ("", "?"):
        try:
            diff = subprocess.run(["git", "-C", repo, "diff", "HEAD", "--", "src"], capture_output=True,
                                  timeout=20).stdout
            dirty = "src modified, diff " + hashlib.sha256(diff).hexdigest()[:12]
        except (OSError, subprocess.SubprocessError):
            dirty = "src modified"
    return {
        "date": datetime.datetime.now().astimezone().isoformat(timespec="minutes"),
        "nproc": os.cpu_count(), "cpus": CPUS, "model": model, "memory": mem, "kernel": os.uname().release,
        "filesystem": fs, "commit": commit + (f" ({dirty})" if dirty not in ("", "?") else ""),
        "versions": {
            "unzip": first_line(["unzip", "-v"]),
            "7z": first_line(["7z", "i"]),
            "bsdtar": first_line(["bsdtar", "--version"]),
            "python": sys.version.split()[0],
        },
    }


def load_average():
    try:
        with open("/proc/loadavg") as f:
            return " ".join(f.read().split()[:3])
    except OSError:
        return "?"


def fmt_s(x):
    return f"{x:.2f} s" if x is not None else "-"


def median_of(entry, field):
    values = [r[field] for r in entry["runs"] if field in r]
    return statistics.median(values) if values else None


# The goals, every check and the sync on: (archive, what, tool, column, test,
# bound). "ratio" is the tool's median / ours; "ours/floor" is ours / the
# floor's; "peak" is the peak memory in MiB.
GOALS = [
    ("A", ">= 5x unzip as it is", "unzip", "wall", ">=", 5.0),
    ("A", ">= 2.5x bsdtar as it is", "bsdtar", "wall", ">=", 2.5),
    ("A0", "<= 1.15x the durable-write floor", "floor", "ours/floor", "<=", 1.15),
    ("A0", ">= 1.3x unzip followed by sync", "unzip", "synced", ">=", 1.3),
    ("A0", ">= 1.3x 7z followed by sync", "7z", "synced", ">=", 1.3),
    ("A0", ">= 1.3x Python zipfile followed by sync", "python", "synced", ">=", 1.3),
    ("A0", ">= 1.3x bsdtar followed by sync", "bsdtar", "synced", ">=", 1.3),
    ("B", ">= 2.5x unzip as it is", "unzip", "wall", ">=", 2.5),
    ("B", ">= 1.6x bsdtar as it is", "bsdtar", "wall", ">=", 1.6),
    ("C", ">= 3x bsdtar as it is", "bsdtar", "wall", ">=", 3.0),
    ("Z", ">= 1.5x 7z as it is", "7z", "wall", ">=", 1.5),
    ("Z", ">= 1.5x bsdtar as it is", "bsdtar", "wall", ">=", 1.5),
    ("A", "the component within 10% of the library alone", "component", "component", "<=", 1.10),
    ("A0", "the component within 10% of the library alone", "component", "component", "<=", 1.10),
]
PEAK_LIMITS_MIB = {"ours": 64, "component": 96}


def goal_lines(all_results):
    """One line per goal whose archive was measured: the measured value and
    whether it is met."""
    lines = []
    for name, what, key, column, test, bound in GOALS:
        results = all_results.get(name)
        if not results or key not in results or "ours" not in results:
            continue
        ours = median_of(results["ours"], "wall")
        theirs = median_of(results[key], "synced" if column == "synced" else "wall")
        if not ours or not theirs:
            continue
        if column == "ours/floor":
            value, shown = ours / theirs, f"ours {ours:.2f} s / floor {theirs:.2f} s = {ours / theirs:.2f}"
        elif column == "component":
            value, shown = theirs / ours, f"component {theirs:.2f} s / ours {ours:.2f} s = {theirs / ours:.2f}"
        else:
            value, shown = theirs / ours, f"{theirs:.2f} s / ours {ours:.2f} s = {theirs / ours:.2f}"
        met = value >= bound if test == ">=" else value <= bound
        lines.append(f"| {name} | {what} | {shown} | {'met' if met else 'NOT met'} |")
    for name, results in all_results.items():
        for key, limit in PEAK_LIMITS_MIB.items():
            entry = results.get(key)
            if entry and entry["runs"]:
                peak = max(r["rss_kib"] for r in entry["runs"]) / 1024
                lines.append(f"| {name} | peak memory of {key} under {limit} MiB | {peak:.0f} MiB | "
                             f"{'met' if peak < limit else 'NOT met'} |")
    if lines:
        lines = ["| archive | goal | measured | |", "|---|---|---|---|"] + lines
    return lines


def render(machine, settings, stamps, all_results, tools):
    lines = []
    cores = f"{machine['nproc']} cores"
    if machine.get("cpus"):
        cores += f" (every tool held to cores {machine['cpus']})"
    lines.append(f"Extraction benchmark, {machine['date']}: {cores}, {machine['model']}, "
                 f"{machine['memory']} RAM, kernel {machine['kernel']}, {machine['filesystem']} file system; "
                 f"commit {machine['commit']}")
    lines.append(f"Load average (1, 5, 15 min) {settings['load_before']} before, {settings['load_after']} after.")
    lines.append(f"Median of {settings['rounds']} alternating rounds, warm cache, scale {settings['scale']:g}; "
                 f"ratio = tool's median / ours (above 1: ours is faster). Ours makes every file durable "
                 f"before it moves into place; a peer's second column adds sync -f on its output folder, "
                 f"timed right after it. The floor writes the same bytes durably with no archive "
                 f"(one stream and fdatasync, or the same files and one syncfs). "
                 f"Peak = maximum resident set size (GNU time).")
    lines.append("")
    lines.append("| archive | tool | median | ratio | followed by sync -f | ratio | min - max | user | sys | "
                 "peak memory | output |")
    lines.append("|---|---|---:|---:|---:|---:|---:|---:|---:|---:|---|")
    notes = []
    for name, results in all_results.items():
        stamp = stamps[name]
        title = (f"{name} ({stamp['files']} files, {stamp['uncompressed_bytes'] / 1e6:.0f} MB in "
                 f"{stamp['zip_bytes'] / 1e6:.0f} MB)")
        ours_median = median_of(results["ours"], "wall") if "ours" in results else None
        for key, label, _ in tools_for(name, tools):
            entry = results[key]
            runs = entry["runs"]
            if key == "floor":
                check = "not an extraction"
            elif entry["problems"]:
                check = f"WRONG ({len(entry['problems'])} problems)"
            elif entry["problems"] is None:
                check = "not checked"
            else:
                check = "ok"
            if entry["failures"]:
                total = len(entry["failures"]) + len(runs)
                check = f"FAILED {len(entry['failures'])} of {total} (exit {entry['failures'][0]['exit']}); " + check
            if not runs:
                lines.append(f"| {title} | {label} | - | - | - | - | - | - | - | - | {check} |")
                title = name
                continue
            walls = [r["wall"] for r in runs]
            med = statistics.median(walls)
            synced = median_of(entry, "synced")
            user = statistics.median(r["user"] for r in runs)
            system = statistics.median(r["sys"] for r in runs)
            rss = max(r["rss_kib"] for r in runs) / 1024
            ratio = f"{med / ours_median:.2f}" if ours_median else "-"
            synced_ratio = f"{synced / ours_median:.2f}" if ours_median and synced else "-"
            lines.append(f"| {title} | {label} | {fmt_s(med)} | {ratio} | {fmt_s(synced)} | {synced_ratio} | "
                         f"{min(walls):.2f} - {max(walls):.2f} | {user:.2f} | {system:.2f} | {rss:.0f} MiB | "
                         f"{check} |")
            if entry["note"]:
                notes.append(f"{name}, {label}, last run: {entry['note']}")
            title = name
    lines.append("")
    for note in notes:
        lines.append(f"- {note}")
    v = machine["versions"]
    lines.append(f"- Tools: {v['unzip']}; {v['7z']}; {v['bsdtar']}; Python {v['python']}.")
    goals = goal_lines(all_results)
    if goals:
        lines.append("")
        lines.extend(goals)
    return "\n".join(lines)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    repo = os.path.dirname(here)
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("archives", nargs="*", help="archives to measure: A A0 B C Z (default all)")
    parser.add_argument("--build", default=os.path.join(repo, "build-bench"), help="folder with the built tools")
    parser.add_argument("--make-only", action="store_true", help="make the archives and stop")
    args = parser.parse_args()

    names = args.archives or list(ARCHIVES)
    for n in names:
        if n not in ARCHIVES:
            parser.error(f"unknown archive {n}; choose from {' '.join(ARCHIVES)}")
    work = os.path.abspath(os.environ.get("BENCH_DIR", "/var/tmp/update-helper-bench"))
    if os.path.commonpath([work, repo]) == repo:
        parser.error(f"BENCH_DIR {work} is inside the repository; choose a folder outside it")
    rounds = int(os.environ.get("BENCH_RUNS", "3"))
    scale = float(os.environ.get("BENCH_SCALE", "1"))
    if rounds < 1 or not 0 < scale <= 4:
        parser.error("BENCH_RUNS must be at least 1 and BENCH_SCALE in (0, 4]")
    global CPUS
    CPUS = os.environ.get("BENCH_CPUS") or None
    if CPUS and subprocess.run(["taskset", "-c", CPUS, "true"], capture_output=True).returncode != 0:
        parser.error(f"BENCH_CPUS {CPUS} is not a core list that taskset can hold a command to")
    tools = tool_table(os.path.abspath(args.build), work)
    if os.environ.get("BENCH_TOOLS"):
        wanted = os.environ["BENCH_TOOLS"].split(",")
        unknown = set(wanted) - {k for k, _, _ in tools}
        if unknown:
            parser.error(f"unknown tools {sorted(unknown)}; choose from {[k for k, _, _ in tools]}")
        tools = [t for t in tools if t[0] in wanted]
    if not os.access(GNU_TIME, os.X_OK):
        parser.error(f"{GNU_TIME} not found (package time)")
    for key, _, make_cmd in tools:
        exe = os.path.join(os.path.abspath(args.build), "durable-write-floor") if key == "floor" else make_cmd("x", "y")[0]
        if shutil.which(exe) is None:
            parser.error(f"{key}: {exe} not found (bench/run.sh builds our tools; the peers are "
                         f"packages unzip, p7zip-full, libarchive-tools)")
    if any(ARCHIVES[n].get("zstd") for n in names) and shutil.which("zstd") is None:
        parser.error("archive Z needs the zstd command (package zstd)")

    os.makedirs(work, exist_ok=True)
    stamps = prepare_archives(work, names, scale)
    if args.make_only:
        for n in names:
            print(f"{archive_path(work, n, scale)}: {stamps[n]['zip_bytes']} bytes, sha256 {stamps[n]['sha256']}")
        return 0

    machine = machine_info(work, repo)
    load_before = load_average()
    if load_before != "?" and float(load_before.split()[0]) > 0.5 * (os.cpu_count() or 1):
        log(f"note: load average {load_before}: other work on this machine will add noise")
    all_results = {}
    for n in names:
        log(f"measuring {n}: {archive_path(work, n, scale)}")
        all_results[n] = bench_archive(n, archive_path(work, n, scale), tools_for(n, tools), rounds, work)
    settings = {"rounds": rounds, "scale": scale, "load_before": load_before, "load_after": load_average()}
    table = render(machine, settings, stamps, all_results, tools)
    print(table)

    results_dir = os.path.join(work, "results")
    os.makedirs(results_dir, exist_ok=True)
    tag = datetime.datetime.now().strftime("%Y%m%d-%H%M%S")
    with open(os.path.join(results_dir, f"{tag}.md"), "w") as f:
        f.write(table + "\n")
    with open(os.path.join(results_dir, f"{tag}.json"), "w") as f:
        json.dump({"machine": machine, "settings": settings, "stamps": stamps, "results": all_results}, f,
                  indent=1)
    log(f"saved in {results_dir}/{tag}.md and .json")
    wrong = [f"{n}/{k}" for n, res in all_results.items() for k, e in res.items() if e["problems"]]
    failed = [f"{n}/{k}" for n, res in all_results.items() for k, e in res.items() if e["failures"]]
    if wrong or failed:
        log(f"correctness: wrong output from {wrong or 'none'}; failed runs of {failed or 'none'}")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
