#!/bin/sh
# Builds the Debian package from a fresh build directory, has lintian
# check it (an error fails), installs it into this system with dpkg, checks
# what a user gets, and removes it again: the programs answer a bare command
# line or --help with their usage, the manual pages are found, and after
# removal none of the package's files is left. Skips (exit 77) when not root, when dpkg or cpack is missing, or
# when hopline or any of its files is already on the system, so that a
# system is never left other than it was found.
set -u
source_dir=$(cd "${1:-$(dirname "$0")/../..}" && pwd)
package=hopline

skip() {
    echo "skipped: $*"
    exit 77
}
fail() {
    echo "FAIL: $*" >&2
    exit 1
}

[ "$(id -u)" -eq 0 ] || skip "installing a package needs root"
for tool in dpkg dpkg-deb dpkg-query cmake cpack; do
    command -v "$tool" >/dev/null 2>&1 || skip "$tool is not installed"
done

# One run at a time on this system, also from other trees and build
# directories: they all install the same package.
if command -v flock >/dev/null 2>&1; then
    exec 9>>/tmp/hopline-package-test.lock
    flock -w 1200 9 || fail "another package test holds the lock"
fi

status=$(dpkg-query -W -f='${db:Status-Abbrev}' "$package" 2>/dev/null || true)
case "$status" in
    "" | un*) ;;
    *) skip "package $package is already on this system ($status)" ;;
esac

work=$(mktemp -d /tmp/hopline-package.XXXXXX)
installed=0
cleanup() {
    if [ "$installed" -eq 1 ]; then
        echo "removing $package after a failure"
        dpkg --purge "$package" >/dev/null 2>&1 || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP

# dpkg refuses while another dpkg or apt holds its lock; wait for it.
dpkg_retry() {
    tries=0
    while :; do
        if dpkg "$@" >"$work/dpkg.log" 2>&1; then
            cat "$work/dpkg.log"
            return 0
        fi
        if grep -qi 'lock' "$work/dpkg.log" && [ "$tries" -lt 60 ]; then
            tries=$((tries + 1))
            sleep 2
            continue
        fi
        cat "$work/dpkg.log" >&2
        return 1
    done
}

echo "building $package from $source_dir in $work/build"
cmake -S "$source_dir" -B "$work/build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DHOPLINE_SANITIZE=OFF \
    >"$work/configure.log" 2>&1 || {
    cat "$work/configure.log" >&2
    fail "cmake configure"
}
cmake --build "$work/build" -j "$(nproc 2>/dev/null || echo 2)" >"$work/build.log" 2>&1 || {
    tail -40 "$work/build.log" >&2
    fail "build"
}
(cd "$work/build" && cpack -G DEB) >"$work/cpack.log" 2>&1 || {
    cat "$work/cpack.log" >&2
    fail "cpack -G DEB"
}
deb=$(ls "$work"/build/${package}_*.deb 2>/dev/null | head -n 1)
[ -n "$deb" ] || fail "cpack made no ${package}_*.deb"
echo "built $(basename "$deb")"

# What the package holds, and that it names the libraries it needs.
dpkg-deb -c "$deb" | awk '{print $NF}' | sed 's|^\./|/|' >"$work/contents"
for file in /usr/bin/hopline /usr/bin/hopline-sim /usr/bin/hopline-term /usr/share/man/man1/hopline.1.gz \
    /usr/share/man/man1/hopline-sim.1.gz /usr/share/man/man1/hopline-term.1.gz \
    /usr/share/doc/hopline/hopline.ini.example /usr/share/doc/hopline/copyright /usr/share/doc/hopline/changelog.gz \
    /usr/lib/systemd/system/hopline-gateway.service /usr/share/doc/hopline/gateway.conf.example \
    /usr/share/doc/hopline/phonebook.example /usr/share/doc/hopline/subscribers.example; do
    grep -qx "$file" "$work/contents" || fail "$file is not in the package"
done
# The DOS kit, where this machine made hopline.com.
if [ -f "$work/build/hopline.com" ]; then
    for file in /usr/share/hopline/dos/hopline.com /usr/share/hopline/dos/dosbox.conf /usr/share/hopline/dos/HOPLINE.INI; do
        grep -qx "$file" "$work/contents" || fail "$file is not in the package"
    done
    echo "ok: the package holds the DOS kit"
else
    echo "skipped: the DOS kit (no MS-DOS build here)"
fi
version=$(dpkg-deb -f "$deb" Version)
mkdir "$work/unpacked"
dpkg-deb -x "$deb" "$work/unpacked"
logged=$(gzip -dc "$work/unpacked/usr/share/doc/hopline/changelog.gz" | head -n 1)
case "$logged" in
    "hopline ($version) "*) ;;
    *) fail "the changelog's last entry is '$logged', not version $version" ;;
esac

if command -v lintian >/dev/null 2>&1; then
    lintian --tag-display-limit 0 "$deb" >"$work/lintian.log" 2>&1
    grep -v '^running with root privileges' "$work/lintian.log"
    if grep -q '^E: ' "$work/lintian.log"; then fail "lintian finds errors in $(basename "$deb")"; fi
    echo "ok: lintian finds no errors"
else
    echo "skipped: lintian (not installed; scripts/ensure-packages installs it)"
fi
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
echo "$depends" | grep -q 'libc6' || fail "the package does not depend on libc6"
# hopline-term's ZMODEM needs lrzsz's sz and rz: recommended, not required.
recommends=$(dpkg-deb -f "$deb" Recommends)
echo "Recommends: $recommends"
[ "$recommends" = lrzsz ] || fail "the package recommends \"$recommends\", not lrzsz"

# Files of the package that the system already has would be taken over by
# dpkg and then removed with it.
while read -r file; do
    case "$file" in */) continue ;; esac
    [ -e "$file" ] || [ -L "$file" ] || continue
    [ -d "$file" ] && continue
    skip "$file is already on this system"
done <"$work/contents"

installed=1
dpkg_retry -i "$deb" || fail "dpkg -i $(basename "$deb")"
dpkg-query -L "$package" >"$work/files"

# A user's shell: only the system's own directories on the path.
run_path=/usr/bin:/bin
found=$(env -i PATH=$run_path sh -c 'command -v hopline')
[ "$found" = /usr/bin/hopline ] || fail "hopline on the path is '$found', not /usr/bin/hopline"

mkdir "$work/cwd"
(cd "$work/cwd" && env -i PATH=$run_path hopline >"$work/stdout" 2>"$work/stderr")
code=$?
[ "$code" -eq 1 ] || fail "hopline with no arguments exited $code, not 1"
[ ! -s "$work/stdout" ] || fail "hopline with no arguments wrote to standard output: $(cat "$work/stdout")"
grep -q 'HOPLINE v2' "$work/stderr" || fail "no banner on standard error"
grep -q '^ hopline -b<bps> \[-f\] \[-xN\] \[-rN\] \[-lN\] <city_mnemonic> <system_number>$' "$work/stderr" ||
    fail "no usage on standard error: $(cat "$work/stderr")"
echo "ok: hopline with no arguments prints its usage on standard error and exits 1"

shown=$(cd "$work/cwd" && env -i PATH=$run_path hopline --version 2>/dev/null)
[ "$shown" = "hopline $version" ] || fail "hopline --version prints '$shown', not 'hopline $version'"
echo "ok: hopline --version prints $shown"

for program in hopline-sim hopline-term; do
    (cd "$work/cwd" && env -i PATH=$run_path "$program" --help >"$work/stdout" 2>"$work/stderr")
    code=$?
    [ "$code" -eq 0 ] || fail "$program --help exited $code, not 0"
    grep -q "^usage: $program " "$work/stdout" || fail "$program --help shows no usage: $(cat "$work/stdout")"
done
echo "ok: hopline-sim --help and hopline-term --help print their usage"

if grep -rqs 'path-exclude.*/usr/share/man' /etc/dpkg/dpkg.cfg /etc/dpkg/dpkg.cfg.d; then
    echo "skipped: man -w (this system's dpkg leaves out manual pages)"
elif command -v man >/dev/null 2>&1; then
    for name in hopline hopline-sim hopline-term; do
        page=$(env -i PATH=$run_path man -w "$name" 2>&1)
        [ "$page" = "/usr/share/man/man1/$name.1.gz" ] || fail "man -w $name gives '$page'"
        env -i PATH=$run_path MANWIDTH=80 man "$name" 2>/dev/null | grep -q 'EXIT STATUS' || fail "man $name shows no page"
        echo "ok: man -w $name finds $page"
    done
else
    for name in hopline hopline-sim hopline-term; do
        [ -f "/usr/share/man/man1/$name.1.gz" ] || fail "the manual page $name.1.gz was not installed"
    done
    echo "skipped: man -w (man is not installed); the pages are in place"
fi
for file in hopline.ini.example copyright changelog.gz; do
    [ -f "/usr/share/doc/hopline/$file" ] || fail "/usr/share/doc/hopline/$file was not installed"
done

# The gateway's unit, installed and not enabled; systemd-analyze has
# nothing to say about it (its manual page is found unless this system's
# dpkg leaves manual pages out).
unit=/usr/lib/systemd/system/hopline-gateway.service
if command -v systemd-analyze >/dev/null 2>&1; then
    man_check=yes
    if grep -rqs 'path-exclude.*/usr/share/man' /etc/dpkg/dpkg.cfg /etc/dpkg/dpkg.cfg.d || ! command -v man >/dev/null 2>&1; then
        man_check=no
    fi
    env -i PATH=$run_path systemd-analyze verify --man=$man_check "$unit" >"$work/verify.log" 2>&1
    code=$?
    [ "$code" -eq 0 ] || fail "systemd-analyze verify $unit exited $code: $(cat "$work/verify.log")"
    [ ! -s "$work/verify.log" ] || fail "systemd-analyze verify $unit says: $(cat "$work/verify.log")"
    echo "ok: systemd-analyze verify $unit is clean (manual page checked: $man_check)"
else
    echo "skipped: systemd-analyze verify (not installed)"
fi
enabled=$(find /etc/systemd/system -name hopline-gateway.service 2>/dev/null)
[ -z "$enabled" ] || fail "installing the package enabled the unit: $enabled"
echo "ok: hopline-gateway.service is installed and not enabled"

dpkg_retry -r "$package" || fail "dpkg -r $package"
installed=0
status=$(dpkg-query -W -f='${db:Status-Abbrev}' "$package" 2>/dev/null || true)
case "$status" in
    "" | un*) ;;
    *) dpkg_retry --purge "$package" >/dev/null || fail "dpkg --purge $package" ;;
esac
left=""
while read -r file; do
    [ -d "$file" ] && continue
    if [ -e "$file" ] || [ -L "$file" ]; then left="$left $file"; fi
done <"$work/files"
[ -z "$left" ] || fail "left after dpkg -r:$left"
[ ! -e /usr/bin/hopline ] || fail "/usr/bin/hopline is still there"
[ ! -e /usr/share/doc/hopline ] || fail "/usr/share/doc/hopline is still there"
echo "ok: dpkg -r removed every file of the package"
echo "package test passed"
