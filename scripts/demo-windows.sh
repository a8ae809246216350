#!/usr/bin/env bash
# Sets up, builds and runs a sample update of the 32-bit Windows program under
# Wine: a sample application, an archive of its new version, and the Windows
# sample caller, which hands the update to update-helper.exe with an
# inheritable handle of its own process and exits. With a display the window
# is yours to use; without one it runs on the Wine prefix's virtual display
# (with a window manager), is answered as a person would (OK at the end), and
# screenshots of the waiting, extracting and completed window are saved. The
# helper's trace is read from Wine's debugstr channel and printed at the end.
#
#   scripts/demo-windows.sh [SCREENSHOT-FOLDER]
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

scripts/setup.sh
scripts/build-windows.sh
build=$root/build-win32
prefix=$build/wine
winpath() { printf 'Z:%s' "$(realpath -m "$1" | tr / '\\')"; }

work=$(mktemp -d /tmp/update-helper-demo-windows.XXXXXX)
shots=${1:-$work}
mkdir -p "$shots"
app="$work/SampleApp"
mkdir -p "$app/data" "$work/new/data" "$work/new/docs"

# Version 1 as installed, version 2 in the archive.
cp "$build/sample-app-win32.exe" "$app/sample-app.exe"
echo 1 > "$app/version.txt"
echo "settings of version 1" > "$app/data/settings.ini"
cp "$build/sample-app-win32.exe" "$work/new/sample-app.exe"
echo 2 > "$work/new/version.txt"
echo "settings of version 2" > "$work/new/data/settings.ini"
printf 'Sample App 2\r\n\r\nWhat is new: everything.\r\n' > "$work/new/docs/README.txt"
# Some bulk, so that the progress bar has something to show.
python3 scripts/demo-bulk.py "$work/new/data" 4 1000000
(cd "$work/new" && zip -qr "$work/update.zip" sample-app.exe version.txt data docs)

# The trace: every OutputDebugStringA record as Wine's debugstr channel shows
# it, unquoted. The helper writes it to the standard error it inherits from
# the caller.
trace() {
  sed -n 's/^[0-9a-f]*:warn:debugstr:OutputDebugStringA "\(.*\)"$/\1/p' "$work/trace.txt" 2>/dev/null | sed 's/\\\\/\\/g'
}
waitfor() { # text, seconds
  for _ in $(seq $(($2 * 5))); do trace | grep -qF "$1" && return 0; sleep 0.2; done
  echo "gave up waiting for: $1" >&2
  trace >&2
  return 1
}
caller() {
  WINEDEBUG=+debugstr scripts/wine-run.sh --prefix "$prefix" "$build/sample-caller-win32.exe" \
    "$(winpath "$build/update-helper.exe")" "$(winpath "$work/update.zip")" "$(winpath "$app")" \
    "Sample App" sample-app.exe 8 >"$work/caller.txt" 2>"$work/trace.txt"
}
finish() {
  echo "---- the helper's trace ----"
  trace
  echo "---- the application folder now ----"
  (cd "$app" && find . -type f | sort && echo "version: $(cat version.txt)")
}

if [ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1; then
  echo "Starting the sample update on $DISPLAY under Wine; the helper's trace goes to $work/trace.txt"
  scripts/wine-run.sh --prefix "$prefix" --start
  caller
  # The helper's last record: the archive deleted as its window went.
  while ! trace | grep -q "^Deleting file .*update.zip"; do sleep 0.5; done
  finish
  exit 0
fi

# No display: the prefix's own virtual display and window manager, and a
# person's answers.
env -u DISPLAY scripts/wine-run.sh --prefix "$prefix" --start
trap 'scripts/wine-run.sh --prefix "$prefix" --stop' EXIT
DISPLAY=$(cat "$prefix.state/display")
export DISPLAY

window() { xdotool search --name '^Application Update$' 2>/dev/null | tail -n1; }
client_height() { xwininfo -id "$(window)" 2>/dev/null | awk '/Height:/ {print $2}'; }
shot() { import -window "$(window)" "$shots/$1.png"; }

(unset DISPLAY; caller) &
waitfor "INI Application executable" 60
for _ in $(seq 100); do [ -n "$(window)" ] && xwininfo -id "$(window)" | grep -q IsViewable && break; sleep 0.2; done
sleep 1.5
shot windows-waiting-window
waitfor "WaitForSingleObject returned 0" 60
sleep 1.5
shot windows-extracting-window
# Complete: the window has grown to its full height (293 outside, the client
# 268 with Wine's frame).
for _ in $(seq 600); do [ "$(client_height)" = 268 ] && break; sleep 0.2; done
sleep 1
shot windows-completed-window
xdotool windowactivate --sync "$(window)" key Return # OK has the focus
waitfor "update.zip; Result code" 60
wait
finish
echo "Screenshots: $shots/windows-waiting-window.png $shots/windows-extracting-window.png" \
  "$shots/windows-completed-window.png"
