#!/usr/bin/env bash
# Installs the helper as a user would and runs a real update with the
# installed copy: `cmake --install` into a temporary prefix, then (as root)
# the Debian package through apt, removed again afterwards. Needs the test
# build (build-test) for its end-to-end test program; builds its own
# Release build in build-package.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=build-package
e2e=("$root/build-test/tests/e2e_tests" --gtest_filter='Installed.*')

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DUH_TESTS=OFF -DCMAKE_INSTALL_PREFIX=/usr >/dev/null
cmake --build "$build"

prefix=$(mktemp -d /tmp/update-helper-prefix.XXXXXX)
trap 'rm -rf "$prefix"' EXIT
# Folder modes are the install rules' own, not the packager's umask: both
# copies are made under umask 000 and must have no folder others may write.
no_open_folders() { # a listing of "mode path" lines on standard input
  if grep -E '^d....w|^d.......w'; then echo "$1: folders writable by others (above)" >&2; exit 1; fi
}
echo "== cmake --install into $prefix (umask 000)"
(umask 000 && cmake --install "$build" --prefix "$prefix" >/dev/null)
find "$prefix" -mindepth 1 -type d -printf '%M %p\n' | no_open_folders "cmake --install"
libdir=$(cd "$prefix" && find . -name 'libunziplib.so.1' -printf '%h\n' | sed 's|^\./||')
UH_INSTALLED_HELPER="$prefix/bin/update-helper" "${e2e[@]}"
# A caller builds against the installed caller library and its header.
cat > "$prefix/caller.c" <<'C'
#include <updatehelper/launch.h>
#include <updatehelper/UnzipLib.h>
#include <stdio.h>
int main(void) { printf("%s %s\n", uh_default_helper(), UnzipLibVersion()); return 0; }
C
cc -Wall -Werror -I"$prefix/include" "$prefix/caller.c" -L"$prefix/$libdir" -lupdatehelper-launch -lunziplib \
  -Wl,-rpath,"$prefix/$libdir" -o "$prefix/caller"
# uh_launch(NULL, ...) starts the helper of the caller library's own
# installation, not the one of the configured prefix (/usr/bin).
found=$("$prefix/caller" | cut -d' ' -f1)
if [ "$found" != "$prefix/bin/update-helper" ]; then
  echo "uh_default_helper() of the prefix's library is $found, not $prefix/bin/update-helper" >&2
  exit 1
fi
echo "uh_default_helper(): $found"

echo "== the Debian package"
(cd "$build" && rm -f ./*.deb && umask 000 && cpack -G DEB >/dev/null)
deb=$(ls "$build"/update-helper_*_amd64.deb)
echo "$deb"
recommends=$(dpkg-deb -f "$deb" Recommends)
[ "$recommends" = "qt6-wayland, xdg-utils" ] || { echo "the package recommends '$recommends'" >&2; exit 1; }
dpkg-deb -c "$deb" | awk '{print $1, $NF}' | no_open_folders "the package"
if lintian --fail-on error "$deb"; then echo "lintian: no errors"; else echo "lintian reports errors" >&2; exit 1; fi
if [ "$(id -u)" -ne 0 ]; then
  echo "not root: the package is built and checked, not installed"
  exit 0
fi
export DEBIAN_FRONTEND=noninteractive
apt-get install -y -qq "$root/$deb" </dev/null >/dev/null
UH_INSTALLED_HELPER=/usr/bin/update-helper "${e2e[@]}"
test -f /usr/share/man/man1/update-helper.1.gz
apt-get remove -y -qq update-helper </dev/null >/dev/null
if [ -e /usr/bin/update-helper ]; then echo "the package left /usr/bin/update-helper behind" >&2; exit 1; fi
echo "package: installed, ran a real update, removed"
