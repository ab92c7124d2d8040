#!/usr/bin/env bash
# Builds the benchmarks and runs them, each printing its tables.
# Usage: bench/run.sh [--transactions N] [--rounds N] [--seconds N] [--system-code-rounds N]
#                     [--skip-system-code] [--program-rounds N] [--skip-programs]
#                     [--before DIR] [--before-all] [--image-kib N] [--skip-old-readback]
#                     [--skip-strace]
#                     (BUILD_DIR selects the build, default build/; --before DIR adds the build
#                     in DIR to the system code and program benchmarks, as "before")
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD_DIR:-$root/build}"
usage="usage: $0 [--transactions N] [--rounds N] [--seconds N] [--system-code-rounds N] [--skip-system-code] [--program-rounds N] [--skip-programs] [--before DIR] [--before-all] [--image-kib N] [--skip-old-readback] [--skip-strace]"
# build/ is the Release build that ./test.sh and ./run.sh make; another BUILD_DIR keeps its type.
type=()
[ -n "${BUILD_DIR:-}" ] || type=(-DCMAKE_BUILD_TYPE=Release)
roundtrip=()
idle=()
system_code=()
skip_system_code=""
programs=()
skip_programs=""
before=""
# Options of both the system code and the program benchmarks.
both=()
while (($#)); do
    case "$1" in
    --transactions) roundtrip+=(--transactions "$2"); shift 2 ;;
    --rounds) roundtrip+=(--rounds "$2"); shift 2 ;;
    --seconds) idle+=(--seconds "$2"); shift 2 ;;
    --system-code-rounds) system_code+=(--rounds "$2"); shift 2 ;;
    --skip-system-code) skip_system_code=1; shift ;;
    --program-rounds) programs+=(--rounds "$2"); shift 2 ;;
    --skip-programs) skip_programs=1; shift ;;
    --before)
        [ -d "${2:-}" ] || { echo "$usage" >&2; exit 2; }
        before=$2
        both+=(--before "$2")
        shift 2
        ;;
    --before-all | --skip-strace) both+=("$1"); shift ;;
    --image-kib) system_code+=(--image-kib "$2"); shift 2 ;;
    --skip-old-readback) system_code+=("$1"); shift ;;
    *)
        echo "$usage" >&2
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
# The before build's own programs (drive-sim always comes from the build above).
[ -z "$before" ] || cmake --build "$before" -j "$(nproc)" --target VortanLink tesmark-cli vortanmb32
echo
"$build/bin/bench-modbus-roundtrip" "${roundtrip[@]}"
echo
BUILD_DIR="$build" "$root/bench/link_idle.sh" "${idle[@]}"
if [ -z "$skip_system_code" ]; then
    echo
    BUILD_DIR="$build" "$root/bench/system_code.sh" "${system_code[@]}" "${both[@]}"
fi
if [ -z "$skip_programs" ]; then
    echo
    BUILD_DIR="$build" "$root/bench/programs.sh" "${programs[@]}" "${both[@]}"
fi
