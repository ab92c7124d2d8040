#!/usr/bin/env bash
# System code download and read-back through the link server against drive-sim with line-time
# emulation: wall time against the line time of the frames that crossed, one drive and four at
# once, alternating over several rounds. A measurement: it prints tables and fails only when a
# download or read-back does not work.
# Usage: bench/system_code.sh [--rounds N]   (BUILD_DIR selects the build, default build/)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD_DIR:-$root/build}"
bin="$build/bin"
image="$build/samples/Bench256K.HEX"
rounds=3
usage="usage: $0 [--rounds N]"
while (($#)); do
    case "$1" in
    --rounds)
        [[ ${2:-} =~ ^[1-9][0-9]*$ ]] || { echo "$usage" >&2; exit 2; }
        rounds=$2
        shift 2
        ;;
    *) echo "$usage" >&2; exit 2 ;;
    esac
done

# Everything runs on a session bus of its own, so no other link server can answer our clients.
if [ -z "${TESMARK_BENCH_OWN_BUS:-}" ]; then
    TESMARK_BENCH_OWN_BUS=1 exec dbus-run-session -- "$root/bench/system_code.sh" --rounds "$rounds"
fi

for program in VortanLink tesmark-cli drive-sim; do
    [ -x "$bin/$program" ] || { echo "$0: $bin/$program not built" >&2; exit 1; }
done
[ -f "$image" ] || {
    echo "$0: $image missing; make it with: cmake --build $build --target sample_files" >&2
    exit 1
}

# The image fills 0..0x3FFFF; with these limits the drive reads all of it back.
layout=(--free 0x1F000:0x1FFFF --system-end 0xFFFF:0)
service=com.vortan.VortanLink
work=$(mktemp -d)
app="$work/app"
mkdir "$app"
declare -A sim_pid sim_in sim_out
server=""

cleanup() {
    local name
    for name in "${!sim_pid[@]}"; do
        kill "${sim_pid[$name]}" 2>/dev/null || true
    done
    [ -z "$server" ] || kill "$server" 2>/dev/null || true
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

fail() {
    echo "$0: $*" >&2
    exit 1
}

now() { printf '%s' "$EPOCHREALTIME"; }
# calc EXPRESSION: a floating-point expression of awk, printed with 3 decimals.
calc() { awk "BEGIN { printf \"%.3f\", ($1) }"; }

# sim_start NAME LINK ARGS...: a drive-sim on a fresh pseudo-terminal reached through the
# symbolic link LINK, its control lines on fifos of its own, waited on until it is ready.
sim_start() {
    local name=$1 link=$2 line fd_in fd_out
    shift 2
    local dir="$work/sim-$name"
    rm -rf "$dir"
    mkdir "$dir"
    mkfifo "$dir/in" "$dir/out"
    # Read-write opens never block on a fifo, whichever side comes first.
    exec {fd_in}<>"$dir/in" {fd_out}<>"$dir/out"
    sim_in[$name]=$fd_in
    sim_out[$name]=$fd_out
    "$bin/drive-sim" --link "$link" --line-time "$@" <&"$fd_in" >&"$fd_out" 2>>"$work/drive-sim.err" &
    sim_pid[$name]=$!
    read -r -t 30 -u "$fd_out" line || fail "drive-sim $name did not start: $(cat "$work/drive-sim.err")"
    [[ $line == PTY\ * ]] || fail "drive-sim $name: unexpected first line: $line"
}

# sim_command NAME COMMAND: the answer lines of one control command (event lines left out).
sim_command() {
    local name=$1 line
    printf '%s\n' "$2" >&"${sim_in[$name]}"
    while read -r -t 60 -u "${sim_out[$name]}" line; do
        case "$line" in
        OK) return 0 ;;
        ERR*) fail "drive-sim $name: $2: $line" ;;
        EVENT\ *) ;;
        *) printf '%s\n' "$line" ;;
        esac
    done
    fail "drive-sim $name: no answer to $2"
}

sim_stop() {
    local name=$1 fd_in=${sim_in[$1]} fd_out=${sim_out[$1]}
    sim_command "$name" quit
    wait "${sim_pid[$name]}" || fail "drive-sim $name ended with an error: $(cat "$work/drive-sim.err")"
    exec {fd_in}>&- {fd_out}<&-
    unset "sim_pid[$name]" "sim_in[$name]" "sim_out[$name]"
}

# line_seconds NAME: LINESEC of the stats line, the line time of every byte so far.
line_seconds() {
    local stats
    stats=$(sim_command "$1" stats)
    [[ $stats =~ LINESEC\ ([0-9.]+) ]] || fail "drive-sim $1: stats: $stats"
    printf '%s' "${BASH_REMATCH[1]}"
}

# same_as_image NAME: the drive's memory equals the image's data byte for byte.
same_as_image() {
    local name=$1 address dump="" line
    for ((address = 0; address < image_bytes; address += 65536)); do
        line=$(sim_command "$name" "mem $address 65536")
        dump+=${line#MEM }
    done
    dump=${dump// /}
    [ "${dump,,}" = "$image_hex" ]
}

bus_owner() {
    dbus-send --session --print-reply=literal --dest=org.freedesktop.DBus / \
        org.freedesktop.DBus.GetNameOwner "string:$service" 2>/dev/null | tr -d ' '
}

# Run a client; on failure show what it printed and stop the benchmark.
client() {
    local log=$1
    shift
    "$bin/tesmark-cli" "$@" >"$log" 2>&1 || {
        echo "tesmark-cli $* failed (exit $?):" >&2
        grep -v '^[0-9]*%$' "$log" >&2
        return 1
    }
}

# The image's data, for the checks that the drives got it whole.
srec_cat <(tail -n +2 "$image") -intel -o "$work/image.bin" -binary
image_bytes=$(stat -c %s "$work/image.bin")
image_hex=$(od -An -v -tx1 "$work/image.bin" | tr -d ' \n')

for port in 1 2 3 4; do
    export "VORTANMB32_COM$port=$work/com$port"
done
export VORTANLINK_APP_FOLDER="$app"

# Start the one link server every client of this run shares; its name's arrival is read
# from a bus monitor subscribed before the start.
coproc monitor {
    exec dbus-monitor --session "type='signal',sender='org.freedesktop.DBus',member='NameOwnerChanged',arg0='$service'"
}
monitor_pid=$monitor_PID
monitor_fd=${monitor[0]}
while read -r -t 30 -u "$monitor_fd" line; do
    [[ $line == *member=NameLost* ]] && break # the monitor is in place
done
# It would end once no link has been left for a while, as between two phases.
VORTANLINK_IDLE_EXIT_MS=86399000 "$bin/VortanLink" 2>"$work/server.err" &
server=$!
while read -r -t 30 -u "$monitor_fd" line; do
    [[ $line == *"\"$service\""* ]] && break
done
kill "$monitor_pid"
wait "$monitor_pid" 2>/dev/null || true
owner=$(bus_owner)
[ -n "$owner" ] || fail "the link server did not appear on the bus: $(cat "$work/server.err")"
owner_pid=$(dbus-send --session --print-reply=literal --dest=org.freedesktop.DBus / \
    org.freedesktop.DBus.GetConnectionUnixProcessID "string:$owner" | awk '{ print $2 }')
[ "$owner_pid" = "$server" ] || fail "$service is owned by pid $owner_pid, not by our server $server"

check_one_server() {
    [ "$(bus_owner)" = "$owner" ] || fail "$service changed owner: \"$(bus_owner)\", was $owner; server: $(kill -0 "$server" 2>&1 && echo running); $(cat "$work/server.err")"
}

declare -a down_wall down_line down_ratio down_rate back_wall back_line back_ratio
declare -a four_wall four_line four_ratio four_rate four_share

# measure SIM LOG ARGS...: one client run against the drive SIM, which is stopped after it;
# sets wall and line to the run's wall time and the line time that crossed meanwhile.
measure() {
    local sim=$1 log=$2 before t0 t1 after
    shift 2
    before=$(line_seconds "$sim")
    t0=$(now)
    client "$log" "$@"
    t1=$(now)
    after=$(line_seconds "$sim")
    sim_stop "$sim"
    wall=$(calc "$t1 - $t0")
    line=$(calc "$after - $before")
}

single() {
    local r=$1 wall line
    rm -f "$work/drive.mem"
    sim_start one "$work/com1" "${layout[@]}" --memory-file "$work/drive.mem"
    measure one "$work/download.log" --port 1 send-system-code "$image"
    down_wall[r]=$wall
    down_line[r]=$line
    down_ratio[r]=$(calc "$wall / $line")
    down_rate[r]=$(calc "$image_bytes / $wall")

    # The same memory in a drive whose power-on speed is the download speed.
    sim_start one "$work/com1" "${layout[@]}" --memory-file "$work/drive.mem" --baud 56000
    rm -f "$app"/*.HEX
    measure one "$work/readback.log" --port 1 --speed 56000 get-system-code
    back_wall[r]=$wall
    back_line[r]=$line
    back_ratio[r]=$(calc "$wall / $line")
    local file=("$app"/*.HEX)
    [ -f "${file[0]}" ] || fail "read-back wrote no file: $(ls "$app")"
    srec_cmp <(tail -n +2 "$image") -intel <(tail -n +2 "${file[0]}") -intel >"$work/cmp.log" 2>&1 ||
        fail "read-back differs from the image: $(cat "$work/cmp.log")"
    check_one_server
    printf 'round %d  1 drive:  download %s s wall / %s s line = %s, read-back %s s / %s s = %s (same as the image)\n' \
        "$r" "${down_wall[r]}" "${down_line[r]}" "${down_ratio[r]}" \
        "${back_wall[r]}" "${back_line[r]}" "${back_ratio[r]}"
}

four() {
    local r=$1 port t0 last longest=0 after line
    local -a before pids
    for port in 1 2 3 4; do
        sim_start "p$port" "$work/com$port" "${layout[@]}"
        before[port]=$(line_seconds "p$port")
    done
    t0=$(now)
    for port in 1 2 3 4; do
        client "$work/download$port.log" --port "$port" send-system-code "$image" &
        pids[port]=$!
    done
    for port in 1 2 3 4; do
        wait "${pids[port]}" || fail "download to port $port failed (see above)"
    done
    last=$(now)
    for port in 1 2 3 4; do
        after=$(line_seconds "p$port")
        line=$(calc "$after - ${before[port]}")
        longest=$(calc "$line > $longest ? $line : $longest")
        same_as_image "p$port" || fail "drive on port $port does not hold the image"
        sim_stop "p$port"
    done
    check_one_server
    four_wall[r]=$(calc "$last - $t0")
    four_line[r]=$longest
    four_ratio[r]=$(calc "${four_wall[r]} / $longest")
    four_rate[r]=$(calc "4 * $image_bytes / ${four_wall[r]}")
    printf 'round %d  4 drives: download %s s wall / %s s line (longest) = %s\n' \
        "$r" "${four_wall[r]}" "$longest" "${four_ratio[r]}"
}

# "median min–max" of the values given.
summary() {
    printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 }
        END { m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
              printf "%.3f | %.3f–%.3f", m, v[1], v[NR] }'
}

echo "System code download and read-back: $image_bytes bytes, $rounds rounds, drive-sim --line-time"
echo "link server $owner (pid $server); $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg)"
for ((r = 1; r <= rounds; r++)); do
    # Whatever favours the first case of a round falls on both alike.
    if ((r % 2)); then
        single "$r"
        four "$r"
    else
        four "$r"
        single "$r"
    fi
    four_share[r]=$(calc "${four_rate[r]} / (4 * ${down_rate[r]})")
done

echo
echo "| phase | wall s median | min–max | line s median | min–max | wall/line median | min–max |"
echo "|---|---|---|---|---|---|---|"
echo "| download, 1 drive | $(summary "${down_wall[@]}") | $(summary "${down_line[@]}") | $(summary "${down_ratio[@]}") |"
echo "| read-back, 1 drive | $(summary "${back_wall[@]}") | $(summary "${back_line[@]}") | $(summary "${back_ratio[@]}") |"
echo "| download, 4 drives at once | $(summary "${four_wall[@]}") | $(summary "${four_line[@]}") | $(summary "${four_ratio[@]}") |"
echo
echo "| download throughput | image bytes/s median | min–max |"
echo "|---|---|---|"
echo "| 1 drive | $(summary "${down_rate[@]}") |"
echo "| 4 drives at once, together | $(summary "${four_rate[@]}") |"
echo "| 4 drives / (4 × 1 drive), same round | $(summary "${four_share[@]}") |"
echo
echo "Aim: wall/line at most 1.05 for the download and the read-back of one drive; 4 drives at"
echo "least 0.95 of 4 × one drive."
