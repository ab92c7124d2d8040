#!/usr/bin/env bash
# The search for a drive at its worst: nothing answers, so every address at every speed waits
# out its reply time. tesmark-cli scan (port 1, chosen 9600 bit/s and address 1) against
# drive-sim at an address no search asks (250), through the link server on a private session
# bus; the time of each speed's pass from the client's status lines, and of the whole search,
# as median and spread (lowest to highest) over the rounds (default 3). A measurement: it fails only when
# the search does not end with "No drive found".
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD_DIR:-$root/build}"
rounds=${1:-3}
[[ $rounds =~ ^[1-9][0-9]*$ ]] || { echo "usage: $0 [ROUNDS] (BUILD_DIR: the build, default build/)" >&2; exit 2; }
if [ -z "${SCAN_BENCH_BUS:-}" ]; then
    exec env SCAN_BENCH_BUS=1 dbus-run-session -- "$0" "$@"
fi
for program in VortanLink tesmark-cli drive-sim libvortanmb32.so; do
    [ -e "$build/bin/$program" ] || { echo "$0: $build/bin/$program not built" >&2; exit 1; }
done

work=$(mktemp -d)
sim_pid=""
cleanup() {
    [ -z "$sim_pid" ] || kill "$sim_pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
coproc SIM { exec "$build/bin/drive-sim" --address 250 --line-time; }
sim_pid=$SIM_PID
read -r -u "${SIM[0]}" first
export VORTANMB32_COM1="${first#PTY }"
export VORTANLINK_APP_FOLDER="$work/app" XDG_CONFIG_HOME="$work/config" LC_ALL=C
mkdir -p "$VORTANLINK_APP_FOLDER"

# One search; prints "SPEED SECONDS" per pass and "all SECONDS".
search() {
    local start line now speed="" since=""
    start=$(date +%s.%N)
    while IFS= read -r line; do
        now=$(date +%s.%N)
        if [[ $line =~ ^Looking\ for\ a\ drive\ at\ ([0-9]+)\ bit/s ]]; then
            [ -z "$speed" ] || echo "$speed $(echo "$now - $since" | bc)"
            speed=${BASH_REMATCH[1]}
            since=$now
        elif [[ $line == "No drive found" ]]; then
            echo "$speed $(echo "$now - $since" | bc)"
            echo "all $(echo "$now - $start" | bc)"
            return 0
        fi
    done < <("$build/bin/tesmark-cli" --port 1 --speed 9600 --address 1 scan 2>/dev/null | stdbuf -oL tr '\r' '\n')
    echo "$0: the search did not end with \"No drive found\"" >&2
    return 1
}

for ((r = 1; r <= rounds; r++)); do
    search >>"$work/times"
done
echo "Find the drive, nothing answering: $rounds rounds, drive-sim --line-time, 240 addresses a speed"
printf '%-8s %10s %22s\n' speed "median s" "spread s"
for speed in 9600 56000 4800 1200 all; do
    grep "^$speed " "$work/times" | cut -d' ' -f2 | sort -n | awk -v speed="$speed" '
        { v[NR] = $1 }
        END {
            median = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
            printf "%-8s %10.2f %10.2f to %8.2f\n", speed, median, v[1], v[NR]
        }'
done
