#!/bin/sh
# Extraction benchmark: builds the tools (Release, in build-bench), makes the
# archives once (cached in $BENCH_DIR), extracts each with our library, unzip,
# 7z, Python's zipfile and bsdtar (each also followed by sync -f), and the
# floor of writing the same bytes durably, and prints one table.
#
#   bench/run.sh              all archives: A A0 B C Z
#   bench/run.sh A C          chosen archives
#   BENCH_SCALE=0.05 bench/run.sh     quick smoke run with small archives
#
# Environment: BENCH_DIR (work folder, default /var/tmp/update-helper-bench;
# needs about 4 GB), BENCH_RUNS (rounds, default 3), BENCH_SCALE (default 1),
# BENCH_TOOLS (subset of ours,unzip,7z,python,bsdtar,component,floor),
# BENCH_BUILD_DIR (default build-bench in the repository).
set -eu
here=$(cd "$(dirname "$0")" && pwd)
repo=$(dirname "$here")
build=${BENCH_BUILD_DIR:-$repo/build-bench}

cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DUH_TESTS=OFF -DUH_BENCH=ON >/dev/null
ninja -C "$build" unziplib-extract component-extract durable-write-floor >&2
exec python3 "$here/bench.py" --build "$build" "$@"
