#!/usr/bin/env bash
# Pictures of the window as a display shows it, under xvfb-run on a private bus:
# docs/tesmark.png (the programs page) and, to check the layout at 200 % scaling, the comms page
# at QT_SCALE_FACTOR=2 in OUTPUT_DIR/tesmark-comms-200.png.
# Usage: tests/front_end/screenshot.sh BUILD_DIR [OUTPUT_DIR]
set -euo pipefail
cd "$(dirname "$0")/../.."
build=$(realpath "${1:?build folder}")
out=${2:-docs}
mkdir -p "$out"
shoot() { # output tab [environment...]
    local file=$1 tab=$2
    shift 2
    env "$@" xvfb-run -a -s "-screen 0 1024x768x24" \
        dbus-run-session -- "$build/bin/tesmark-screenshot" "$file" "$tab" 5
}
shoot "$out/tesmark.png" 0
shoot "$out/tesmark-comms-200.png" 2 QT_SCALE_FACTOR=2
echo "Wrote $out/tesmark.png and $out/tesmark-comms-200.png"
