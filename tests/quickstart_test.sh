#!/bin/sh
# The README's first call of one's own, as a newcomer makes it: the two
# terminals' commands taken from the README as they stand, run in a fresh
# copy of the source with no settings anywhere (no hopline.ini, an empty
# home, no HOPLINE_INI), scripts/demo's build-demo/ being the build under
# test. Only the simulator's port is changed, from the README's 7400 to a
# free one, so that runs at the same time on one machine do not meet.
set -u
src=$1
build=$2
work=$(mktemp -d "${TMPDIR:-/tmp}/hopline-quickstart.XXXXXX") || exit 1
first_job=""
finish() {
    # The first terminal's commands, by the session they were started in.
    [ -n "$first_job" ] && kill -- "-$first_job" 2>/dev/null
    rm -rf "$work"
}
trap finish EXIT
trap "exit 1" INT TERM HUP PIPE
fail() {
    echo "quick start test: $1" >&2
    for file in first.out first.err second.out second.err; do
        [ -f "$work/$file" ] && { echo "--- $file:"; cat "$work/$file"; }
    done
    exit 1
}

# The fresh copy: the files of the source tree, no build, no settings.
copy="$work/hopline"
mkdir "$copy" "$work/home"
if git -C "$src" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    (cd "$src" && git ls-files -co --exclude-standard -z | xargs -0 tar cf -) | (cd "$copy" && tar xf -) ||
        fail "cannot copy the source"
else
    cp -R "$src/." "$copy/" && rm -rf "$copy"/build*
fi
[ ! -e "$copy/hopline.ini" ] || fail "the copy holds a hopline.ini already"
ln -s "$build" "$copy/build-demo"

# The commands of the block after the README's marker line: its indented
# lines, the indent taken off.
block() {
    awk -v marker="<!-- quick start: $1 -->" '
        $0 == marker { found = 1; next }
        found && !taken && /^$/ { next }
        found && /^    / { sub(/^    /, ""); print; taken = 1; next }
        found && taken { exit }
    ' "$copy/README.md"
}
first=$(block "first terminal")
second=$(block "second terminal")
[ -n "$first" ] || fail "the README has no first terminal's commands"
[ -n "$second" ] || fail "the README has no second terminal's commands"
printf '%s\n' "$first" | grep -q 'hopline-sim --port 7400$' || fail "the first terminal does not start hopline-sim on 7400"
printf '%s\n' "$second" | grep -q -- '--print-ini' || fail "the second terminal does not use --print-ini"

env_clean() {
    env -u HOPLINE_INI -u XDG_CONFIG_HOME HOME="$work/home" "$@"
}

# The first terminal, on a port of its own: another is tried when one is taken.
port=$((20000 + $$ % 10000))
for _ in $(seq 20); do
    commands=$(printf '%s\n' "$first" | sed "s/7400/$port/g")
    # A session of its own, so that its process group is its pid.
    (cd "$copy" && exec env -u HOPLINE_INI -u XDG_CONFIG_HOME HOME="$work/home" setsid sh -c "$commands") \
        >"$work/first.out" 2>"$work/first.err" </dev/null &
    first_job=$!
    for _ in $(seq 100); do
        grep -q '^hopline-sim listening on' "$work/first.out" && break
        grep -q 'cannot listen' "$work/first.err" && break
        kill -0 "$first_job" 2>/dev/null || break
        sleep 0.05
    done
    grep -q "^hopline-sim listening on rfc2217://127.0.0.1:$port\$" "$work/first.out" && break
    grep -q "cannot listen on 127.0.0.1:$port" "$work/first.err" || fail "hopline-sim did not start"
    kill -- "-$first_job" 2>/dev/null
    first_job=""
    port=$((port + 1))
done
[ -n "$first_job" ] || fail "no free port for hopline-sim"

# The second terminal: the user types a name at the BBS, then BYE, which
# hangs up; hopline-term then ends with status 1, the carrier lost.
commands=$(printf '%s\n' "$second" | sed "s/7400/$port/g")
printf 'ada\nBYE\n' | (cd "$copy" && env_clean timeout 120 sh -c "$commands") >"$work/second.out" 2>"$work/second.err"
status=$?
[ "$status" -eq 1 ] || fail "the second terminal ended with status $status, not 1 (the BBS hanging up)"
for seen in "calling 5551234 (0)" "Welcome to the Simulated BBS" "Hello, ada." "Goodbye." "[carrier lost]"; do
    grep -qF "$seen" "$work/second.out" || fail "the second terminal does not show '$seen'"
done
# hopline said nothing but its banner: no warning, no failure.
after_banner=$(sed '1,/leaves the line up for the terminal program after it/d' "$work/second.err" | sed '/^$/d')
[ -z "$after_banner" ] || fail "standard error holds more than the banner: $after_banner"
[ "$(stat -c %a "$copy/hopline.ini")" = 600 ] || fail "hopline.ini is not readable by its owner only"
grep -q "^device     rfc2217://127.0.0.1:$port\$" "$copy/hopline.ini" || fail "hopline.ini does not name the simulator"
echo "quick start: the README's two terminals made a call through hopline-sim on port $port"
exit 0
