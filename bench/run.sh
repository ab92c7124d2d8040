#!/usr/bin/env bash
# Builds the benchmarks and runs them, each printing its tables.
# Usage: bench/run.sh [--transactions N] [--rounds N] [--seconds N] [--system-code-rounds N]
#                     [--skip-system-code] [--program-rounds N] [--skip-programs]
#                     (BUILD_DIR selects the build, default build/)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD_DIR:-$root/build}"
# build/ is the Release build that ./test.sh and ./run.sh make; another BUILD_DIR keeps its type.
type=()
[ -n "${BUILD_DIR:-}" ] || type=(-DCMAKE_BUILD_TYPE=Release)
roundtrip=()
idle=()
system_code=()
skip_system_code=""
programs=()
skip_programs=""
while (($#)); do
    case "$1" in
    --transactions) roundtrip+=(--transactions "$2"); shift 2 ;;
    --rounds) roundtrip+=(--rounds "$2"); shift 2 ;;
    --seconds) idle+=(--seconds "$2"); shift 2 ;;
    --system-code-rounds) system_code+=(--rounds "$2"); shift 2 ;;
    --skip-system-code) skip_system_code=1; shift ;;
    --program-rounds) programs+=(--rounds "$2"); shift 2 ;;
    --skip-programs) skip_programs=1; shift ;;
    *)
        echo "usage: $0 [--transactions N] [--rounds N] [--seconds N] [--system-code-rounds N] [--skip-system-code] [--program-rounds N] [--skip-programs]" >&2
        exit 2
        ;;
    esac
done
"$root/scripts/install-deps.sh"
cmake -S "$root" -B "$build" "${type[@]}" >/dev/null
targets=(bench-modbus-roundtrip bench-link-idle)
[ -n "$skip_system_code" ] || targets+=(VortanLink tesmark-cli drive-sim vortanmb32 sample_files)
[ -n "$skip_programs" ] || targets+=(VortanLink tesmark-cli drive-sim vortanmb32)
cmake --build "$build" -j "$(nproc)" --target "${targets[@]}"
echo
"$build/bin/bench-modbus-roundtrip" "${roundtrip[@]}"
echo
BUILD_DIR="$build" "$root/bench/link_idle.sh" "${idle[@]}"
if [ -z "$skip_system_code" ]; then
    echo
    BUILD_DIR="$build" "$root/bench/system_code.sh" "${system_code[@]}"
fi
if [ -z "$skip_programs" ]; then
    echo
    BUILD_DIR="$build" "$root/bench/programs.sh" "${programs[@]}"
fi
