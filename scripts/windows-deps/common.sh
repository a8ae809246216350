# Shared by the scripts that build a library for 32-bit Windows (mingw-w64,
# i686) as a static library from Debian's own source package. Sourced:
#
#   deps_init BUILD-FOLDER   the folders under BUILD-FOLDER/deps: $deps_prefix
#                            (include/, lib/, what the build links) and the
#                            sources and build folders
#   deps_version PACKAGE     the version of Debian's source package
#   deps_cached PACKAGE      true when this version is already built
#   deps_fetch PACKAGE       unpacks the source package (apt-get source, with
#                            the deb-src entry scripts/setup.sh adds) once and
#                            prints its folder
#   deps_done PACKAGE        records that this version is built
set -euo pipefail

deps_host=i686-w64-mingw32
deps_jobs=${DEPS_JOBS:-3}

deps_init() {
  deps_root=$(mkdir -p "$1/deps" && cd "$1/deps" && pwd)
  deps_prefix=$deps_root/$deps_host
  mkdir -p "$deps_prefix" "$deps_root/src" "$deps_root/build"
}

deps_version() {
  apt-cache showsrc "$1" | awk '/^Version:/ {print $2}' | sort -V | tail -1
}

deps_cached() {
  [ -f "$deps_prefix/.built-$1" ] && [ "$(cat "$deps_prefix/.built-$1")" = "$(deps_version "$1")" ]
}

deps_fetch() {
  local package=$1 version folder
  version=$(deps_version "$package")
  [ -n "$version" ] || { echo "no source package $package: run scripts/setup.sh (it adds deb-src)" >&2; return 1; }
  folder=$deps_root/src/$package-$version
  if [ ! -d "$folder/unpacked" ]; then
    rm -rf "$folder" && mkdir -p "$folder"
    (cd "$folder" && apt-get source -qq "$package=$version" </dev/null >&2)
    local tree
    tree=$(find "$folder" -mindepth 1 -maxdepth 1 -type d | head -1)
    mv "$tree" "$folder/unpacked"
  fi
  echo "$folder/unpacked"
}

deps_done() {
  deps_version "$1" > "$deps_prefix/.built-$1"
}
