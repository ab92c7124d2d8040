#!/usr/bin/env bash
# Installs a build into a temporary prefix and checks that the installed programs work together:
# the library's version links, the udev rule for USB adapters, the D-Bus service file naming the
# installed server, the bus starting the server from that file, and the installed client reading
# a virtual drive (the build's drive-sim) through it, with only the library's versioned name left
# installed. The installed server's folder is made read-only, so a user who is not root sees its
# log go to the per-user folder.
# Usage: scripts/install-smoke-test.sh <build dir>
set -euo pipefail

fail() {
    echo "install smoke test: $*" >&2
    exit 1
}

if [ "${1:-}" = --on-bus ]; then
    # Second stage, on the private bus: started through the service file, not by the client.
    prefix=$2
    dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
        org.freedesktop.DBus.StartServiceByName string:com.vortan.VortanLink uint32:0 >/dev/null ||
        fail "the bus cannot start com.vortan.VortanLink"
    pid=$(dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
        org.freedesktop.DBus.GetConnectionUnixProcessID string:com.vortan.VortanLink |
        sed -n 's/^ *uint32 //p')
    [ "$(readlink "/proc/$pid/exe")" = "$(realpath "$prefix/bin/VortanLink")" ] ||
        fail "the bus started $(readlink "/proc/$pid/exe"), not the installed server"
    out=$(timeout 120 "$prefix/bin/tesmark-cli" --port 1 --speed 9600 --address 1 info 2>&1) ||
        fail "tesmark-cli info failed: $out"
    echo "$out"
    grep -q "Halvec Prime" <<<"$out" || fail "the installed client did not show the drive"
    exit 0
fi

[ $# -eq 1 ] || fail "usage: $0 <build dir>"
build=$(realpath "$1")
work=$(mktemp -d)
sim=
cleanup() {
    [ -z "$sim" ] || kill "$sim" 2>/dev/null || true
    wait 2>/dev/null || true
    chmod -R u+w "$work" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
prefix="$work/prefix"

cmake --install "$build" --prefix "$prefix" >/dev/null || fail "cmake --install failed"

service="$prefix/share/dbus-1/services/com.vortan.VortanLink.service"
[ -f "$service" ] || fail "no $service"
exec_path=$(sed -n 's/^Exec=//p' "$service")
[ "$exec_path" = "$(realpath "$prefix/bin/VortanLink")" ] ||
    fail "$service starts '$exec_path', not $prefix/bin/VortanLink"

rules="$prefix/lib/udev/rules.d/60-tesmark-serial.rules"
[ -f "$rules" ] || fail "no $rules"

library=$(find "$prefix" -name libvortanmb32.so -print -quit)
[ -n "$library" ] || fail "libvortanmb32.so is not installed"
soname=$(readelf -d "$library" | sed -n 's/.*Library soname: \[\(.*\)\].*/\1/p')
[ "$soname" = libvortanmb32.so.0 ] && [ -e "$(dirname "$library")/$soname" ] ||
    fail "libvortanmb32.so has SONAME '$soname' or its link is missing"

# A bus of our own whose only service folder is the installed one.
cat >"$work/bus.conf" <<EOF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=$work</listen>
  <auth>EXTERNAL</auth>
  <servicedir>$prefix/share/dbus-1/services</servicedir>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
EOF

# drive-sim reads commands on stdin and prints "PTY <device>" when ready.
coproc SIM { exec "$build/bin/drive-sim" --identity 0x0401 --link "$work/com1"; }
sim=$SIM_PID
device=
while read -r -t 30 -u "${SIM[0]}" word rest; do
    if [ "$word" = PTY ]; then
        device=$rest
        break
    fi
done
[ -n "$device" ] || fail "drive-sim did not start"

# The bus passes this environment to the server it starts.
export VORTANMB32_COM1="$work/com1"
export XDG_DATA_HOME="$work/data"
# Nothing of the user's own settings or port map takes part.
export XDG_CONFIG_HOME="$work/config"
unset VORTANLINK_APP_FOLDER
# A system may keep only the versioned name (the plain link belongs to a development package):
# the server must still find its library.
rm "$library"
chmod a-w "$prefix/bin"
dbus-run-session --config-file="$work/bus.conf" -- "$0" --on-bus "$prefix"

# The log lies where the server's folder rule puts it.
if [ -w "$prefix/bin" ]; then log="$prefix/bin/Tesmark.log"; else log="$work/data/Tesmark/Tesmark.log"; fi
[ -s "$log" ] || fail "no log at $log"
echo "install smoke test: passed (log at $log)"
