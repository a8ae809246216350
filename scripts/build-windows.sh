#!/usr/bin/env bash
# Builds the program and its unzip library for 32-bit Windows with mingw-w64
# (posix thread model) into build-win32/: update-helper.exe, UNZIPLIB.DLL
# (UnzipEntry at ordinal 2, UnzipListEntry at 3), unziplib-extract.exe, the sample caller and
# application, and the C++ runtime DLLs beside them. With --test it also
# builds the Windows tests and runs them under Wine through ctest (the
# program's on the prefix's virtual display, with a window manager).
#
#   scripts/build-windows.sh [--test]
set -euo pipefail
cd "$(dirname "$0")/.."

test=OFF
[ "${1:-}" = "--test" ] && test=ON

build=build-win32
prefix=$PWD/$build/wine

# (Internal) the tests, inside wine-run.sh's namespace: see below.
if [ "${1:-}" = "--run-tests-in-namespace" ]; then
  scripts/wine-run.sh --prefix "$prefix" --start
  status=0
  ctest --test-dir "$build" --output-on-failure -j2 --timeout 300 </dev/null || status=$?
  scripts/wine-run.sh --prefix "$prefix" --stop
  exit "$status"
fi

# Without --test a folder configured with the tests keeps them (the demo
# after the tests), and a new one is made without.
tests=()
if [ "$test" = ON ]; then
  tests=(-DUH_TESTS=ON)
elif [ ! -f "$build/CMakeCache.txt" ]; then
  tests=(-DUH_TESTS=OFF)
fi
# The libraries built from Debian's source packages for this compiler, once
# (cached in $build/deps): libsodium for the archive's verification.
scripts/windows-deps/libsodium.sh "$build"
cmake -S . -B "$build" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-i686-w64-mingw32.cmake \
  -DUH_WIN32_DEPS="$PWD/$build/deps/i686-w64-mingw32" \
  -DCMAKE_BUILD_TYPE=Release "${tests[@]}" >/dev/null
cmake --build "$build"

# The entries are exported undecorated, UnzipEntry at ordinal 2 (or no
# caller can bind it) and the member list UnzipListEntry at 3: the table's
# ordinal base plus the name's index.
exported_ordinal() {
  i686-w64-mingw32-objdump -p "$build/UNZIPLIB.DLL" | awk -v name="$1" '
    /^Ordinal Base/ { base = $3 }
    /\[Ordinal\/Name Pointer\] Table/ { names = 1; next }
    names && $NF == name && !found { match($0, /[0-9]+/); print base + substr($0, RSTART, RLENGTH); found = 1 }'
}
for entry in UnzipEntry:2 UnzipListEntry:3; do
  ordinal=$(exported_ordinal "${entry%%:*}")
  if [ "$ordinal" != "${entry##*:}" ]; then
    echo "build-windows.sh: UNZIPLIB.DLL does not export ${entry%%:*} at ordinal ${entry##*:} (${ordinal:-not at all})" >&2
    exit 1
  fi
done

# The Wine server and every test share one namespace of wine-run.sh's: the
# server opens and moves the files for its programs, so a small file system
# that a test mounts (a full disk) must be in the server's view too. Nothing
# mounted there is seen outside, and it all goes when the tests end.
if [ "$test" = ON ]; then
  exec scripts/wine-run.sh --prefix "$prefix" --namespace scripts/build-windows.sh --run-tests-in-namespace
fi
