#!/usr/bin/env bash
# Sets up, builds and runs a sample update: a sample application, an archive
# of its new version, and a sample caller that hands the update to the helper
# and exits. With a display the window is yours to use; without one it runs
# under a virtual X server, is answered as a person would (OK at the end), and
# screenshots of the waiting, extracting and completed window are saved.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

scripts/setup.sh
cmake -S . -B build -G Ninja -DUH_TESTS=OFF >/dev/null
cmake --build build --target update-helper sample-caller unziplib-extract

work=$(mktemp -d /tmp/update-helper-demo.XXXXXX)
app="$work/SampleApp"
mkdir -p "$app/data" "$work/new/data" "$work/new/docs"

# Version 1 as installed, version 2 in the archive.
cp examples/sample-app.sh "$app/sample-app"
echo "settings of version 1" > "$app/data/settings.ini"
sed 's/^VERSION=1$/VERSION=2/' examples/sample-app.sh > "$work/new/sample-app"
chmod 755 "$app/sample-app" "$work/new/sample-app"
echo "settings of version 2" > "$work/new/data/settings.ini"
printf 'Sample App 2\n\nWhat is new: everything.\n' > "$work/new/docs/README.txt"
# Some bulk, so that the progress bar has something to show.
python3 scripts/demo-bulk.py "$work/new/data" 6 3000000
(cd "$work/new" && zip -qr "$work/update.zip" sample-app data docs)
caller=(build/sample-caller "$root/build/update-helper" "$work/update.zip" "$app" "Sample App" sample-app 4)
# The helper's process id, as the sample caller reports it.
helper_pid() {
  for _ in $(seq 100); do
    pid=$(sed -n 's/.*started the helper (pid \([0-9]*\)).*/\1/p' "$work/caller.txt" 2>/dev/null)
    [ -n "$pid" ] && { echo "$pid"; return 0; }
    sleep 0.1
  done
  echo "the sample caller did not start the helper:" >&2; cat "$work/caller.txt" "$work/trace.txt" >&2; return 1
}

if [ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1; then
  echo "Starting the sample update on $DISPLAY; the helper's trace goes to $work/trace.txt"
  "${caller[@]}" >"$work/caller.txt" 2>"$work/trace.txt"
  pid=$(helper_pid)
  while kill -0 "$pid" 2>/dev/null; do sleep 0.5; done
  cat "$work/trace.txt"
  echo "The application folder: $app"
  exit 0
fi

# No display: a virtual one, and a person's answers.
exec 5> >(cat > "$work/displayfd")
Xvfb -displayfd 5 -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
trap 'kill $xvfb 2>/dev/null || true' EXIT
for _ in $(seq 100); do [ -s "$work/displayfd" ] && break; sleep 0.1; done
export DISPLAY=":$(head -n1 "$work/displayfd")"
exec 5>&-

window() { xdotool search --name '^Application Update$' 2>/dev/null | head -n1; }
shot() { import -window "$(window)" "$work/$1.png"; }
# Waits until the window has grown to its full height, at the end of a run.
full_height() {
  for _ in $(seq 200); do
    geometry=$(xdotool getwindowgeometry "$(window)" 2>/dev/null | awk '/Geometry/ {print $2}')
    [ "$geometry" = "447x266" ] && break
    sleep 0.1
  done
  sleep 0.3
}
waitfor() { # pattern, seconds
  for _ in $(seq $(($2 * 10))); do grep -q "$1" "$work/trace.txt" 2>/dev/null && return 0; sleep 0.1; done
  echo "gave up waiting for: $1" >&2; return 1
}

"${caller[@]}" >"$work/caller.txt" 2>"$work/trace.txt" &
pid=$(helper_pid)
waitfor "INI Application executable" 10
for _ in $(seq 50); do [ -n "$(window)" ] && break; sleep 0.1; done
sleep 0.5
shot 1-waiting
waitfor "WaitForSingleObject returned 0" 20
shot 2-extracting
full_height
shot 3-completed
xdotool windowfocus --sync "$(window)" key Return   # OK has the focus
for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done

echo "---- the helper's trace ----"
cat "$work/trace.txt"
echo "---- the application folder now ----"
(cd "$app" && find . -type f | sort && grep '^VERSION=' sample-app)

# The same update as an ordinary user onto a folder that belongs to root, as
# in /opt: it fails, changing nothing, and the window says why and what to do.
# (Not root: the user's own folder made read-only.)
failed="$work/failed"
mkdir -p "$failed/bin" "$failed/Inventory"
cp -a build/update-helper build/libunziplib.so* "$failed/bin/"
(cd "$work/new" && zip -qr "$failed/update.zip" sample-app data docs)
cp -a "$app/." "$failed/Inventory/"
printf '[UpdateInfo]\nInstance=0\nName=Inventory\nExecutable=sample-app\nUpdateFilename=%s\nDestinationDirectory=%s\n' \
  "$failed/update.zip" "$failed/Inventory" > "$failed/update.ini"
chmod 755 "$work" "$failed"
as_user=()
if [ "$(id -u)" -eq 0 ]; then
  as_user=(setpriv --reuid=65534 --regid=65534 --clear-groups)
else
  chmod 555 "$failed/Inventory"
fi
"${as_user[@]}" "$failed/bin/update-helper" "$failed/update.ini" 2>"$work/trace.txt" &
failing=$!
waitfor "Update failed: " 20
full_height
shot 4-failed
xdotool windowfocus --sync "$(window)" key Return
wait $failing || true
echo "---- the failed update's trace ----"
cat "$work/trace.txt"
echo "Screenshots: $work/1-waiting.png $work/2-extracting.png $work/3-completed.png $work/4-failed.png"
