#!/usr/bin/env bash
# Makes a small seed corpus for each fuzzer from archives that real tools
# write: stored, deflated, folders, links, data descriptors, zip64, empty;
# bzip2, LZMA, XZ and Zstandard members; data in front of the archive and
# bytes after it; names from MS-DOS hosts, in CP437, with backslashes or a
# Unicode Path field. With a second folder, seeds for the name decoding
# fuzzer there too: flags, version made by and name length (2 bytes each),
# the name, the extra field.
set -euo pipefail
out=${1:?usage: make-seeds.sh OUTDIR [NAMEDIR]}
names=${2:-}
mkdir -p "$out"
out=$(cd "$out" && pwd)
if [ -n "$names" ]; then
  mkdir -p "$names"
  names=$(cd "$names" && pwd)
fi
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
import struct, subprocess, sys, zipfile, zlib
out = sys.argv[1]
with zipfile.ZipFile(f"{out}/py-mixed.zip", "w") as z:
    z.writestr("dir/", b"")
    z.writestr(zipfile.ZipInfo("dir/x.bin"), bytes(range(256)) * 4, compress_type=zipfile.ZIP_DEFLATED)
    z.writestr("plain.txt", b"plain", compress_type=zipfile.ZIP_STORED)
with zipfile.ZipFile(f"{out}/py-empty.zip", "w"):
    pass
for method, label in ((zipfile.ZIP_BZIP2, "bzip2"), (zipfile.ZIP_LZMA, "lzma")):
    with zipfile.ZipFile(f"{out}/py-{label}.zip", "w", method) as z:
        z.writestr("text.txt", b"some text " * 300)
        z.writestr("dir/small", b"x")

class StoredName(zipfile.ZipInfo):
    def _encodeFilenameFlags(self):
        return self.stored, self.flag_bits
def dos_member(z, stored, data, extra=b""):
    info = StoredName(stored.decode("latin-1"))
    info.stored, info.create_system, info.external_attr, info.extra = stored, 0, 0x20, extra
    z.writestr(info, data)
with zipfile.ZipFile(f"{out}/py-dos-names.zip", "w") as z:
    dos_member(z, b"dir\\caf\x82.txt", b"cp437")
    dos_member(z, b"\x95\x5c.txt", b"shift-jis", b"")
    name = "Gr\u00fc\u00dfe.txt".encode()
    body = b"\x01" + struct.pack("<I", zlib.crc32(b"Gr?e.txt")) + name
    dos_member(z, b"Gr?e.txt", b"unicode path", struct.pack("<HH", 0x7075, len(body)) + body)

# Zstandard members, compressed by the zstd command.
body = b""
central = b""
for i, data in enumerate((b"zstandard " * 500, bytes(range(256)) * 8)):
    packed = subprocess.run(["zstd", "-q", "-c"], input=data, capture_output=True, check=True).stdout
    name = f"z{i}.bin".encode()
    head = struct.pack("<HHHHHIIIHH", 63, 0, 93, 0, 0x5A21, zlib.crc32(data), len(packed), len(data), len(name), 0)
    central += b"PK\x01\x02" + struct.pack("<H", 0x033F) + head + struct.pack("<HHHII", 0, 0, 0, 0o100644 << 16, len(body)) + name
    body += b"PK\x03\x04" + head + name + packed
end = b"PK\x05\x06" + struct.pack("<HHHHIIH", 0, 0, 2, 2, len(central), len(body), 0)
open(f"{out}/zstd.zip", "wb").write(body + central + end)
PY
(cd tree && 7z a -tzip -bd -bso0 -mm=XZ "$out/7z-xz.zip" sub >/dev/null)
# Data in front with offsets not adjusted, and bytes after the end record.
{ printf '#!/bin/sh\nexit 0\n'; cat "$out/zip-deflate.zip"; } > "$out/stub-zip.zip"
{ printf '#!/bin/sh\nexit 0\n'; cat "$out/zip-zip64.zip"; } > "$out/stub-zip64.zip"
{ cat "$out/zip-stored.zip"; printf 'junk after the end'; } > "$out/trailing-junk.zip"

if [ -n "$names" ]; then
  python3 - "$names" <<'PY'
import struct, sys, zlib
out = sys.argv[1]
def seed(label, flags, made_by, name, extra=b""):
    open(f"{out}/{label}", "wb").write(struct.pack("<HHH", flags, made_by, len(name)) + name + extra)
seed("utf8", 0x0800, 0x031E, "caf\u00e9/\u65e5.txt".encode())
seed("cp437", 0, 0x0014, b"caf\x82\\\x9aber")
seed("ntfs-backslash", 0, 0x0A14, b"a\\b\\c")
seed("unix-backslash", 0, 0x031E, b"a\\b")
seed("shift-jis", 0, 0x031E, b"\x95\x5c\x8e\xa6.txt")
seed("drive", 0, 0x0014, b"C:\\x")
body = b"\x01" + struct.pack("<I", zlib.crc32(b"x")) + "\u00e9".encode()
seed("unicode-path", 0, 0x031E, b"x", struct.pack("<HH", 0x7075, len(body)) + body)
PY
fi
