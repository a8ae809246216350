#!/usr/bin/env bash
# libsodium for 32-bit Windows as a static library (libsodium.a and its
# headers in BUILD-FOLDER/deps/i686-w64-mingw32), from Debian's source
# package; nothing is done when this version is built already.
#
#   scripts/windows-deps/libsodium.sh BUILD-FOLDER
set -euo pipefail
. "$(dirname "$0")/common.sh"
deps_init "$1"
deps_cached libsodium && exit 0

source=$(deps_fetch libsodium)
# Debian's rules regenerate the build system (dh --with autoreconf) too.
[ -x "$source/configure" ] || (cd "$source" && autoreconf -fi >/dev/null 2>&1)
build=$deps_root/build/libsodium
rm -rf "$build" && mkdir -p "$build"
cd "$build"
"$source/configure" --host="$deps_host" --prefix="$deps_prefix" --disable-shared --enable-static \
  --disable-dependency-tracking --disable-silent-rules >configure.log 2>&1 ||
  { tail -30 configure.log >&2; exit 1; }
make -j"$deps_jobs" >make.log 2>&1 || { tail -30 make.log >&2; exit 1; }
make install >install.log 2>&1 || { tail -30 install.log >&2; exit 1; }
deps_done libsodium
