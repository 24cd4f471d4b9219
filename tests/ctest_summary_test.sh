#!/bin/sh
# scripts/ctest-summary on a small project's ctest run: a test that fails is
# shown with its whole output and ctest's summary; one that passes, one that
# is skipped and the Start lines are not; nothing of the failure is cut.
set -u
src=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/hopline-ctest-summary.XXXXXX") || exit 1
trap 'rm -rf "$work"' EXIT
fail() {
    echo "ctest summary test: $1" >&2
    echo "--- shown:"
    cat "$work/shown"
    exit 1
}
long=$(printf '%0300d' 0 | tr 0 w)
cat >"$work/CMakeLists.txt" <<CMAKE
cmake_minimum_required(VERSION 3.16)
project(summary NONE)
enable_testing()
add_test(NAME quiet_pass COMMAND sh -c "echo output of a test that passed")
add_test(NAME broken COMMAND sh -c "echo first line of the failure; echo $long; echo last line of the failure; exit 1")
add_test(NAME skipped COMMAND sh -c "echo output of a skipped test; exit 77")
set_tests_properties(skipped PROPERTIES SKIP_RETURN_CODE 77)
add_test(NAME also_passes COMMAND true)
CMAKE
cmake -S "$work" -B "$work/build" >/dev/null 2>&1 || fail "the small project does not configure"
ctest --test-dir "$work/build" --output-on-failure -j 2 >"$work/ctest.out" 2>&1
"$src/scripts/ctest-summary" <"$work/ctest.out" >"$work/shown"

# What must be shown, and what must not.
while IFS='|' read -r rule text; do
    case "$rule" in
        shown) grep -qF -- "$text" "$work/shown" || fail "not shown: $text" ;;
        hidden) ! grep -qF -- "$text" "$work/shown" || fail "shown: $text" ;;
    esac
done <<TABLE
shown|Test #2: broken ***Failed
shown|first line of the failure
shown|$long
shown|last line of the failure
shown|75% tests passed, 1 tests failed out of 4
shown|The following tests FAILED:
hidden|output of a test that passed
hidden|quiet_pass
hidden|output of a skipped test
hidden|also_passes
hidden|Start
hidden|.....
TABLE
exit 0
