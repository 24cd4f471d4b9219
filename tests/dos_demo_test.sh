#!/bin/sh
# The README's DOS demo (scripts/demo --dos) on binaries already built:
# hopline.com's call in DOSBox stands (status 0) and the BBS's answer
# reached COM1 for the terminal program after it. Skips (77) without DOSBox.
set -u
build=$1
out=$(HOPLINE_DEMO_BUILD="$build" "$(dirname "$0")/../scripts/demo" --dos 2>&1)
status=$?
printf '%s\n' "$out"
fail() { echo "DOS demo test: $1" >&2; exit 1; }
[ "$status" -ne 77 ] || exit 77
[ "$status" -eq 0 ] || fail "the demo ended with status $status"
printf '%s\n' "$out" | grep -q "^==> hopline.com's exit status: 0$" || fail "no exit status 0 shown"
printf '%s\n' "$out" | grep -q '^calling 127\.0\.0\.1:[0-9][0-9]* (0)$' || fail "hopline.com did not dial the network's port"
# What reached COM1 after the call: the BBS's greeting, and its answer to
# the line the terminal typed.
com1=$(printf '%s\n' "$out" | sed -n '/what reached COM1:$/,$p')
printf '%s\n' "$com1" | grep -q '^Welcome to the Simulated BBS$' || fail "the BBS's greeting did not reach COM1"
printf '%s\n' "$com1" | grep -q '^Hello, DOS\.$' || fail "the BBS's answer did not reach COM1"
exit 0
