#!/bin/sh
# hopline-gateway.service as cmake --install puts it: installed with the
# prefix /usr into a temporary root (with this system's own units and
# kill beside it, which the unit refers to), systemd-analyze verify finds
# nothing to say about it there; it is not enabled; and the command line it
# builds from the shipped examples of /etc/hopline starts the gateway.
# Skips (exit 77) without systemd-analyze.
set -u
build_dir=$(cd "${1:?usage: test-service-unit.sh BUILD_DIR}" && pwd)
unit=hopline-gateway.service

skip() {
    echo "skipped: $*"
    exit 77
}
fail() {
    echo "FAIL: $*" >&2
    exit 1
}
command -v systemd-analyze >/dev/null 2>&1 || skip "systemd-analyze is not installed"

work=$(mktemp -d "${TMPDIR:-/tmp}/hopline-unit.XXXXXX")
sim_pid=""
cleanup() {
    [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null && wait "$sim_pid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP

root="$work/root"
DESTDIR="$root" cmake --install "$build_dir" --prefix /usr >"$work/install.log" 2>&1 || {
    cat "$work/install.log" >&2
    fail "cmake --install"
}
installed="$root/usr/lib/systemd/system/$unit"
[ -f "$installed" ] || fail "$unit is not under /usr/lib/systemd/system: $(cat "$work/install.log")"
for example in gateway.conf phonebook subscribers; do
    [ -f "$root/usr/share/doc/hopline/$example.example" ] || fail "no $example.example beside hopline.ini.example"
done
if find "$root" -path '*.wants/*' | grep -q .; then fail "the install enables units: $(find "$root" -path '*.wants/*')"; fi
echo "ok: cmake --install puts $unit under /usr/lib/systemd/system and enables nothing"

# What the unit names besides itself: the system's targets and kill.
for dir in /usr/lib/systemd/system /lib/systemd/system; do
    [ -d "$dir" ] && cp -an "$dir/." "$root/usr/lib/systemd/system/" 2>/dev/null
done
kill_program=$(command -v kill)
case "$kill_program" in
    /*) cp "$kill_program" "$root/usr/bin/" ;;
    *) [ -x /bin/kill ] && cp /bin/kill "$root/usr/bin/" ;;
esac
# The manual page is checked by the package test, where man finds it.
systemd-analyze verify --man=no --root="$root" "$installed" >"$work/verify.log" 2>&1
code=$?
[ "$code" -eq 0 ] || fail "systemd-analyze verify exited $code: $(cat "$work/verify.log")"
[ ! -s "$work/verify.log" ] || fail "systemd-analyze verify says: $(cat "$work/verify.log")"
echo "ok: systemd-analyze verify is clean"

# The unit's command line as systemd builds it: the options from
# gateway.conf, the subscribers from the credentials directory, the
# settings of /etc/hopline from the examples (a free port in place of 7300).
etc="$work/etc"
credentials="$work/credentials"
mkdir "$etc" "$credentials"
for example in gateway.conf phonebook; do cp "$root/usr/share/doc/hopline/$example.example" "$etc/$example"; done
cp "$root/usr/share/doc/hopline/subscribers.example" "$credentials/subscribers"
chmod 400 "$credentials/subscribers"
command_line=$(sed -n 's/^ExecStart=//p' "$installed")
[ -n "$command_line" ] || fail "$unit has no ExecStart="
# shellcheck disable=SC1091
HOPLINE_GATEWAY_OPTIONS=$(. "$etc/gateway.conf" && echo "$HOPLINE_GATEWAY_OPTIONS" | sed 's/--port [0-9]*/--port 0/')
command_line=$(echo "$command_line" | sed -e "s|/etc/hopline/|$etc/|g" -e "s|\${CREDENTIALS_DIRECTORY}|$credentials|g" \
    -e "s|\$HOPLINE_GATEWAY_OPTIONS|$HOPLINE_GATEWAY_OPTIONS|")
program=${command_line%% *}
arguments=${command_line#* }
echo "running: $root/usr/bin/$program $arguments"
# shellcheck disable=SC2086
"$root/usr/bin/$program" $arguments >"$work/sim.out" 2>"$work/sim.err" &
sim_pid=$!
for _ in $(seq 50); do
    grep -q '^hopline-sim listening on ' "$work/sim.out" && break
    kill -0 "$sim_pid" 2>/dev/null || break
    sleep 0.1
done
grep -q '^hopline-sim listening on rfc2217://127\.0\.0\.1:[0-9]* ' "$work/sim.out" ||
    fail "the gateway did not start from the examples: $(cat "$work/sim.out" "$work/sim.err")"
grep -q "subscribers from $credentials/subscribers; phone book $etc/phonebook" "$work/sim.err" ||
    fail "the gateway did not take the examples: $(cat "$work/sim.err")"
echo "ok: the unit's command line with the examples starts the gateway: $(head -c 120 "$work/sim.out")"
echo "service unit test passed"
