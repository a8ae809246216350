#!/usr/bin/env bash
# Installs every Debian package that the build, the tests, the benchmarks and
# the sample update need. Quick when all are there; never asks anything.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  qt6-base-dev libx11-dev zlib1g-dev libisal-dev
  libbz2-dev liblzma-dev libzstd-dev
  googletest libgtest-dev
  clang libclang-rt-14-dev gcc-multilib g++-multilib
  xvfb xauth xdotool x11-utils xclip imagemagick fonts-dejavu-core openbox
  zip unzip p7zip-full libarchive-tools python3 time acl lintian
  bzip2 xz-utils zstd
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq </dev/null
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" </dev/null >/dev/null
