#!/usr/bin/env bash
# System code download and read-back through the link server against drive-sim with line-time
# emulation: wall time against the line time of the frames that crossed, one drive and four at
# once, alternating over several rounds. A measurement: it prints tables and fails only when a
# download or read-back does not work.
# Usage: bench/system_code.sh [--rounds N]   (BUILD_DIR selects the build, default build/)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
source "$root/bench/lib.sh"
bench_begin "$@"
image="$build/samples/Bench256K.HEX"
[ -f "$image" ] || {
    echo "$0: $image missing; make it with: cmake --build $build --target sample_files" >&2
    exit 1
}

# The image fills 0..0x3FFFF; with these limits the drive reads all of it back.
layout=(--free 0x1F000:0x1FFFF --system-end 0xFFFF:0)

# same_as_image NAME: the drive's memory equals the image's data byte for byte.
same_as_image() {
    [ "$(sim_memory "$1" 0 "$image_bytes")" = "$image_hex" ]
}

# The image's data, for the checks that the drives got it whole.
srec_cat <(tail -n +2 "$image") -intel -o "$work/image.bin" -binary
image_bytes=$(stat -c %s "$work/image.bin")
image_hex=$(od -An -v -tx1 "$work/image.bin" | tr -d ' \n')

for port in 1 2 3 4; do
    export "VORTANMB32_COM$port=$work/com$port"
done

server_start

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

echo "System code download and read-back: $image_bytes bytes, $rounds rounds, drive-sim --line-time"
run_line
for ((r = 1; r <= rounds; r++)); do
    alternate "$r" single four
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
