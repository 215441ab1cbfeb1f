#!/usr/bin/env bash
# under_wm_kill_test.sh: under_wm.sh killed with SIGKILL while its command
# runs leaves nothing behind: its X server, its window manager and its
# command end, the X server's socket goes, and its work folder (with
# the temporary folder the command made in it) is removed.
# Everything is waited for by looking again and again, within a generous
# limit; a busy machine only makes it take longer.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
limit_s=${UNDER_WM_KILL_TEST_LIMIT_S:-120}

scratch=$(mktemp -d)
script_pid=
finish() {
  # The script's id is ours only while it has not been reaped: it is
  # killed here only when the test stops early.
  [ -n "$script_pid" ] && kill -KILL "$script_pid" 2>/dev/null || true
  rm -rf "$scratch"
}
trap finish EXIT

fail() {
  echo "under_wm_kill_test: $*" >&2
  exit 1
}

# Looks again until `check` holds or the limit has passed.
wait_for() {
  local what=$1 check=$2
  local end=$((SECONDS + limit_s))
  until eval "$check"; do
    [ $SECONDS -lt $end ] || fail "$what: not within ${limit_s} s"
    sleep 0.1
  done
}

# The command: tells where it runs, makes a temporary folder as the tests
# do, and waits on the X server until it is ended.
cat >"$scratch/command.sh" <<'EOF'
#!/usr/bin/env bash
folder=$(mktemp -d)
echo "$$ $DISPLAY $TMPDIR $folder" >"$1.part"
mv "$1.part" "$1"
exec sleep 100000
EOF
chmod +x "$scratch/command.sh"

"$here/under_wm.sh" 320x240 "$scratch/command.sh" "$scratch/info" >"$scratch/out.log" 2>&1 &
script_pid=$!
wait_for "the command started under the harness" '[ -s "$scratch/info" ] || ! kill -0 $script_pid 2>/dev/null'
[ -s "$scratch/info" ] || { cat "$scratch/out.log" >&2; fail "the harness ended before its command ran"; }
read -r command_pid display tmp folder <"$scratch/info"
work=$(dirname "$tmp")
case "$folder" in "$work"/*) ;; *) fail "the command's temporary folder $folder is not in the work folder $work" ;; esac
[ -d "$folder" ] || fail "no temporary folder $folder"
xvfb_pid=$(cat "$work/pids/xvfb")
wm_pid=$(cat "$work/pids/wm")
number=${display#:}
for p in "$xvfb_pid" "$wm_pid" "$command_pid"; do
  kill -0 "$p" 2>/dev/null || fail "process $p not running before the kill"
done
[ -e "/tmp/.X11-unix/X$number" ] || fail "no socket of display $display"

kill -KILL "$script_pid"
wait "$script_pid" 2>/dev/null || true
script_pid=

gone() { ! kill -0 "$1" 2>/dev/null || [ "$(ps -o stat= -p "$1" | cut -c1)" = Z ]; }
wait_for "the X server ($xvfb_pid) ended" 'gone $xvfb_pid'
wait_for "openbox ($wm_pid) ended" 'gone $wm_pid'
wait_for "the command ($command_pid) ended" 'gone $command_pid'
wait_for "the work folder $work removed" '[ ! -e "$work" ]'
wait_for "the socket of display $display removed" '[ ! -e "/tmp/.X11-unix/X$number" ]'
echo "under_wm_kill_test: the X server, openbox, the command and $work are gone"
