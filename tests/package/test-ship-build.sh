#!/bin/sh
# A build with the tests off, as the demo and a packager make it: it
# configures without GTest, `all` builds only what ships (hopline,
# hopline-sim, hopline-term, and hopline.com where its compiler is), and
# where hopline.com is built, the DOS demo's target builds on request, as
# scripts/demo --dos asks for it, and its call runs in DOSBox.
set -u
source_dir=$(cd "${1:?usage: test-ship-build.sh SOURCE_DIR}" && pwd)
fail() {
    echo "FAIL: $*" >&2
    exit 1
}
work=$(mktemp -d "${TMPDIR:-/tmp}/hopline-ship.XXXXXX")
trap 'rm -rf "$work"' EXIT
trap 'exit 1' INT TERM HUP
build="$work/build"
jobs=$(nproc 2>/dev/null || echo 2)

cmake -S "$source_dir" -B "$build" -DBUILD_TESTING=OFF -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON \
    >"$work/configure.log" 2>&1 || {
    cat "$work/configure.log" >&2
    fail "cmake configure without GTest"
}
cmake --build "$build" -j "$jobs" >"$work/build.log" 2>&1 || {
    tail -40 "$work/build.log" >&2
    fail "build"
}
built=$( (cd "$build" && find . -maxdepth 1 -type f \( -perm -u+x -o -name '*.com' \) | sed 's|^\./||' | sort) | tr '\n' ' ')
shipped="hopline hopline-sim hopline-term "
[ -f "$build/hopline.com" ] && shipped="hopline hopline-sim hopline-term hopline.com "
[ "$built" = "$(printf '%s\n' $shipped | sort | tr '\n' ' ')" ] || fail "all built: $built; what ships: $shipped"
[ -z "$(find "$build" -name '*.a')" ] || fail "all built libraries: $(find "$build" -name '*.a')"
echo "ok: with the tests off, all builds $built"

if [ ! -f "$build/hopline.com" ]; then
    echo "skipped: the DOS demo (no MS-DOS build here)"
    exit 0
fi
cmake --build "$build" --target hopline-dos-demo -j "$jobs" >"$work/demo-build.log" 2>&1 || {
    tail -40 "$work/demo-build.log" >&2
    fail "the DOS demo's target does not build with the tests off"
}
[ -x "$build/hopline-dos-demo" ] || fail "no hopline-dos-demo after building its target"
echo "ok: the DOS demo builds on request"
sh "$source_dir/tests/dos_demo_test.sh" "$build" >"$work/demo.log" 2>&1
status=$?
case $status in
    0) echo "ok: the DOS demo's call runs on this build" ;;
    77) echo "skipped: the DOS demo's call (no DOSBox)" ;;
    *)
        tail -40 "$work/demo.log" >&2
        fail "the DOS demo on this build ended with status $status"
        ;;
esac
exit 0
