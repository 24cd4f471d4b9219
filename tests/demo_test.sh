#!/bin/sh
# The README's demo, on binaries already built: the whole call stands
# (status 0), a terminal afterwards sees the BBS, and no simulator is left.
set -u
build=$1
out=$(HOPLINE_DEMO_BUILD="$build" "$(dirname "$0")/../scripts/demo" 2>&1)
status=$?
printf '%s\n' "$out"
fail() { echo "demo test: $1" >&2; exit 1; }
[ "$status" -eq 0 ] || fail "the demo ended with status $status"
printf '%s\n' "$out" | grep -q "^==> hopline's exit status: 0$" || fail "no exit status 0 shown"
printf '%s\n' "$out" | grep -q "Welcome to the Simulated BBS" || fail "no BBS greeting shown"
printf '%s\n' "$out" | grep -q "carrier up: the call stands" || fail "the call did not stand for the terminal"
port=$(printf '%s\n' "$out" | sed -n 's|.*rfc2217://127\.0\.0\.1:\([0-9]*\).*|\1|p' | head -1)
[ -n "$port" ] || fail "no simulator port shown"
# Only a simulator of this demo counts: its log goes into this build. The list
# is taken before it is searched, so the search never finds itself.
running=$(pgrep -af hopline-sim || true)
printf '%s\n' "$running" | grep -qF -- "--log $build/hopline-sim.log" && fail "the simulator was left running"
exit 0
