#!/usr/bin/env bash
# Builds the benchmarks and runs both, each printing one table.
# Usage: bench/run.sh [--transactions N] [--rounds N] [--seconds N]   (BUILD_DIR selects the build, default build/)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD_DIR:-$root/build}"
# build/ is the Release build that ./test.sh and ./run.sh make; another BUILD_DIR keeps its type.
type=()
[ -n "${BUILD_DIR:-}" ] || type=(-DCMAKE_BUILD_TYPE=Release)
roundtrip=()
idle=()
while (($#)); do
    case "$1" in
    --transactions) roundtrip+=(--transactions "$2"); shift 2 ;;
    --rounds) roundtrip+=(--rounds "$2"); shift 2 ;;
    --seconds) idle+=(--seconds "$2"); shift 2 ;;
    *) echo "usage: $0 [--transactions N] [--rounds N] [--seconds N]" >&2; exit 2 ;;
    esac
done
"$root/scripts/install-deps.sh"
cmake -S "$root" -B "$build" "${type[@]}" >/dev/null
cmake --build "$build" -j "$(nproc)" --target bench-modbus-roundtrip bench-link-idle
echo
"$build/bin/bench-modbus-roundtrip" "${roundtrip[@]}"
echo
BUILD_DIR="$build" "$root/bench/link_idle.sh" "${idle[@]}"
