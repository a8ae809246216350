#!/usr/bin/env bash
# Installs every Debian package that the build, the tests, the benchmarks and
# the sample update need. Quick when all are there; never asks anything.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  qt6-base-dev libx11-dev zlib1g-dev libisal-dev
  libbz2-dev liblzma-dev libzstd-dev libsodium-dev minisign
  googletest libgtest-dev
  clang libclang-rt-14-dev gcc-multilib g++-multilib
  xvfb xauth xdotool x11-utils xclip imagemagick fonts-dejavu-core openbox
  zip unzip p7zip-full libarchive-tools python3 time acl lintian
  bzip2 xz-utils zstd fastjar
  # File systems without modes for the unzip library's tests, mounted from
  # images through FUSE: FAT (fusefat) and exFAT (exfat-fuse).
  dosfstools exfatprogs fusefat exfat-fuse
  # The crash-state explorer (tests/crashstates): its FUSE recorder, and the
  # file systems it records on.
  libfuse3-dev fuse3 e2fsprogs xfsprogs btrfs-progs
  # The 32-bit Windows build and its tests under Wine (scripts/build-windows.sh):
  # mingw-w64 with the posix thread model and its zlib, 32-bit Wine with its
  # preloader, and qemu-user, which runs Wine's 32-bit loader on machines that
  # cannot run 32-bit x86 code themselves.
  g++-mingw-w64-i686 g++-mingw-w64-i686-posix libz-mingw-w64-dev dpkg-dev autoconf automake libtool
  wine wine32:i386 wine32-preloader:i386 qemu-user
  # The Windows files' resources, read back by the tests.
  python3-pefile
)

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive

# wine32 is an i386 package.
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  $sudo dpkg --add-architecture i386
  $sudo apt-get update -qq </dev/null
fi

# Debian's source packages, from which the Windows build makes the libraries
# it links (scripts/windows-deps/): a deb-src entry for the system's suites,
# unless there is one.
sources_changed=0
if ! grep -rqs '^Types:.*deb-src' /etc/apt/sources.list.d/ && ! grep -qs '^deb-src' /etc/apt/sources.list; then
  codename=$(. /etc/os-release && echo "$VERSION_CODENAME")
  $sudo tee /etc/apt/sources.list.d/update-helper-deb-src.sources >/dev/null <<EOF
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: $codename $codename-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb-src
URIs: http://deb.debian.org/debian-security
Suites: $codename-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
EOF
  sources_changed=1
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  [ "$sources_changed" -eq 0 ] || $sudo apt-get update -qq </dev/null
  exit 0
fi

echo "Installing: ${missing[*]}"
$sudo apt-get update -qq </dev/null
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" </dev/null >/dev/null
