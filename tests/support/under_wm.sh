#!/usr/bin/env bash
# under_wm.sh WIDTHxHEIGHT COMMAND [ARGS...]
# Runs COMMAND on an X server of its own (Xvfb, one screen of the given size)
# with the openbox window manager, as a user's desktop would be, and ends both
# afterwards. The display is the first free one (Xvfb -displayfd); openbox
# reads no user configuration. COMMAND waits for the window manager itself
# (the tests' main does), so nothing here sleeps.
# ORVANE_WM_DEBUG=1: openbox says what it does (shown when the command fails).
#
# Whatever ends this script (its end, a signal, SIGKILL from a test runner's
# time limit), the server, the window manager and the command end with it,
# and its work folder goes: the three are started so that the system signals
# them when the script dies (parent-death signal), and a watcher of its own,
# outside the script's process tree, waits for the script to end, ends what
# is left and removes the work folder. The command's temporary folders are
# made in the work folder (TMPDIR), so they go with it.
set -euo pipefail
size=$1
shift
case "$size" in
  [0-9]*x[0-9]*) ;;
  *) echo "under_wm.sh: screen size WIDTHxHEIGHT expected, got '$size'" >&2; exit 2 ;;
esac

work=$(mktemp -d "${TMPDIR:-/tmp}/under_wm.XXXXXX")
mkdir -p "$work/tmp" "$work/pids"

# The watcher: its stdin is the read end of a pipe whose only writer is this
# script (fd 9, closed for everything the script starts). The read returns
# when the script has ended, however it ended; the watcher then ends the
# processes whose ids are in $work/pids (asked first; killed, should they
# not end within ten seconds, and then the socket of the display removed,
# which a server that ends as asked removes itself), and removes the work
# folder.
# Started twice detached (setsid, its starter gone at once), so that whoever
# kills the script's process tree or group does not kill the watcher.
mkfifo "$work/alive"
watch_script='
  work=$1
  read -r _ <"$work/alive" || true
  ids=$(cat "$work"/pids/* 2>/dev/null || true)
  alive() { for id in $ids; do kill -0 "$id" 2>/dev/null && return 0; done; return 1; }
  if [ -n "$ids" ]; then
    kill -TERM $ids 2>/dev/null
    for _ in $(seq 100); do alive || break; sleep 0.1; done
    if alive; then
      kill -KILL $ids 2>/dev/null
      # A server that had to be killed leaves the socket of its display.
      [ -s "$work/display" ] && rm -f "/tmp/.X11-unix/X$(cat "$work/display")"
    fi
  fi
  rm -rf "$work"
'
( setsid bash -c "$watch_script" under_wm_watcher "$work" </dev/null >/dev/null 2>&1 & )
exec 9>"$work/alive"

xvfb_pid=
wm_pid=
cleanup() {
  [ -n "$wm_pid" ] && kill "$wm_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  [ -n "$wm_pid" ] && wait "$wm_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && wait "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM HUP

# Started so that it is sent `signal` when this script dies.
with_us() {
  local signal=$1
  shift
  exec setpriv --pdeathsig "$signal" -- "$@"
}

# Xvfb writes its display number to the pipe once it accepts connections.
# Asked to end when the script dies, it removes its lock and socket itself.
mkfifo "$work/display_pipe"
with_us TERM Xvfb -displayfd 3 -screen 0 "${size}x24" -nolisten tcp -noreset 3>"$work/display_pipe" \
  >"$work/xvfb.log" 2>&1 9>&- &
xvfb_pid=$!
echo "$xvfb_pid" >"$work/pids/xvfb"
display=
read -r display <"$work/display_pipe" || true
if [ -z "$display" ]; then
  echo "under_wm.sh: Xvfb did not start" >&2
  cat "$work/xvfb.log" >&2
  exit 1
fi
echo "$display" >"$work/display"
export DISPLAY=":$display"

mkdir -p "$work/home" "$work/config" "$work/runtime"
chmod 700 "$work/runtime"
export XDG_RUNTIME_DIR="$work/runtime"
HOME="$work/home" XDG_CONFIG_HOME="$work/config" \
  with_us TERM openbox --sm-disable ${ORVANE_WM_DEBUG:+--debug} >"$work/wm.log" 2>&1 9>&- &
wm_pid=$!
echo "$wm_pid" >"$work/pids/wm"

# In the sanitizer build: the X keyboard library reads its keymap names with
# strndup over bytes that need no terminating zero, which strict string
# checks take for an overflow; everything else stays checked.
if [ -n "${ASAN_OPTIONS:-}" ]; then
  export ASAN_OPTIONS="$ASAN_OPTIONS:strict_string_checks=0"
  export LSAN_OPTIONS="${LSAN_OPTIONS:+$LSAN_OPTIONS:}suppressions=$(cd "$(dirname "$0")" && pwd)/wm_lsan.supp"
fi

export ORVANE_WM_SCREEN="$size"
export QT_QPA_PLATFORM=xcb
export TMPDIR="$work/tmp"
status=0
# The command in the background, waited for: a signal to the script is
# handled at once (the trap), not only once the command has ended.
with_us KILL "$@" 9>&- &
command_pid=$!
echo "$command_pid" >"$work/pids/command"
wait "$command_pid" || status=$?
# A window manager that ended meanwhile (killed from outside) leaves the
# command's windows unmanaged: say so, the command's failures follow from it.
case "$(ps -o stat= -p "$wm_pid" 2>/dev/null)" in
  "" | Z*) echo "under_wm.sh: the window manager (openbox, pid $wm_pid) ended while the command ran" >&2 ;;
esac
if [ $status -ne 0 ] && [ -s "$work/wm.log" ]; then
  echo "--- openbox said:" >&2
  cat "$work/wm.log" >&2
fi
exit $status
