#!/usr/bin/env bash
# Runs the Linux test suite of a build once more as an ordinary user, so that
# a fault only a user meets (a folder it may not enter, a file it may not
# write, an error that root never gets) fails the run too. Tests that need
# root skip themselves and say why.
#
#   scripts/test-as-user.sh BUILD_FOLDER [ctest arguments...]
#
# The user is a numeric uid with no entry in /etc/passwd (setpriv needs none),
# so nothing on the machine changes. The build is used where it lies: when the
# checkout is inside a folder that user cannot enter (a 0700 home folder), the
# run happens in a mount namespace of its own in which the way to the checkout
# is open; the ctest's own log folder is a tmpfs of that user's there too. So
# the checkout and the machine are left as they were.
set -euo pipefail
cd "$(dirname "$0")/.."

build=$(realpath "${1:?usage: scripts/test-as-user.sh BUILD_FOLDER [ctest arguments...]}")
shift
checkout=$PWD
uid=${UH_SUITE_UID:-64721}

if [ "$(id -u)" -ne 0 ]; then
  echo "test-as-user: already an ordinary user; the suite's run was that run"
  exit 0
fi

as_user() { setpriv --reuid="$uid" --regid="$uid" --clear-groups "$@"; }

home=$(mktemp -d /tmp/uh-suite-home.XXXXXX)
stage=$(mktemp -d /tmp/uh-suite-stage.XXXXXX)
cleanup() {
  rm -rf "$home"
  rmdir "$stage" 2>/dev/null || true
}
trap cleanup EXIT
chown "$uid:$uid" "$home"
mkdir -p "$build/Testing"

# The highest folder on the way to the checkout that the user cannot enter.
blocked=""
folder=$checkout
while [ "$folder" != / ]; do
  folder=$(dirname "$folder")
  as_user test -x "$folder" || blocked=$folder
done
[ -z "$blocked" ] || echo "test-as-user: $blocked is closed to others; the run opens the way in a mount namespace"

export UH_SUITE_BUILD=$build UH_SUITE_CHECKOUT=$checkout UH_SUITE_BLOCKED=$blocked UH_SUITE_STAGE=$stage
export UH_SUITE_UID=$uid HOME=$home USER=uh-suite LOGNAME=uh-suite TMPDIR=/tmp
unset XDG_RUNTIME_DIR XDG_CONFIG_HOME XDG_CACHE_HOME XDG_DATA_HOME XDG_STATE_HOME
exec unshare --mount --propagation private bash -c '
  set -euo pipefail
  if [ -n "$UH_SUITE_BLOCKED" ]; then
    mount --bind "$UH_SUITE_CHECKOUT" "$UH_SUITE_STAGE"
    mount -t tmpfs -o mode=0755 uh-suite-way "$UH_SUITE_BLOCKED"
    mkdir -p "$UH_SUITE_CHECKOUT"
    mount --bind "$UH_SUITE_STAGE" "$UH_SUITE_CHECKOUT"
  fi
  setpriv --reuid="$UH_SUITE_UID" --regid="$UH_SUITE_UID" --clear-groups test -r "$UH_SUITE_BUILD/CTestTestfile.cmake" ||
    { echo "test-as-user: the build $UH_SUITE_BUILD is closed to others" >&2; exit 1; }
  mount -t tmpfs -o "uid=$UH_SUITE_UID,gid=$UH_SUITE_UID,mode=0755" uh-suite-testing "$UH_SUITE_BUILD/Testing"
  cd "$UH_SUITE_CHECKOUT"
  exec setpriv --reuid="$UH_SUITE_UID" --regid="$UH_SUITE_UID" --clear-groups \
    ctest --test-dir "$UH_SUITE_BUILD" "$@"
' test-as-user "$@"
