"""What the Windows end-to-end tests share: names as Wine sees them, and
snapshots of folders to compare before and after a run."""

import argparse
import hashlib
import os


def windows_path(path):
    """Wine's drive Z: is the Unix root."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def snapshot(folder):
    """Every entry below folder: its kind and, for files, a hash of its bytes."""
    found = {}
    for root, dirs, files in os.walk(folder):
        for d in dirs:
            found[os.path.relpath(os.path.join(root, d), folder)] = "folder"
        for f in files:
            path = os.path.join(root, f)
            with open(path, "rb") as data:
                found[os.path.relpath(path, folder)] = hashlib.sha256(data.read()).hexdigest()
    return found


def cases_in(names):
    """The test cases of a script: its functions case_NAME, by NAME."""
    return {name[len("case_"):]: f for name, f in names.items() if name.startswith("case_")}


def command_line(cases):
    """The command line every test script takes: the Windows build folder,
    wine-run.sh with its prefix, and the case to run."""
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--wine-run", required=True)
    parser.add_argument("--prefix", required=True)
    parser.add_argument("case", choices=sorted(cases))
    return parser
