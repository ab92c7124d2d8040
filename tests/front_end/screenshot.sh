#!/usr/bin/env bash
# Pictures of the window as a display shows it, under xvfb-run on a private bus:
# OUTPUT_DIR/tesmark.png (the programs page on a 1024 x 600 screen at 100 %) and
# OUTPUT_DIR/tesmark-comms-200.png (the comms page on a 1366 x 768 screen at 200 %) and
# OUTPUT_DIR/tesmark-details-200.png (the programs page with the details list open, 1366 x 768
# at 200 %) and OUTPUT_DIR/tesmark-cut-short.png (the warning of a drive whose download was cut
# short, 1024 x 600 at 100 %).
# Usage: tests/front_end/screenshot.sh BUILD_DIR [OUTPUT_DIR]
set -euo pipefail
cd "$(dirname "$0")/../.."
build=$(realpath "${1:?build folder}")
out=${2:-docs}
mkdir -p "$out"
shoot() { # output tab screen details|- [environment...]
    local file=$1 tab=$2 screen=$3 details=$4
    shift 4
    env "$@" xvfb-run -a -s "-screen 0 ${screen}x24" \
        dbus-run-session -- "$build/bin/tesmark-screenshot" "$file" "$tab" 5 "$details"
}
shoot "$out/tesmark.png" 0 1024x600 -
shoot "$out/tesmark-comms-200.png" 2 1366x768 - QT_SCALE_FACTOR=2
shoot "$out/tesmark-details-200.png" 0 1366x768 details QT_SCALE_FACTOR=2
shoot "$out/tesmark-cut-short.png" 0 1024x600 cut-short
echo "Wrote $out/tesmark.png, $out/tesmark-comms-200.png, $out/tesmark-details-200.png and" \
    "$out/tesmark-cut-short.png"
