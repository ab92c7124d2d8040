#!/usr/bin/env bash
# Starts a virtual drive on a pseudo-terminal, points port 1 at it and shows the drive: in the
# window Tesmark when a display is available (TESMARK_DEMO=cli forces the command-line client),
# else through the command-line client (it prints the drive, loads the sample program and shows
# the link server's log of the load). Extra arguments go to drive-sim (see drive-sim --help).
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "${TESMARK_BUILD_DIR:-build}")
bin=$build/bin
window=""
# The sample program uses blocks and system variables of the demo name list.
set -- --names drive_sim/names/demo-names.txt "$@"
if [ "${TESMARK_DEMO:-}" != cli ] && [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] &&
    [ -x "$bin/Tesmark" ]; then
    window=1
    # The window's defaults reach a drive at address 10; the memory layout is the one the
    # sample system code files are made for.
    set -- --address 10 --free 0x20000:0x3F7FF --system-end 0x17FF:0 "$@"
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

status=0
cli() { # one command of the client, shown as typed; the first failure is the demo's status
    echo "\$ tesmark-cli $*"
    local code=0
    "$bin/tesmark-cli" "$@" || code=$?
    ((status)) || status=$code
    echo
}
cli --port 1 --speed 9600 --address 1 info
# The link server logs the frames of an operation, never those of the polls that info waits
# for: the program load is what puts the line's traffic into the log.
cli --port 1 --speed 9600 --address 1 send-program samples/programs/demo.qlo

log=$work/Tesmark.log
if [ -f "$log" ]; then
    lines=$(wc -l <"$log")
    echo "Link server log ($log, $lines lines; the first 24 and the last 6):"
    sed 's/\r$//' "$log" |
        awk -v n="$lines" 'NR <= 24 || NR > n - 6 { print; next } NR == 25 { print "..." }'
else
    echo "The link server wrote no log ($log)"
fi
exit $status
