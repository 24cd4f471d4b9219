#!/bin/sh
# The README's demo, on binaries already built: the whole call stands
# (status 0), a terminal afterwards sees the BBS, and no simulator is left.
set -u
build=$1
pid_file=$(mktemp "${TMPDIR:-/tmp}/hopline-demo-test.XXXXXX") || exit 1
trap 'rm -f "$pid_file"' EXIT
out=$(HOPLINE_DEMO_BUILD="$build" HOPLINE_DEMO_SIM_PID_FILE="$pid_file" "$(dirname "$0")/../scripts/demo" 2>&1)
status=$?
printf '%s\n' "$out"
fail() { echo "demo test: $1" >&2; exit 1; }
[ "$status" -eq 0 ] || fail "the demo ended with status $status"
printf '%s\n' "$out" | grep -q "^==> hopline's exit status: 0$" || fail "no exit status 0 shown"
printf '%s\n' "$out" | grep -q "Welcome to the Simulated BBS" || fail "no BBS greeting shown"
printf '%s\n' "$out" | grep -q "carrier up: the call stands" || fail "the call did not stand for the terminal"
printf '%s\n' "$out" | grep -q 'rfc2217://127\.0\.0\.1:[0-9][0-9]*' || fail "no simulator port shown"
# The demo's own simulator, by the pid it gave: gone once the demo has ended.
# A live process under that pid counts only if it runs this build's
# simulator, as pids come round again.
sim_pid=$(cat "$pid_file")
[ -n "$sim_pid" ] || fail "the demo did not give its simulator's pid"
if kill -0 "$sim_pid" 2>/dev/null && [ "/proc/$sim_pid/exe" -ef "$build/hopline-sim" ]; then
    kill "$sim_pid"
    fail "the simulator was left running"
fi
exit 0
