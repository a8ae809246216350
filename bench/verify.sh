#!/bin/sh
# The cost of verifying an archive, as a share of the whole update: a 1 GB
# archive (incompressible data, stored, so the extraction itself is as fast as
# it gets and the share as large as it gets) signed with minisign, then
#   - the verification alone (signature and SHA-256, verify-archive),
#   - unziplib-extract without verification,
#   - unziplib-extract --public-key --sha256 (verification and extraction),
# BENCH_RUNS rounds each (default 3), medians printed. Warm cache.
#
#   bench/verify.sh                   BENCH_SIZE_MB=1024 by default
#
# Environment: BENCH_DIR (default /var/tmp/update-helper-bench), BENCH_RUNS,
# BENCH_SIZE_MB, BENCH_BUILD_DIR (default build-bench in the repository).
set -eu
here=$(cd "$(dirname "$0")" && pwd)
repo=$(dirname "$here")
build=${BENCH_BUILD_DIR:-$repo/build-bench}
work=${BENCH_DIR:-/var/tmp/update-helper-bench}/verify
runs=${BENCH_RUNS:-3}
size=${BENCH_SIZE_MB:-1024}

cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DUH_TESTS=OFF -DUH_BENCH=ON >/dev/null
ninja -C "$build" -j "${BENCH_JOBS:-3}" unziplib-extract verify-archive >&2

mkdir -p "$work"
archive=$work/release-$size.zip
if [ ! -f "$archive" ]; then
  rm -rf "$work/tree" && mkdir -p "$work/tree"
  for i in 1 2 3 4; do
    head -c $((size * 1024 * 1024 / 4)) /dev/urandom > "$work/tree/part$i.bin"
  done
  (cd "$work/tree" && zip -q -0 -r "$archive.part" .) && mv "$archive.part" "$archive"
  rm -rf "$work/tree"
fi
chmod 600 "$archive"
[ -f "$work/key.pub" ] || minisign -G -f -W -p "$work/key.pub" -s "$work/key.key" </dev/null >/dev/null
minisign -S -s "$work/key.key" -m "$archive" -t bench </dev/null >/dev/null
key=$(sed -n 2p "$work/key.pub")
sha=$(sha256sum "$archive" | cut -c1-64)
cat "$archive" > /dev/null   # warm cache

median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
timed() { # seconds of one command
  start=$(date +%s.%N); "$@" >/dev/null; end=$(date +%s.%N)
  awk -v a="$start" -v b="$end" 'BEGIN {print b - a}'
}
: > "$work/check"; : > "$work/plain"; : > "$work/verified"
for round in $(seq "$runs"); do
  "$build/verify-archive" "$archive" "$key" "$sha" >> "$work/check"
  rm -rf "$work/out"; timed "$build/unziplib-extract" "$archive" "$work/out" >> "$work/plain"
  rm -rf "$work/out"; timed "$build/unziplib-extract" --public-key "$key" --sha256 "$sha" "$archive" "$work/out" >> "$work/verified"
done
rm -rf "$work/out"
check=$(median < "$work/check"); plain=$(median < "$work/plain"); verified=$(median < "$work/verified")
printf 'archive: %s MB, stored; %s rounds, medians\n' "$size" "$runs"
printf 'verification alone (signature + SHA-256): %.2f s\n' "$check"
printf 'update without verification:              %.2f s\n' "$plain"
printf 'update with verification:                 %.2f s\n' "$verified"
awk -v c="$check" -v p="$plain" -v v="$verified" 'BEGIN {
  printf "verification as a share of the update:    %.0f%% (alone / with), %.0f%% (difference / with)\n", 100 * c / v, 100 * (v - p) / v }'
