#!/usr/bin/env bash
# Starts a virtual drive on a pseudo-terminal, points port 1 at it and shows the drive: in the
# window Tesmark when a display is available (TESMARK_DEMO=cli forces the command-line client),
# else through the command-line client. Extra arguments go to drive-sim (see drive-sim --help).
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "${TESMARK_BUILD_DIR:-build}")
bin=$build/bin
window=""
if [ "${TESMARK_DEMO:-}" != cli ] && [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] &&
    [ -x "$bin/Tesmark" ]; then
    window=1
    # The window's defaults reach a drive at address 10; the memory layout and names are the
    # ones the sample system code files and the sample program are made for.
    set -- --address 10 --names drive_sim/names/demo-names.txt --free 0x20000:0x3F7FF \
        --system-end 0x17FF:0 "$@"
fi
work=$(mktemp -d)
trap 'kill "$sim" 2>/dev/null || true; wait 2>/dev/null || true; rm -rf "$work"' EXIT

# drive-sim reads control commands on stdin; keep it open and idle.
mkfifo "$work/control"
"$bin/drive-sim" --link "$work/com1" "$@" <"$work/control" >"$work/sim.out" &
sim=$!
exec 3>"$work/control"
for _ in $(seq 100); do
    grep -q '^PTY ' "$work/sim.out" 2>/dev/null && break
    sleep 0.1
done
echo "Virtual drive on $(sed -n 's/^PTY //p' "$work/sim.out") (port 1)"
export VORTANMB32_COM1="$work/com1"
export VORTANLINK_APP_FOLDER="$work"

if [ -n "$window" ]; then
    # A settings store of the demo's own, with the sample program in the recent files; the
    # system code page lists the sample files of the folder it starts in.
    export XDG_CONFIG_HOME="$work/config"
    mkdir -p "$XDG_CONFIG_HOME/Vortan"
    printf '[MRU]\nMRUList1=%s\n' "$PWD/samples/programs/demo.qlo" \
        >"$XDG_CONFIG_HOME/Vortan/Tesmark.ini"
    echo "Starting the window Tesmark (port 1, 9600, address 10)"
    status=0
    (cd "$build/samples" 2>/dev/null || cd "$work" && exec "$bin/Tesmark") || status=$?
    exit $status
fi

echo "\$ tesmark-cli --port 1 --speed 9600 --address 1 info"
status=0
"$bin/tesmark-cli" --port 1 --speed 9600 --address 1 info || status=$?
echo
echo "Link server log ($work/Tesmark.log):"
sed 's/\r$//' "$work/Tesmark.log" 2>/dev/null | head -20 || true
exit $status
