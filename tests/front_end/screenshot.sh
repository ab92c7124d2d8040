#!/usr/bin/env bash
# Pictures of the window as a display shows it, under xvfb-run on a private bus, with the
# virtual drive at address 10 on port 1: docs/tesmark.png (the programs page) and, to check
# the layout at 200 % scaling, a picture of the comms page at QT_SCALE_FACTOR=2.
# Usage: tests/front_end/screenshot.sh BUILD_DIR [OUTPUT_DIR]
set -euo pipefail
cd "$(dirname "$0")/../.."
build=$(realpath "${1:?build folder}")
out=$(realpath "${2:-docs}")
mkdir -p "$out"
work=$(mktemp -d)
trap 'kill "$sim" 2>/dev/null || true; wait 2>/dev/null || true; rm -rf "$work"' EXIT

mkfifo "$work/control"
"$build/bin/drive-sim" --link "$work/com1" --address 10 <"$work/control" >"$work/sim.out" &
sim=$!
exec 3>"$work/control"
for _ in $(seq 100); do
    grep -q '^PTY ' "$work/sim.out" 2>/dev/null && break
    sleep 0.1
done
export VORTANMB32_COM1="$work/com1" VORTANLINK_APP_FOLDER="$work" XDG_CONFIG_HOME="$work/config"
mkdir -p "$XDG_CONFIG_HOME/Vortan"
for name in Tesmark tesmark-screenshot; do
    printf "[MRU]\nMRUList1=%s\n" "$PWD/samples/programs/demo.qlo" >"$XDG_CONFIG_HOME/Vortan/$name.ini"
done

shoot() { # output tab [environment...]
    local file=$1 tab=$2
    shift 2
    (cd "$build/samples" && env "$@" xvfb-run -a -s "-screen 0 1024x768x24" \
        dbus-run-session -- "$build/bin/tesmark-screenshot" "$file" "$tab" 5)
}
shoot "$out/tesmark.png" 0
shoot "$work/tesmark-comms-200.png" 2 QT_SCALE_FACTOR=2
cp "$work/tesmark-comms-200.png" "${TMPDIR:-/tmp}/tesmark-comms-200.png"
echo "Wrote $out/tesmark.png and ${TMPDIR:-/tmp}/tesmark-comms-200.png"
