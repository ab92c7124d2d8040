#!/usr/bin/env bash
# Starts a virtual drive on a pseudo-terminal, points port 1 at it and shows the drive
# through the command-line client. Extra arguments go to drive-sim (see drive-sim --help).
set -euo pipefail
cd "$(dirname "$0")/.."
bin=${TESMARK_BUILD_DIR:-build}/bin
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

echo "\$ tesmark-cli --port 1 --speed 9600 --address 1 info"
status=0
"$bin/tesmark-cli" --port 1 --speed 9600 --address 1 info || status=$?
echo
echo "Link server log ($work/Tesmark.log):"
sed 's/\r$//' "$work/Tesmark.log" 2>/dev/null | head -20 || true
exit $status
