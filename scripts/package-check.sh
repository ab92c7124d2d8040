#!/usr/bin/env bash
# Checks the Debian packages that scripts/make-packages.sh built: each is extracted with
# dpkg-deb -x into a throw-away folder and its files and control fields checked (the library
# activates the ldconfig trigger and has no maintainer scripts); lintian finds no errors and no
# maintscript-calls-ldconfig; the AppStream metainfo and the .desktop file validate; the
# extracted tesmark-cli runs against the extracted library; the development package builds the
# library's example; the bash completion offers commands, options and the right files.
# Usage: scripts/package-check.sh [packages dir]     (default build/packages/)
set -euo pipefail
source=$(cd "$(dirname "$0")/.." && pwd)
packages=$(realpath "${1:-$source/build/packages}")

failures=0
fail() {
    echo "package check: $*" >&2
    failures=$((failures + 1))
}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
libdir=usr/lib/$multiarch

# ---- One of each package, all of one version.
declare -A deb
for name in tesmark libvortanmb32-0 libvortanmb32-dev tesmark-drive-sim; do
    found=("$packages/${name}"_*.deb)
    if [ ${#found[@]} -ne 1 ] || [ ! -f "${found[0]}" ]; then
        fail "expected one ${name}_*.deb in $packages, found: ${found[*]}"
        continue
    fi
    deb[$name]=${found[0]}
done
[ ${#deb[@]} -eq 4 ] || exit 1
version=$(dpkg-deb -f "${deb[tesmark]}" Version)
for name in "${!deb[@]}"; do
    [ "$(dpkg-deb -f "${deb[$name]}" Version)" = "$version" ] ||
        fail "$name has version $(dpkg-deb -f "${deb[$name]}" Version), tesmark $version"
done

# ---- Files: each package holds what it must, nothing outside /usr, no file in two packages
# (dpkg would refuse to install the second).
expect() { # package, paths relative to the root
    local name=$1 path
    shift
    for path in "$@"; do
        [ -e "$work/$name/$path" ] || [ -L "$work/$name/$path" ] || fail "$name lacks /$path"
    done
}
for name in "${!deb[@]}"; do
    mkdir -p "$work/$name"
    dpkg-deb -x "${deb[$name]}" "$work/$name"
    dpkg-deb -x "${deb[$name]}" "$work/root"
    dpkg-deb -c "${deb[$name]}" | awk '$1 !~ /^d/ {print $6}' >>"$work/files"
    outside=$(dpkg-deb -c "${deb[$name]}" | awk '{print $6}' | grep -v -e '^\./$' -e '^\./usr/' || true)
    [ -z "$outside" ] || fail "$name installs outside /usr: $outside"
    expect "$name" usr/share/doc/"$name"/copyright usr/share/doc/"$name"/changelog.gz
done
twice=$(sed 's/ ->.*//' "$work/files" | sort | uniq -d)
[ -z "$twice" ] || fail "files in two packages: $twice"

expect tesmark usr/bin/Tesmark usr/bin/VortanLink usr/bin/tesmark-cli \
    usr/share/dbus-1/services/com.vortan.VortanLink.service \
    usr/share/applications/tesmark.desktop usr/share/icons/hicolor/scalable/apps/tesmark.svg \
    usr/share/metainfo/com.vortan.tesmark.metainfo.xml \
    usr/share/man/man1/tesmark-cli.1.gz usr/share/man/man1/VortanLink.1.gz \
    usr/share/man/man1/Tesmark.1.gz usr/share/bash-completion/completions/tesmark-cli \
    usr/lib/udev/rules.d/60-tesmark-serial.rules usr/share/tesmark
expect libvortanmb32-0 "$libdir/libvortanmb32.so.0"
expect libvortanmb32-dev usr/include/vortanmb32.h "$libdir/libvortanmb32.so" \
    "$libdir/pkgconfig/vortanmb32.pc"
expect tesmark-drive-sim usr/bin/drive-sim usr/share/man/man1/drive-sim.1.gz
# The plain name belongs to the development package only, the rule to udev's own folder.
[ ! -e "$work/libvortanmb32-0/$libdir/libvortanmb32.so" ] ||
    fail "libvortanmb32-0 holds libvortanmb32.so, which belongs to libvortanmb32-dev"
[ -z "$(find "$work/root/$libdir" -path '*udev*' -print -quit)" ] ||
    fail "a udev file lies under /$libdir"
exec_line=$(sed -n 's/^Exec=//p' "$work/tesmark/usr/share/dbus-1/services/com.vortan.VortanLink.service")
[ "$exec_line" = /usr/bin/VortanLink ] || fail "the D-Bus service file starts '$exec_line'"

# ---- Dependencies: computed ones (shlibdeps), and the library of the same version, which the
# link server loads with dlopen where shlibdeps cannot see it.
depends() { dpkg-deb -f "${deb[$1]}" Depends; }
grep -q "libvortanmb32-0 (= $version)" <<<"$(depends tesmark)" ||
    fail "tesmark does not depend on libvortanmb32-0 (= $version): $(depends tesmark)"
grep -q "libqt6core6" <<<"$(depends tesmark)" || fail "tesmark: no computed Qt dependency"
grep -q "libc6" <<<"$(depends tesmark-drive-sim)" || fail "tesmark-drive-sim: no computed dependency"
grep -q "libvortanmb32-0 (= $version)" <<<"$(depends libvortanmb32-dev)" ||
    fail "libvortanmb32-dev does not depend on libvortanmb32-0 (= $version)"

# The completion file works only where bash-completion reads it.
grep -qw "bash-completion" <<<"$(dpkg-deb -f "${deb[tesmark]}" Recommends)" ||
    fail "tesmark does not recommend bash-completion"

# ---- The linker's cache is renewed by dpkg's ldconfig trigger when the library comes or goes,
# not by maintainer scripts of its own.
dpkg-deb --control "${deb[libvortanmb32-0]}" "$work/library-control"
grep -qx "activate-noawait ldconfig" "$work/library-control/triggers" 2>/dev/null ||
    fail "libvortanmb32-0 does not activate the ldconfig trigger"
for script in preinst postinst prerm postrm; do
    [ ! -e "$work/library-control/$script" ] || fail "libvortanmb32-0 has a $script"
done

# Every dependency is one the system's archive can meet.
apt-get install --simulate -qq "${deb[@]}" >"$work/apt.log" 2>&1 ||
    fail "apt cannot install the packages: $(cat "$work/apt.log")"

# ---- lintian: no errors, and none of the warnings below; other warnings are shown.
failing_warnings=(maintscript-calls-ldconfig)
lintian_out=$(lintian --tag-display-limit 0 "${deb[@]}" 2>&1) || true
[ -z "$lintian_out" ] || echo "$lintian_out"
if grep -q '^E: ' <<<"$lintian_out"; then fail "lintian reports errors"; fi
for tag in "${failing_warnings[@]}"; do
    if grep -q "^W: [^ ]*: $tag\b" <<<"$lintian_out"; then fail "lintian reports $tag"; fi
done

# ---- Desktop metadata.
appstreamcli validate --no-net "$work/root/usr/share/metainfo/com.vortan.tesmark.metainfo.xml" ||
    fail "appstreamcli rejects the metainfo"
# The whole tree too: the metainfo's launchable names a .desktop file the package holds.
appstreamcli validate-tree --no-net "$work/tesmark" || fail "appstreamcli rejects the tesmark tree"
desktop-file-validate "$work/root/usr/share/applications/tesmark.desktop" ||
    fail "desktop-file-validate rejects tesmark.desktop"

# ---- The extracted programs run against the extracted library.
out=$("$work/root/usr/bin/tesmark-cli" --version 2>&1) || fail "extracted tesmark-cli --version: $out"
[ "$out" = "tesmark-cli $version" ] || fail "extracted tesmark-cli says '$out', the package $version"
used=$(ldd "$work/root/usr/bin/tesmark-cli" | sed -n 's/.*libvortanmb32.so.0 => \([^ ]*\).*/\1/p')
[ "$(realpath "$used")" = "$(realpath "$work/root/$libdir/libvortanmb32.so.0")" ] ||
    fail "the extracted tesmark-cli uses '$used', not the extracted library"
"$work/root/usr/bin/drive-sim" --help >/dev/null || fail "extracted drive-sim --help failed"

# ---- The development package: pkg-config and a program built against it.
flags=$(PKG_CONFIG_SYSROOT_DIR="$work/root" PKG_CONFIG_LIBDIR="$work/root/$libdir/pkgconfig" \
    pkg-config --cflags --libs vortanmb32) || fail "pkg-config does not know vortanmb32"
# shellcheck disable=SC2086 # the flags are words
cc -o "$work/drive-info" "$source/serial_line/example/drive_info.c" $flags ||
    fail "the example does not build against libvortanmb32-dev"

# ---- Bash completion: commands, options, and the files a command takes.
mkdir -p "$work/files-here/folder"
touch "$work/files-here/"{a.hex,B.HEX,c.qlo,d.txt}
complete_line() { # the words typed; prints the offers, sorted, on one line
    (
        cd "$work/files-here"
        # shellcheck disable=SC1091
        source /usr/share/bash-completion/bash_completion
        # shellcheck disable=SC1091
        source "$work/root/usr/share/bash-completion/completions/tesmark-cli"
        COMP_WORDS=("$@")
        COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
        COMP_LINE="$*"
        COMP_POINT=${#COMP_LINE}
        _tesmark_cli tesmark-cli "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
        # In the C locale's order, whatever the user's: B.HEX before a.hex.
        printf '%s\n' "${COMPREPLY[@]}" | LC_ALL=C sort | xargs
    )
}
while IFS='|' read -r typed offers; do
    # shellcheck disable=SC2086 # the typed words
    got=$(complete_line tesmark-cli $typed "")
    [ "$got" = "$offers" ] || fail "completion of 'tesmark-cli $typed': '$got', expected '$offers'"
done <<'EOF_CASES'
|clear-programs get-system-code info ports program-info scan send-program send-system-code watch
send-system-code|B.HEX a.hex folder
--port 2 send-program|c.qlo folder
program-info|c.qlo folder
ports|set
ports set|1 2 3 4
--port|1 2 3 4
EOF_CASES
got=$(complete_line tesmark-cli --p)
[ "$got" = "--port --purge" ] || fail "completion of 'tesmark-cli --p': '$got'"

if ((failures)); then
    echo "package check: $failures failure(s)" >&2
    exit 1
fi
echo "package check: passed ($version: ${deb[*]##*/})"
