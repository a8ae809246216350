#!/usr/bin/env bash
# Builds the fuzzers with clang and runs each for SECONDS (default 60) on a
# fresh seed corpus. Fails on any crash, leak or sanitizer report.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
build=build-fuzz

CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DUH_FUZZ=ON -DUH_TESTS=OFF >/dev/null
cmake --build "$build" --target fuzz_archive_read fuzz_member_list fuzz_name_decoding

corpus="$build/corpus"
rm -rf "$corpus"
fuzz/make-seeds.sh "$corpus/seeds" "$corpus/name-seeds"
export LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp:${LSAN_OPTIONS:-}"
for fuzzer in fuzz_archive_read fuzz_member_list fuzz_name_decoding; do
  mkdir -p "$corpus/$fuzzer"
  seeds="$corpus/seeds"
  [ "$fuzzer" = fuzz_name_decoding ] && seeds="$corpus/name-seeds"
  cp "$seeds"/* "$corpus/$fuzzer/"
  echo "== $fuzzer for ${seconds}s"
  "$build/$fuzzer" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=65536 \
    -artifact_prefix="$build/$fuzzer-" -print_final_stats=1 "$corpus/$fuzzer" </dev/null 2>&1 | tail -n 12
  status=${PIPESTATUS[0]}
  if [ "$status" -ne 0 ]; then
    echo "$fuzzer failed (exit $status); the input is in $build/$fuzzer-*" >&2
    exit "$status"
  fi
done
echo "fuzzers: no crash, leak or sanitizer report"
