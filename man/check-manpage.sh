#!/bin/sh
# Checks a manual page (hopline.1 unless named) with the formatters at hand:
# man (groff warnings at 80 columns), lexgrog (the NAME line that whatis and
# apropos index) and mandoc -Tlint. A checker that is not installed is skipped; with none at
# all the check is skipped as a whole (exit 77).
set -u
page=${1:-$(dirname "$0")/hopline.1}
[ -r "$page" ] || { echo "no manual page at $page" >&2; exit 1; }
failed=0
ran=0
name=$(basename "$page" .1)
out=$(mktemp)
trap 'rm -f "$out"' EXIT

have() { command -v "$1" >/dev/null 2>&1; }

# The sections a reader looks for; a heading lost in an edit shows here.
if [ "$name" = hopline ]; then
    set -- NAME SYNOPSIS DESCRIPTION OPTIONS "SETTINGS FILE" "ESCAPE SEQUENCES" "EXIT STATUS" FILES SIGNALS \
        EXAMPLES "SEE ALSO"
else
    set -- NAME SYNOPSIS DESCRIPTION OPTIONS "EXIT STATUS" EXAMPLES "SEE ALSO"
fi
for section in "$@"; do
    if ! grep -Eq "^\.SH \"?$section\"?\$" "$page"; then
        echo "FAIL: no section $section" >&2
        failed=1
    fi
done

if have man; then
    ran=1
    if ! MANWIDTH=80 LC_ALL=C.UTF-8 man --warnings -l "$page" >/dev/null 2>"$out" || [ -s "$out" ]; then
        echo "FAIL: man --warnings -l $page:" >&2
        cat "$out" >&2
        failed=1
    else
        echo "ok: man renders it without warnings"
    fi
else
    echo "skipped: man is not installed"
fi

if have lexgrog; then
    ran=1
    if ! lexgrog "$page" >"$out" 2>&1 || ! grep -q ": \"$name - " "$out"; then
        echo "FAIL: lexgrog $page:" >&2
        cat "$out" >&2
        failed=1
    else
        echo "ok: lexgrog reads $(cat "$out")"
    fi
else
    echo "skipped: lexgrog is not installed"
fi

if have mandoc; then
    ran=1
    if ! mandoc -Tlint "$page" >"$out" 2>&1 || [ -s "$out" ]; then
        echo "FAIL: mandoc -Tlint $page:" >&2
        cat "$out" >&2
        failed=1
    else
        echo "ok: mandoc -Tlint finds nothing"
    fi
else
    echo "skipped: mandoc is not installed (apt-get install mandoc)"
fi

[ "$failed" -ne 0 ] && exit 1
[ "$ran" -eq 0 ] && { echo "skipped: no manual page checker is installed"; exit 77; }
exit 0
