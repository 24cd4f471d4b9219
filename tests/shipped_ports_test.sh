#!/bin/sh
# The ports the shipped files name, so that what a user starts side by side
# does not meet: the service's RFC 2217 lines (dist/hopline/gateway.conf),
# its plain-TCP side and the DOS kit's HOPLINE.INI that dials it, and the
# README's quick start with hopline.ini.example.
set -u
src=$1
fail() {
    echo "shipped ports: $1" >&2
    exit 1
}
conf="$src/dist/hopline/gateway.conf"
# The active options line: lines from the first port on.
active=$(sed -n 's/^HOPLINE_GATEWAY_OPTIONS="\(.*\)"$/\1/p' "$conf")
lines=$(echo "$active" | sed -n 's/.*--lines \([0-9]*\).*/\1/p')
first=$(echo "$active" | sed -n 's/.*--port \([0-9]*\).*/\1/p')
[ -n "$lines" ] && [ -n "$first" ] || fail "gateway.conf's options name no --lines and --port: $active"
last=$((first + lines - 1))
# Its plain-TCP side, commented out beside it.
service_tcp=$(sed -n 's/^#HOPLINE_GATEWAY_OPTIONS="--tcp .*--port \([0-9]*\).*"$/\1/p' "$conf")
[ -n "$service_tcp" ] || fail "gateway.conf shows no plain-TCP side"
kit=$(sed -n 's/^access *127\.0\.0\.1:\([0-9]*\)\r*$/\1/p' "$src/dist/dos/HOPLINE.INI")
[ -n "$kit" ] || fail "the DOS kit's HOPLINE.INI dials no port of this machine"
quick=$(awk '$0 == "<!-- quick start: first terminal -->" { found = 1; next }
             found && /hopline-sim --port/ { sub(/.*--port /, ""); print $1; exit }' "$src/README.md")
[ -n "$quick" ] || fail "the README's quick start names no port"
example=$(sed -n 's/^device *rfc2217:\/\/127\.0\.0\.1:\([0-9]*\) *$/\1/p' "$src/hopline.ini.example")
[ -n "$example" ] || fail "hopline.ini.example names no simulator port as its device"
readme_kit=$(sed -n 's/^ *hopline-sim --tcp --port \([0-9]*\).*/\1/p' "$src/README.md" | head -n 1)

outside_lines() { [ "$1" -lt "$first" ] || [ "$1" -gt "$last" ]; }
# what, the port, the test
while read -r what port test; do
    case "$test" in
        outside_lines) outside_lines "$port" || fail "$what ($port) is one of the service's lines, $first to $last" ;;
        is_kit) [ "$port" = "$kit" ] || fail "$what is $port, the DOS kit dials $kit" ;;
        is_quick) [ "$port" = "$quick" ] || fail "$what is $port, the quick start's simulator is on $quick" ;;
        not_kit) [ "$port" != "$kit" ] || fail "$what ($port) is the DOS kit's" ;;
    esac
done <<TABLE
the-DOS-kit's-access $kit outside_lines
the-service's-plain-TCP-side $service_tcp is_kit
the-README's-DOS-steps ${readme_kit:-none} is_kit
the-quick-start's-simulator $quick outside_lines
the-quick-start's-simulator $quick not_kit
hopline.ini.example's-device $example is_quick
TABLE
echo "ok: service lines $first-$last, plain TCP and the DOS kit $kit, quick start and hopline.ini.example $quick"
