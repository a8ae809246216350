#!/usr/bin/env bash
# Runs 32-bit Windows programs under Wine on a machine that cannot run 32-bit
# x86 code itself: Wine's own 32-bit loader and server run under qemu-i386,
# registered as the interpreter of 32-bit x86 programs in a binfmt_misc of a
# private user and mount namespace (nothing changes outside it).
#
#   wine-run.sh [--prefix DIR] [--timeout SECONDS] [--again-if-hung] PROGRAM [ARGUMENT...]
#       runs PROGRAM (a Windows path or a Unix path of an .exe) to its end and
#       exits with its exit code (124 when the time ran out); CTest's emulator.
#       With --again-if-hung a run that timed out is run once more (a test
#       suite that takes seconds and hung under qemu), saying so on stderr
#   wine-run.sh [--prefix DIR] --start
#       makes the prefix when it is missing and starts its persistent server
#   wine-run.sh [--prefix DIR] --stop
#       ends the prefix's server and every Windows process of the prefix
#   wine-run.sh --namespace COMMAND [ARGUMENT...]
#       runs COMMAND inside the namespace, so that its children need no
#       namespace of their own
#
# The prefix is made once (wineboot, then wineserver -w), with the crash
# dialog and the debugger on crashes turned off. Programs run with one
# persistent server (wineserver -p), so that Wine's services start once and
# each program starts in a second or two. WINEDEBUG is -all unless set.
# Without DISPLAY a virtual X server with a window manager (openbox) is
# started for the prefix (and ended by --stop). Every Wine call runs under timeout.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
prefix=${UH_WINEPREFIX:-${TMPDIR:-/tmp}/update-helper-wine-$(id -u)}
limit=${UH_WINE_TIMEOUT:-600}
action=run
again_if_hung=
while [ $# -gt 0 ]; do
  case "$1" in
    --prefix) prefix=$2; shift 2 ;;
    --timeout) limit=$2; shift 2 ;;
    --again-if-hung) again_if_hung=1; shift ;;
    --start) action=start; shift ;;
    --stop) action=stop; shift ;;
    --namespace) action=namespace; shift; break ;;
    --) shift; break ;;
    *) break ;;
  esac
done
case "$prefix" in /*) ;; *) prefix=$PWD/$prefix ;; esac

# ---- the namespace with the private binfmt_misc ----
binfmt=/proc/sys/fs/binfmt_misc
if [ ! -e "$binfmt/qemu-i386" ]; then
  if [ -n "${UH_WINE_NAMESPACE:-}" ]; then
    mount -t binfmt_misc binfmt_misc "$binfmt"
    # The ELF header of a 32-bit x86 executable or shared object. F: the
    # interpreter is opened now, so it serves in every mount namespace.
    printf '%s' ':qemu-i386:M::\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00:\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff:/usr/bin/qemu-i386:F' \
      > "$binfmt/register"
  else
    for tool in unshare qemu-i386 wine wineserver; do
      command -v "$tool" >/dev/null || { echo "wine-run.sh: $tool is missing (scripts/setup.sh installs it)" >&2; exit 127; }
    done
    args=(--prefix "$prefix" --timeout "$limit" ${again_if_hung:+--again-if-hung})
    case "$action" in
      start) args+=(--start) ;;
      stop) args+=(--stop) ;;
      namespace) args+=(--namespace) ;;
      *) args+=(--) ;;
    esac
    UH_WINE_NAMESPACE=1 exec unshare --user --map-current-user --mount "$0" "${args[@]}" "$@"
  fi
fi
export UH_WINE_NAMESPACE=1

if [ "$action" = namespace ]; then
  exec "$@"
fi

export WINEPREFIX=$prefix
export WINEDEBUG=${WINEDEBUG:--all}
# No Mono or Gecko to install, no menu entries for the desktop, and no
# debugger started on a crash (it waits for ever under qemu).
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=;winemenubuilder.exe=d;winedbg.exe=d}
# Wine's services that qemu cannot run fault at start-up: no core files.
ulimit -c 0
state=$prefix.state
mkdir -p "$(dirname "$prefix")"

server_running() {
  local pid
  pid=$(cat "$state/server.pid" 2>/dev/null) || return 1
  [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null && grep -qa wineserver "/proc/$pid/cmdline" 2>/dev/null
}

display_running() {
  local pid
  pid=$(cat "$state/xvfb.pid" 2>/dev/null) || return 1
  [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null && grep -qa Xvfb "/proc/$pid/cmdline" 2>/dev/null
}

# Every process of this prefix, by its WINEPREFIX: what a hung wineboot left
# (with its server gone, nothing else ends them).
end_prefix_processes() {
  timeout -k 5 30 wineserver -k >/dev/null 2>&1 || true
  local environ pid
  for environ in /proc/[0-9]*/environ; do
    pid=${environ#/proc/}
    pid=${pid%/environ}
    [ "$pid" = $$ ] && continue
    if grep -qa wine "/proc/$pid/cmdline" 2>/dev/null &&
      tr '\0' '\n' <"$environ" 2>/dev/null | grep -qxF "WINEPREFIX=$prefix"; then
      kill -9 "$pid" 2>/dev/null || true
    fi
  done
}

make_prefix() {
  echo "wine-run.sh: making the Wine prefix $prefix (once; a few minutes)" >&2
  # Under qemu wineboot now and then hangs, idle, while it installs the
  # prefix: it is tried again from scratch, three times at most.
  local attempt status
  for attempt in 1 2 3; do
    rm -rf "$prefix"
    status=0
    timeout -k 10 300 wine wineboot --init >/dev/null 2>&1 || status=$?
    timeout -k 10 120 wineserver -w || true
    [ "$status" = 0 ] && [ -f "$prefix/user.reg" ] && break
    echo "wine-run.sh: wineboot failed (attempt $attempt, status $status)" >&2
    end_prefix_processes
  done
  [ -f "$prefix/user.reg" ] || { echo "wine-run.sh: wineboot made no prefix in $prefix" >&2; exit 1; }
  # A program that crashes ends: no crash dialog (and winedbg is disabled
  # above). Written into the registry file while no server runs: "wine reg"
  # itself does not end under qemu on these machines.
  printf '\n[Software\\\\Wine\\\\WineDbg] 0\n"ShowCrashDialog"=dword:00000000\n' >> "$prefix/user.reg"
  touch "$prefix/.update-helper-ready"
}

start_display() {
  display_running && return 0
  local fifo
  fifo=$(mktemp -u "$state/displayfd.XXXXXX")
  mkfifo "$fifo"
  setsid Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -noreset 3>"$fifo" >/dev/null 2>&1 </dev/null &
  echo $! > "$state/xvfb.pid"
  local number
  number=$(timeout 20 head -n1 "$fifo") || true
  rm -f "$fifo"
  [ -n "$number" ] || { echo "wine-run.sh: the virtual X server did not start" >&2; exit 1; }
  echo ":$number" > "$state/display"
  # A window manager, so that windows are framed, placed and focused as on a
  # desktop (the program's own windows are tested on it).
  if command -v openbox >/dev/null; then
    DISPLAY=":$number" setsid openbox --sm-disable >/dev/null 2>&1 </dev/null &
    echo $! > "$state/wm.pid"
  fi
}

start() {
  mkdir -p "$state"
  exec 9>"$state/lock"
  flock 9
  [ -f "$prefix/.update-helper-ready" ] || make_prefix
  if [ -z "${DISPLAY:-}" ]; then
    start_display
  fi
  if ! server_running; then
    # Persistent: it stays when the last program has ended, until --stop.
    setsid timeout -k 10 "${UH_WINE_SERVER_LIFETIME:-86400}" wineserver -f -p >/dev/null 2>&1 </dev/null &
    echo $! > "$state/server.pid"
    for _ in $(seq 100); do
      [ -S "$(server_socket)" ] && break
      sleep 0.1
    done
    # The first program after the server starts brings up Wine's services,
    # slowly under qemu; two programs that met that start at once were seen
    # to hang. One trivial program takes it alone.
    timeout -k 10 300 wine cmd /c exit >/dev/null 2>&1 </dev/null || true
  fi
  flock -u 9
}

# The server's socket: its folder is named after the prefix's device and
# inode.
server_socket() {
  printf '/tmp/.wine-%s/server-%x-%x/socket' "$(id -u)" "$(stat -c %d "$prefix")" "$(stat -c %i "$prefix")"
}

stop() {
  if [ -f "$prefix/.update-helper-ready" ]; then
    timeout -k 5 60 wineserver -k >/dev/null 2>&1 || true
  fi
  local pid
  for name in server wm xvfb; do
    pid=$(cat "$state/$name.pid" 2>/dev/null) || continue
    kill "$pid" 2>/dev/null || true
    rm -f "$state/$name.pid"
  done
  rm -f "$state/display"
}

# Runs the program to its end under timeout. An output of ours that is a
# pipe (CTest's, a test script's) is not handed to the program: it writes to
# a file instead, relayed to the pipe as it grows until the program ends. A
# Wine process that the program starts (the desktop's explorer.exe, a service
# started again after it crashed under qemu) inherits the program's handles
# and keeps them open after the program has ended, and the pipe's reader
# would wait for their end until its own timeout. Files and terminals are
# handed over as they are: the helper a caller starts writes its trace to
# the caller's standard error after the caller has gone.
run_program() {
  local streams program status=0
  local relays=()
  streams=$(mktemp -d "$state/streams.XXXXXX")
  exec 3>&1 4>&2
  if relayed /dev/fd/1; then
    exec 3>"$streams/out"
  fi
  if relayed /dev/fd/2; then
    exec 4>"$streams/err"
  fi
  timeout -k 10 "$limit" wine "$@" <&0 >&3 2>&4 3>&- 4>&- &
  program=$!
  exec 3>&- 4>&-
  # Ended from outside (a test ending the program): the program ends too.
  trap 'kill -TERM "$program" 2>/dev/null || true' TERM INT HUP
  if [ -e "$streams/out" ]; then
    tail -q -s 0.1 --pid="$program" -n +1 -f "$streams/out" &
    relays+=($!)
  fi
  if [ -e "$streams/err" ]; then
    tail -q -s 0.1 --pid="$program" -n +1 -f "$streams/err" >&2 &
    relays+=($!)
  fi
  wait "$program" || status=$?
  # A trapped signal ends the wait, not the program.
  while kill -0 "$program" 2>/dev/null; do
    status=0
    wait "$program" || status=$?
  done
  trap - TERM INT HUP
  [ ${#relays[@]} = 0 ] || wait "${relays[@]}" || true
  rm -rf "$streams"
  return "$status"
}

# Whether an output must be relayed: anything but a file or a terminal (or
# /dev/null), whose reader waits for the end of what it reads.
relayed() {
  [ ! -f "$1" ] && [ ! -c "$1" ]
}

case "$action" in
  start) start ;;
  stop) stop ;;
  run)
    [ $# -gt 0 ] || { echo "usage: wine-run.sh [--prefix DIR] [--timeout SECONDS] [--again-if-hung] PROGRAM [ARGUMENT...]" >&2; exit 2; }
    start
    if [ -z "${DISPLAY:-}" ] && [ -f "$state/display" ]; then
      DISPLAY=$(cat "$state/display")
      export DISPLAY
    fi
    status=0
    run_program "$@" || status=$?
    if [ "$status" = 124 ] && [ -n "$again_if_hung" ]; then
      echo "wine-run.sh: $1 did not end in $limit s under Wine; running it once more" >&2
      status=0
      run_program "$@" || status=$?
    fi
    exit "$status"
    ;;
esac
