#!/usr/bin/env bash
# Makes a small seed corpus for each fuzzer from archives that real tools
# write: stored, deflated, folders, links, data descriptors, zip64, empty.
set -euo pipefail
out=${1:?usage: make-seeds.sh OUTDIR}
mkdir -p "$out"
out=$(cd "$out" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
mkdir -p tree/sub
printf 'hello\n' > tree/a.txt
head -c 3000 /dev/zero | tr '\0' 'z' > tree/sub/b.txt
: > tree/empty
ln -s a.txt tree/link
(cd tree && zip -qr "$out/zip-deflate.zip" . && zip -qr0 "$out/zip-stored.zip" . && zip -qry "$out/zip-symlink.zip" .)
(cd tree && cat a.txt | zip -q "$out/zip-stream-descriptor.zip" -)
(cd tree && zip -qr -fz "$out/zip-zip64.zip" a.txt sub)
(cd tree && bsdtar --format zip -cf "$out/bsdtar.zip" a.txt sub empty)
(cd tree && 7z a -tzip -bd -bso0 "$out/7z.zip" a.txt sub >/dev/null)
python3 - "$out" <<'PY'
import sys, zipfile
out = sys.argv[1]
with zipfile.ZipFile(f"{out}/py-mixed.zip", "w") as z:
    z.writestr("dir/", b"")
    z.writestr(zipfile.ZipInfo("dir/x.bin"), bytes(range(256)) * 4, compress_type=zipfile.ZIP_DEFLATED)
    z.writestr("plain.txt", b"plain", compress_type=zipfile.ZIP_STORED)
with zipfile.ZipFile(f"{out}/py-empty.zip", "w"):
    pass
PY
