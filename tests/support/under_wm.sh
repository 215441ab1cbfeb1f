#!/usr/bin/env bash
# under_wm.sh WIDTHxHEIGHT COMMAND [ARGS...]
# Runs COMMAND on an X server of its own (Xvfb, one screen of the given size)
# with the openbox window manager, as a user's desktop would be, and ends both
# afterwards. The display is the first free one (Xvfb -displayfd); openbox
# reads no user configuration. COMMAND waits for the window manager itself
# (the tests' main does), so nothing here sleeps.
# ORVANE_WM_DEBUG=1: openbox says what it does (shown when the command fails).
set -euo pipefail
size=$1
shift
case "$size" in
  [0-9]*x[0-9]*) ;;
  *) echo "under_wm.sh: screen size WIDTHxHEIGHT expected, got '$size'" >&2; exit 2 ;;
esac

work=$(mktemp -d)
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
trap 'exit 130' INT TERM

# Xvfb writes its display number to the pipe once it accepts connections.
mkfifo "$work/display"
Xvfb -displayfd 3 -screen 0 "${size}x24" -nolisten tcp -noreset 3>"$work/display" \
  >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
display=
read -r display <"$work/display" || true
if [ -z "$display" ]; then
  echo "under_wm.sh: Xvfb did not start" >&2
  cat "$work/xvfb.log" >&2
  exit 1
fi
export DISPLAY=":$display"

mkdir -p "$work/home" "$work/config" "$work/runtime"
chmod 700 "$work/runtime"
export XDG_RUNTIME_DIR="$work/runtime"
HOME="$work/home" XDG_CONFIG_HOME="$work/config" openbox --sm-disable ${ORVANE_WM_DEBUG:+--debug} >"$work/wm.log" 2>&1 &
wm_pid=$!

# In the sanitizer build: the X keyboard library reads its keymap names with
# strndup over bytes that need no terminating zero, which strict string
# checks take for an overflow; everything else stays checked.
if [ -n "${ASAN_OPTIONS:-}" ]; then
  export ASAN_OPTIONS="$ASAN_OPTIONS:strict_string_checks=0"
  export LSAN_OPTIONS="${LSAN_OPTIONS:+$LSAN_OPTIONS:}suppressions=$(cd "$(dirname "$0")" && pwd)/wm_lsan.supp"
fi

export ORVANE_WM_SCREEN="$size"
export QT_QPA_PLATFORM=xcb
status=0
"$@" || status=$?
if [ $status -ne 0 ] && [ -s "$work/wm.log" ]; then
  echo "--- openbox said:" >&2
  cat "$work/wm.log" >&2
fi
exit $status
