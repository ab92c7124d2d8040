#!/usr/bin/env bash
# Builds the libFuzzer targets with clang into build-fuzz/ and runs each for a while: the HEX
# readers of system code and bootstrap files, drive-sim's frame handling, and the program file
# and name cache readers. A crash, a sanitizer report or a leak fails the run and leaves the
# input in build-fuzz/crashes/.
# Usage: scripts/fuzz.sh [--seconds N | --build-only]   (default 300 per target; ./test.sh
# builds them first, beside its other builds, and then runs 20)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
seconds=300
build_only=false
while (($#)); do
    case "$1" in
    --seconds) seconds=$2; shift 2 ;;
    --build-only) build_only=true; shift ;;
    *) echo "usage: $0 [--seconds N | --build-only]" >&2; exit 2 ;;
    esac
done
build="$root/build-fuzz"
export ASAN_OPTIONS=halt_on_error=1:abort_on_error=1:detect_leaks=1
export UBSAN_OPTIONS=halt_on_error=1:abort_on_error=1:print_stacktrace=1
targets=(fuzz_system_code_hex fuzz_drive_sim fuzz_program_file)
CC=clang CXX=clang++ cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$(nproc)" --target "${targets[@]}"
if $build_only; then
    exit 0
fi

# A few well-formed inputs to start from; the corpus grows across runs.
seeds="$build/seeds"
mkdir -p "$seeds/fuzz_system_code_hex" "$seeds/fuzz_drive_sim" "$seeds/fuzz_program_file" "$build/crashes"
printf ';2.1,1.0,3.0 Prime Software V2.1 15 Dec 2026\r\n:020000040000fa\r\n:10000000000102030405060708090a0b0c0d0e0f78\r\n:00000001FF\r\n' \
    >"$seeds/fuzz_system_code_hex/system_code.hex"
printf ':020000020000FC\r\n:10E18000000102030405060708090A0B0C0D0E0F17\r\n:00000001ff\r\n' \
    >"$seeds/fuzz_system_code_hex/loader.hex"
printf '\x01\x03\x9c\x40\x00\x01\xeb\xfe' >"$seeds/fuzz_drive_sim/read.bin"
printf 'SECTION main SIZE 16 CODE START\r\nBYTE 5\r\nWORD -1\r\nFLOAT 0.1\r\nADDR vars + 2\r\nADDR END RAM\r\nWADDR main\r\nVARID system.Speed\r\nFUNCID PID\r\nTEXT "A\\065\\"B"\r\nENDSECTION\r\nSECTION vars SIZE 7 RAM\r\n[BLOCKS]\r\nPID\t7\r\n\r\n[SYSVARS]\r\nSpeed\t\r\n' \
    >"$seeds/fuzz_program_file/program.qlo"

status=0
for target in "${targets[@]}"; do
    corpus="$build/corpus/$target"
    mkdir -p "$corpus"
    echo "=== $target: $seconds s ==="
    log="$build/$target.log"
    rc=0
    "$build/bin/$target" -max_total_time="$seconds" -print_final_stats=1 \
        -artifact_prefix="$build/crashes/$target-" "$corpus" "$seeds/$target" >"$log" 2>&1 || rc=$?
    grep -E '^(==[0-9]+==|SUMMARY|stat::number_of_executed_units)|runtime error' "$log" || true
    if [ "$rc" -ne 0 ]; then
        echo "$target failed (exit $rc); its output: $log" >&2
        status=1
    fi
done
exit $status
