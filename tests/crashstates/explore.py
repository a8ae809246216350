#!/usr/bin/env python3
"""The crash-state explorer: what a power cut during an update can leave.

One update is applied by the real unziplib-extract to a file system (ext4,
xfs, btrfs, ...) made on a loop device over uh-recording-fs, which records
every block write and every cache flush the device sees. From that record
the explorer builds the disk states a power cut could leave:
  - the image as it was at each flush;
  - after each flush, the states with each single write since dropped, with
    each prefix of those writes kept (the rest lost) and with each prefix
    dropped (the rest written);
  - a seeded random sample of subsets of those writes (the seed is printed).
Each state is mounted in a private mount namespace, recovered by the next run
of the library (an archive with no members: it only recovers), and its tree
must then be exactly the old one or the new one (paths, types, contents,
modes, link targets), with nothing left over; then a second, different
update must apply to it whole.

Exit status: 0 when every state was good (or, with --expect-bad, when a bad
one was found), 1 otherwise, 77 when the explorer cannot run here (it says
why).
"""
import argparse
import hashlib
import json
import os
import random
import shutil
import stat
import struct
import subprocess
import sys
import tempfile
import threading
import time
import zipfile
from concurrent.futures import ThreadPoolExecutor

SKIP = 77
DEST = "app"  # the updated folder, inside the file system

# Each file system: how to make it small, how to mount it, its image size.
FILE_SYSTEMS = {
    "ext4": {
        "mkfs": ["mkfs.ext4", "-q", "-F", "-E", "lazy_itable_init=0,lazy_journal_init=0"],
        "options": "data=ordered",
        "size": 64 << 20,
    },
    "xfs": {"mkfs": ["mkfs.xfs", "-q", "-f"], "options": "", "size": 320 << 20},
    "btrfs": {"mkfs": ["mkfs.btrfs", "-q", "-f", "--mixed"], "options": "", "size": 128 << 20},
    # exFAT through exfat-fuse (FUSE over a block device): no links, no modes.
    "exfat": {"mkfs": ["mkfs.exfat"], "options": "", "size": 64 << 20, "fuse": "mount.exfat-fuse",
              "links": False, "modes": False},
}
# mkfs.xfs refuses file systems under 300 MB unless it is run for tests.
XFS_TEST_ENV = {"TEST_DIR": "1", "TEST_DEV": "1", "QA_CHECK_FS": "1"}


def skip(why):
    print(f"SKIP: {why}")
    sys.exit(SKIP)


def run(command, check=True, env=None, **kwargs):
    result = subprocess.run(command, stdin=subprocess.DEVNULL, capture_output=True, text=True, env=env, **kwargs)
    if check and result.returncode != 0:
        raise RuntimeError(f"{' '.join(command)} failed ({result.returncode}): {result.stderr.strip()}")
    return result


def mount_script(fs, on_device=False):
    """Shell lines that mount "$IMG" (a block device with on_device, else an
    image file that gets a loop device) on "$MNT", and unmount it again."""
    system = FILE_SYSTEMS[fs]
    options = ",".join(filter(None, [None if on_device else "loop", system["options"]]))
    if "fuse" in system:
        mount = f'{system["fuse"]} "$IMG" "$MNT" >/dev/null 2>&1 || exit 3'
        if not on_device:
            mount = (f'DEV=$(losetup --find --show "$IMG") || exit 3; '
                     f'{system["fuse"]} "$DEV" "$MNT" >/dev/null 2>&1 || {{ losetup -d "$DEV"; exit 3; }}')
        umount = 'umount "$MNT"' + ("" if on_device else '; losetup -d "$DEV"')
    else:
        mount = f'mount -t {fs} ' + (f"-o {options} " if options else "") + '"$IMG" "$MNT" || exit 3'
        umount = 'umount "$MNT"'
    return mount, umount


# ---- the trees and the archives -------------------------------------------------


def write_file(path, data, mode=0o644):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)
    os.chmod(path, mode)


def make_trees(work, links=True):
    """Three source trees made into archives by zip(1): the old version, the
    update that is recorded, and a second, different update."""
    rng = random.Random(1)
    blob = lambda n: bytes(rng.getrandbits(8) for _ in range(n))
    trees = {name: os.path.join(work, "src-" + name) for name in ("old", "update", "second")}

    old = trees["old"]
    write_file(f"{old}/a.txt", b"alpha, version 1\n")
    write_file(f"{old}/keep.txt", b"not in the update\n")
    write_file(f"{old}/bin/tool", b"#!/bin/sh\necho version 1\n", 0o755)
    write_file(f"{old}/docs/readme.txt", b"read me, version 1\n" * 50)
    write_file(f"{old}/data/table.bin", blob(96 << 10))
    for i in range(6):
        write_file(f"{old}/lib/part{i}.so", blob(8 << 10))
    symlink = os.symlink if links else (lambda target, path: None)
    symlink("a.txt", f"{old}/current")

    up = trees["update"]
    write_file(f"{up}/a.txt", b"alpha, version 2, a little longer\n", 0o600)  # replaced, mode changed
    write_file(f"{up}/bin/tool", b"#!/bin/sh\necho version 2\n", 0o750)
    write_file(f"{up}/data/table.bin", blob(160 << 10))
    for i in range(6):
        write_file(f"{up}/lib/part{i}.so", blob(12 << 10))
    write_file(f"{up}/new.txt", b"added\n")
    write_file(f"{up}/new/deep/er/file.txt", b"in nested new folders\n")
    write_file(f"{up}/new/deep/other.txt", b"beside them\n")
    os.makedirs(f"{up}/empty")
    symlink("new.txt", f"{up}/current")  # a replaced link
    symlink("bin/tool", f"{up}/latest")  # two new links
    symlink("er/file.txt", f"{up}/new/deep/link")
    with open(f"{up}/sparse.img", "wb") as f:  # a sparse file: the library writes holes
        f.seek(1 << 20)
        f.write(b"middle" * 700)
        f.seek((3 << 20) - 6)
        f.write(b"theend")

    second = trees["second"]
    write_file(f"{second}/keep.txt", b"replaced by the second update\n")
    write_file(f"{second}/a.txt", b"alpha, version 3\n")
    write_file(f"{second}/docs/readme.txt", b"version 3\n")
    write_file(f"{second}/third/only.txt", b"new in the second update\n")
    symlink("docs/readme.txt", f"{second}/current")

    archives = {}
    for name, tree in trees.items():
        archive = os.path.join(work, name + ".zip")
        run(["zip", "-q", "-r", "-y", archive, "."], cwd=tree)
        archives[name] = archive
    # An archive with no members: a run on it only recovers the folder.
    archives["empty"] = os.path.join(work, "empty.zip")
    zipfile.ZipFile(archives["empty"], "w").close()
    return archives


def snapshot(root, modes=True):
    """Every entry under root: type, permission bits, contents or target."""
    tree = {}
    for folder, dirs, files in os.walk(root):
        for name in dirs + files:
            path = os.path.join(folder, name)
            rel = os.path.relpath(path, root)
            st = os.lstat(path)
            mode = stat.S_IMODE(st.st_mode) if modes else 0
            if stat.S_ISLNK(st.st_mode):
                tree[rel] = ["link", os.readlink(path)]
            elif stat.S_ISDIR(st.st_mode):
                tree[rel] = ["folder", oct(mode)]
            elif stat.S_ISREG(st.st_mode):
                with open(path, "rb") as f:
                    tree[rel] = ["file", oct(mode), hashlib.sha256(f.read()).hexdigest()[:16]]
            else:
                tree[rel] = ["other", oct(st.st_mode)]
    return tree


def differences(found, expected, limit=8):
    lines = []
    for path in sorted(set(found) | set(expected)):
        if found.get(path) != expected.get(path):
            lines.append(f"{path}: found {found.get(path, 'nothing')}, expected {expected.get(path, 'nothing')}")
    return lines[:limit] + ([f"... {len(lines) - limit} more"] if len(lines) > limit else [])


def extract(tool, archive, folder, env=None):
    # Leaks are the library's own tests' business; here each run is one state.
    env = dict(env or os.environ)
    env["ASAN_OPTIONS"] = env.get("ASAN_OPTIONS", "") + ":detect_leaks=0"
    return run([tool, archive, folder], check=False, env=env)


def expected_trees(tool, archives, work, modes):
    """The trees a whole update gives, made by the same tool on this disk."""
    folders = {k: os.path.join(work, "expect-" + k) for k in ("old", "new", "old2", "new2")}
    for archive, folder, base in (
        ("old", "old", None),
        ("update", "new", "old"),
        ("second", "old2", "old"),
        ("second", "new2", "new"),
    ):
        if base:
            shutil.copytree(folders[base], folders[folder], symlinks=True)
        result = extract(tool, archives[archive], folders[folder])
        if result.returncode != 0:
            raise RuntimeError(f"the {archive} update failed on {folders[folder]}: {result.stderr}")
    return {k: snapshot(v, modes) for k, v in folders.items()}


# ---- recording ------------------------------------------------------------------


def read_log(path):
    """The recorded operations: ('W', offset, bytes) and ('F',)."""
    ops = []
    with open(path, "rb") as f:
        data = f.read()
    at = 0
    while at < len(data):
        kind = data[at : at + 1]
        at += 1
        if kind == b"F":
            ops.append(("F",))
        elif kind == b"W":
            offset, length = struct.unpack_from("<QI", data, at)
            at += 12
            ops.append(("W", offset, data[at : at + length]))
            at += length
        else:
            raise RuntimeError(f"the log {path} is damaged at byte {at - 1}")
    return ops


def wait_for(predicate, what, seconds=20):
    deadline = time.monotonic() + seconds
    while not predicate():
        if time.monotonic() > deadline:
            raise RuntimeError(f"timed out waiting for {what}")
        time.sleep(0.05)


def record_update(args, fs, base, archives, work):
    """Runs the update on a copy of base through the recording file system;
    returns the operations the device saw."""
    image = os.path.join(work, "recorded.img")
    shutil.copyfile(base, image)
    log = os.path.join(work, "recorded.log")
    served = os.path.join(work, "served")
    os.makedirs(served, exist_ok=True)
    daemon = subprocess.Popen(
        [args.recorder, image, log, served], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT
    )
    loop = None
    try:
        wait_for(lambda: os.path.exists(os.path.join(served, "disk.img")) or daemon.poll() is not None, "the recorder")
        if daemon.poll() is not None:
            raise RuntimeError(f"uh-recording-fs ended: {daemon.stdout.read().decode(errors='replace')}")
        loop = run(["losetup", "--find", "--show", os.path.join(served, "disk.img")]).stdout.strip()
        env = dict(os.environ)
        env["UNZIPLIB_TEST_MOVE_PAUSE_MS"] = str(args.move_pause_ms)
        if args.skip_sync:
            env["UNZIPLIB_TEST_SKIP_SYNC"] = args.skip_sync
        # The update, with another process syncing the same file system
        # meanwhile (each of its fsyncs commits whatever is pending), all in
        # a mount namespace of its own.
        mount, umount = mount_script(fs, on_device=True)
        script = (
            mount + '; '
            '( while [ ! -e "$MNT/.stop" ]; do date +%s%N >> "$MNT/syncer.log"; sync "$MNT/syncer.log"; '
            'sleep 0.01; done ) & '
            'rc=0; "$TOOL" "$ARCHIVE" "$MNT/' + DEST + '" || rc=$?; touch "$MNT/.stop"; wait; rm -f "$MNT/.stop"; '
            + umount + '; exit $rc'
        )
        mnt = os.path.join(work, "mnt-record")
        os.makedirs(mnt, exist_ok=True)
        env.update(IMG=loop, MNT=mnt, TOOL=args.tool, ARCHIVE=archives["update"])
        result = run(["unshare", "-m", "--propagation", "private", "sh", "-c", script], check=False, env=env)
        if result.returncode != 0:
            raise RuntimeError(f"the recorded update failed ({result.returncode}): {result.stderr.strip()}")
    finally:
        if loop:
            run(["losetup", "-d", loop], check=False)
        run(["fusermount3", "-u", served], check=False)
        try:
            daemon.wait(timeout=20)
        except subprocess.TimeoutExpired:
            daemon.kill()
            daemon.wait()
    if daemon.returncode != 0:
        raise RuntimeError(f"uh-recording-fs ended with {daemon.returncode}")
    return read_log(log)


# ---- the states ---------------------------------------------------------------


def crash_states(ops, rng, per_epoch_limit, random_per_epoch):
    """(epoch, kept writes of that epoch, description) for every state to try.
    An epoch is the run of writes between two flushes; the writes of earlier
    epochs are all on the disk."""
    epochs = [[]]
    for index, op in enumerate(ops):
        if op[0] == "F":
            epochs.append([])
        else:
            epochs[-1].append(index)
    states, seen = [], set()

    def add(epoch, kept, what):
        key = (epoch, tuple(kept))
        if key not in seen:
            seen.add(key)
            states.append((epoch, tuple(kept), what))

    def spread(n):  # at most per_epoch_limit positions of n, evenly spread
        if n <= per_epoch_limit:
            return list(range(n))
        return sorted({round(i * (n - 1) / (per_epoch_limit - 1)) for i in range(per_epoch_limit)})

    for e, writes in enumerate(epochs):
        n = len(writes)
        add(e, [], f"the image at flush {e}")
        for p in spread(n):  # all n kept is the image at the next flush
            add(e, writes[:p], f"after flush {e}: the first {p} of its {n} writes")
            if p > 0:
                add(e, writes[p:], f"after flush {e}: its first {p} of {n} writes lost")
        if n > 1:
            for i in spread(n):
                add(e, writes[:i] + writes[i + 1 :], f"after flush {e}: write {i} of {n} lost")
            for _ in range(random_per_epoch):
                kept = [w for w in writes if rng.random() < 0.5]
                add(e, kept, f"after flush {e}: a random {len(kept)} of its {n} writes")
    add(len(epochs) - 1, epochs[-1], "the image at the end")
    return epochs, states


class ImageBuilder:
    """Builds a state's image: the image after each epoch is kept while states
    of that epoch are left, so a state is one copy and the writes of its own
    epoch."""

    def __init__(self, base, ops, epochs, states, work):
        self.ops, self.epochs, self.work = ops, epochs, work
        self.images = {0: base}
        self.pending = [0] * len(epochs)
        for epoch, _, _ in states:
            self.pending[epoch] += 1
        self.lock = threading.Lock()

    def _image_before(self, epoch):
        with self.lock:
            built = max(self.images)
            while built < epoch:
                image = os.path.join(self.work, f"epoch-{built + 1}.img")
                copy_image(self.images[built], image)
                apply_writes(image, (self.ops[i] for i in self.epochs[built]))
                built += 1
                self.images[built] = image
                self._drop_unneeded()
            return self.images[epoch]

    def _drop_unneeded(self):
        newest = max(self.images)
        for e in [e for e in self.images if 0 < e < newest and self.pending[e] == 0]:
            os.unlink(self.images.pop(e))

    def build(self, epoch, kept, image):
        copy_image(self._image_before(epoch), image)
        apply_writes(image, (self.ops[i] for i in kept))

    def done(self, epoch):
        with self.lock:
            self.pending[epoch] -= 1
            self._drop_unneeded()


def copy_image(source, target):
    run(["cp", "--sparse=always", "--reflink=auto", source, target])


def apply_writes(image, writes):
    fd = os.open(image, os.O_WRONLY)
    try:
        for _, offset, data in writes:
            os.pwrite(fd, data, offset)
    finally:
        os.close(fd)


# ---- checking one state (in a mount namespace of its own) ---------------------------


def check_state_here(args):
    """Runs inside `unshare -m`: mounts the image, recovers, looks, applies the
    second update, looks again; prints what it saw as JSON."""
    report = {}
    mount, umount = mount_script(args.fs)
    env = dict(os.environ, IMG=args.image, MNT=args.mnt)
    mounted = run(["sh", "-c", mount + '; echo "${DEV:-}"'], check=False, env=env)
    if mounted.returncode != 0:
        report["mount"] = mounted.stderr.strip() or f"mount failed ({mounted.returncode})"
        print(json.dumps(report))
        return
    env["DEV"] = mounted.stdout.strip()
    modes = FILE_SYSTEMS[args.fs].get("modes", True)
    try:
        dest = os.path.join(args.mnt, DEST)
        recovery = extract(args.tool, args.empty, dest)
        report["recovery"] = [recovery.returncode, (recovery.stdout + recovery.stderr).strip()]
        report["recovered"] = snapshot(dest, modes)
        second = extract(args.tool, args.second, dest)
        report["second"] = [second.returncode, (second.stdout + second.stderr).strip()]
        report["after"] = snapshot(dest, modes)
    finally:
        run(["sh", "-c", umount], check=False, env=env)
    print(json.dumps(report))


def judge(report, expect):
    """None for a good state, else what is wrong with it."""
    if "mount" in report:
        return f"it does not mount: {report['mount']}"
    code, output = report["recovery"]
    if code != 0:
        return f"the recovery run failed ({code}): {output}"
    found = report["recovered"]
    if found == expect["old"]:
        which = "old"
    elif found == expect["new"]:
        which = "new"
    else:
        near = min(("old", "new"), key=lambda k: len(differences(found, expect[k], 10**6)))
        return "the tree is neither the old nor the new one; against the %s one:\n    %s" % (
            near,
            "\n    ".join(differences(found, expect[near])),
        )
    code, output = report["second"]
    if code != 0:
        return f"the tree was the {which} one, but the second update failed ({code}): {output}"
    after = expect[which + "2"]
    if report["after"] != after:
        return "the second update did not apply whole on the %s tree:\n    %s" % (
            which,
            "\n    ".join(differences(report["after"], after)),
        )
    return None


# ---- the explorer -----------------------------------------------------------------


def prerequisites(fs):
    if os.geteuid() != 0:
        skip("the explorer needs root (loop devices, mounts, FUSE)")
    try:
        os.close(os.open("/dev/fuse", os.O_RDWR))
    except OSError as error:
        skip(f"no usable /dev/fuse: {error.strerror}")
    for tool in ("losetup", "unshare", "fusermount3", "zip", FILE_SYSTEMS[fs]["mkfs"][0],
                 FILE_SYSTEMS[fs].get("fuse", "mount")):
        if shutil.which(tool) is None:
            skip(f"{tool} is not installed")
    probe = run(["losetup", "--find"], check=False)
    if probe.returncode != 0:
        skip(f"no free loop device: {probe.stderr.strip()}")


def make_base_image(fs, tool, archives, work):
    base = os.path.join(work, "base.img")
    with open(base, "wb") as f:
        f.truncate(FILE_SYSTEMS[fs]["size"])
    env = dict(os.environ, **(XFS_TEST_ENV if fs == "xfs" else {}))
    run(FILE_SYSTEMS[fs]["mkfs"] + [base], env=env)
    mnt = os.path.join(work, "mnt-base")
    os.makedirs(mnt, exist_ok=True)
    mount, umount = mount_script(fs)
    script = mount + '; "$TOOL" "$ARCHIVE" "$MNT/' + DEST + '"; rc=$?; ' + umount + "; exit $rc"
    env = dict(os.environ, IMG=base, MNT=mnt, TOOL=tool, ARCHIVE=archives["old"])
    result = run(["unshare", "-m", "--propagation", "private", "sh", "-c", script], check=False, env=env)
    if result.returncode == 3:
        skip(f"{fs} does not mount here: {result.stderr.strip()}")
    if result.returncode != 0:
        raise RuntimeError(f"the old version could not be extracted onto {fs}: {result.stderr.strip()}")
    return base


def explore(args):
    prerequisites(args.fs)
    os.umask(0o022)
    seed = args.seed if args.seed is not None else random.SystemRandom().randrange(1 << 32)
    rng = random.Random(seed)
    # In memory where there is a tmpfs: the states' images are many short-lived
    # copies, and their loop devices' flushes then cost nothing.
    where = args.work or ("/dev/shm" if os.path.isdir("/dev/shm") else None)
    work = tempfile.mkdtemp(prefix=f"uh-crashstates-{args.fs}-", dir=where)
    started = time.monotonic()
    try:
        system = FILE_SYSTEMS[args.fs]
        archives = make_trees(work, system.get("links", True))
        expect = expected_trees(args.tool, archives, work, system.get("modes", True))
        base = make_base_image(args.fs, args.tool, archives, work)
        ops = record_update(args, args.fs, base, archives, work)
        epochs, states = crash_states(ops, rng, args.per_epoch, args.random_per_epoch)
        if args.max_states and len(states) > args.max_states:
            keep = sorted(rng.sample(range(len(states)), args.max_states))
            states = [states[i] for i in keep]
        recorded = time.monotonic() - started
        writes = sum(1 for op in ops if op[0] == "W")
        print(f"{args.fs}: the update made {writes} writes and {len(epochs) - 1} flushes; "
              f"{len(states)} states to try (seed {seed}; recorded in {recorded:.0f} s)"
              + (f", without the sync point \"{args.skip_sync}\"" if args.skip_sync else ""), flush=True)
        builder = ImageBuilder(base, ops, epochs, states, work)
        failures, tried = [], [0]
        stop = threading.Event()
        counter = threading.Lock()

        def try_state(number):
            epoch, kept, what = states[number]
            if stop.is_set():
                builder.done(epoch)
                return
            image = os.path.join(work, f"state-{number}.img")
            mnt = os.path.join(work, f"mnt-{number}")
            os.makedirs(mnt, exist_ok=True)
            try:
                builder.build(epoch, kept, image)
                child = run(["unshare", "-m", "--propagation", "private", sys.executable, os.path.abspath(__file__),
                             "--check-state", "--fs", args.fs, "--image", image, "--mnt", mnt, "--tool", args.tool,
                             "--empty", archives["empty"], "--second", archives["second"]], check=False)
                try:
                    verdict = judge(json.loads(child.stdout), expect)
                except (ValueError, KeyError):
                    verdict = f"the check itself failed ({child.returncode}): {child.stderr.strip()}"
            finally:
                builder.done(epoch)
                if os.path.exists(image):
                    os.unlink(image)
                os.rmdir(mnt)
            with counter:
                tried[0] += 1
                if verdict:
                    failures.append((number, what, verdict))
                    if args.expect_bad:
                        stop.set()

        # States go in epoch order, so the image of each epoch is built once.
        with ThreadPoolExecutor(max_workers=args.jobs) as pool:
            list(pool.map(try_state, range(len(states))))
        seconds = time.monotonic() - started
        print(f"{args.fs}: {tried[0]} states tried, {len(failures)} bad ({seconds:.0f} s)")
        if failures:
            number, what, verdict = min(failures)
            epoch, kept, _ = states[number]
            print(f"first bad state: {what} (epoch {epoch}, writes kept: {list(kept)[:20]}"
                  f"{' ...' if len(kept) > 20 else ''}):\n  {verdict}")
        if args.expect_bad:
            if not failures:
                print(f"FAIL: without the sync point \"{args.skip_sync}\" every state was still good")
            return 0 if failures else 1
        return 1 if failures else 0
    finally:
        if args.keep:
            print(f"kept {work}")
        else:
            shutil.rmtree(work, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--fs", default="ext4", choices=sorted(FILE_SYSTEMS))
    parser.add_argument("--tool", required=True, help="unziplib-extract of a test build")
    parser.add_argument("--recorder", help="uh-recording-fs")
    parser.add_argument("--seed", type=int)
    parser.add_argument("--per-epoch", type=int, default=24, help="drops and prefixes tried per epoch, at most")
    parser.add_argument("--random-per-epoch", type=int, default=4)
    parser.add_argument("--max-states", type=int, default=0, help="a seeded sample of this many states, 0 for all")
    parser.add_argument("--jobs", type=int, default=2)
    parser.add_argument("--move-pause-ms", type=int, default=20)
    parser.add_argument("--skip-sync", help="the sync point the recorded update leaves out")
    parser.add_argument("--expect-bad", action="store_true", help="succeed only when a bad state is found")
    parser.add_argument("--work", help="where the images go")
    parser.add_argument("--keep", action="store_true")
    # One state, run by the explorer inside a mount namespace.
    parser.add_argument("--check-state", action="store_true", help=argparse.SUPPRESS)
    parser.add_argument("--image", help=argparse.SUPPRESS)
    parser.add_argument("--mnt", help=argparse.SUPPRESS)
    parser.add_argument("--empty", help=argparse.SUPPRESS)
    parser.add_argument("--second", help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.check_state:
        check_state_here(args)
        return 0
    if not args.recorder:
        parser.error("--recorder is needed")
    return explore(args)


if __name__ == "__main__":
    sys.exit(main())
