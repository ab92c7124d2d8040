#!/usr/bin/env bash
# System code download with verify and read-back through the link server against drive-sim
# with line-time emulation: wall time against the line time of the frames and silences that
# crossed, one drive and four at once, for one build or for two (before and after a change)
# alternating over several rounds; the turnaround per exchange from drive-sim's frame log, the
# old way's read-back at 9600 once, and the server's system calls per exchange in an
# unmeasured pass. A measurement: it prints tables and fails only when a transfer does not work.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
usage="usage: $0 [--rounds N] [--before DIR] [--after DIR] [--before-all] [--image-kib N] [--skip-old-readback] [--skip-strace]
(BUILD_DIR selects the after build, default build/)"
source "$root/bench/lib.sh"

image_kib=256
skip_old=""
while (($#)); do
    case "$1" in
    --image-kib)
        if ! [[ ${2:-} =~ ^[1-9][0-9]*$ ]] || { (($2 > 64)) && (($2 != 256)); }; then
            usage_error
        fi
        image_kib=$2
        shift 2
        ;;
    --skip-old-readback) skip_old=1; shift ;;
    *)
        bench_option "$@"
        shift "$taken"
        ;;
    esac
done
bench_begin

full_image="${build_dir[after]}/samples/Bench256K.HEX"
[ -f "$full_image" ] ||
    fail "$full_image missing; make it with: cmake --build ${build_dir[after]} --target sample_files"
if ((image_kib == 256)); then
    image=$full_image
    # The image fills 0..0x3FFFF; with these limits the drive reads all of it back.
    layout=(--free 0x1F000:0x1FFFF --system-end 0xFFFF:0)
    image_end=0x40000
else
    # The image's first N KiB, and at 0x10000 the end of the range read back from there (the
    # word after it): the drive then reads back 0..N KiB and those 4 bytes, as the free
    # program memory reaches the flash's end.
    image="$work/Bench${image_kib}K.HEX"
    {
        head -n 1 "$full_image" | tr -d '\r'
        srec_cat <(tail -n +2 "$full_image") -intel -crop 0 $((image_kib * 1024)) \
            -generate 0x10000 0x10004 -constant-l-e 0x10004 4 -o - -intel -obs=32 | tr -d '\r'
    } | sed 's/$/\r/' >"$image"
    layout=(--free 0x20000:0x3FFFF --system-end $((image_kib * 1024 - 1)):0)
    image_end=0x10004
fi

# The image's data bytes, and its memory as the drive must hold it, blank flash between.
image_bytes=$(tail -n +2 "$image" | tr -d '\r' | awk '
    function hex(digit) { return index("0123456789ABCDEF", digit) - 1 }
    substr($0, 8, 2) == "00" { n += 16 * hex(substr($0, 2, 1)) + hex(substr($0, 3, 1)) }
    END { print n }')
srec_cat <(tail -n +2 "$image") -intel -fill 0xFF 0 $((image_end)) -o "$work/image.bin" -binary
image_hex=$(od -An -v -tx1 "$work/image.bin" | tr -d ' \n')

# same_as_image NAME: the drive's memory equals the image byte for byte.
same_as_image() {
    [ "$(sim_memory "$1" 0 $((image_end)))" = "$image_hex" ]
}

# check_read_back: the file the last read-back wrote must hold the image; it is removed.
check_read_back() {
    local file=("$app"/*.HEX)
    [ -f "${file[0]}" ] || fail "read-back wrote no file: $(ls "$app")"
    srec_cmp <(tail -n +2 "$image") -intel <(tail -n +2 "${file[0]}") -intel >"$work/cmp.log" 2>&1 ||
        fail "read-back differs from the image: $(cat "$work/cmp.log")"
    rm -f "${file[@]}"
}

# The memory of a drive that holds the image, for the read-back cases: one download to a drive
# without line time, unmeasured.
prepare_memory() {
    use_build after
    sim_launch ref "$work/com1" "${layout[@]}" --memory-file "$work/image.mem"
    client "$work/prepare.log" --port 1 send-system-code "$image"
    same_as_image ref || fail "the download to prepare the read-back drives did not take"
    sim_stop ref
}

case_define download "download, 1 drive (to the drive's restart)" "≤ 1.02"
case_define verify "verify, 1 drive (after the restart)" "–"
case_define dv "download + verify, 1 drive" "≤ 1.02"
case_define rb56 "read-back at 56000" "≤ 1.02"
case_define rb9600 "read-back, operator at 9600" "≥ 5 × faster than the old way (below)"
case_define four "download + verify, 4 drives at once (line: the longest)" "aggregate ≥ 0.95 × 4 × 1 drive (below)"

# single BUILD ROUND: download + verify to a blank drive that powers on at 9600 bit/s (the
# server erases its flash at 9600, moves the line to 56000, sends the image, ends the
# download, and reads it back once the drive has restarted), split at the restart.
single() {
    local b=$1 r=$2 wall line early mark_wall mark_line turn
    use_build "$b"
    sim_start one "$work/com1" "${layout[@]}" --log "$work/one.log"
    measure --mark "EVENT RESTART" one "$work/download.log" --port 1 send-system-code "$image"
    record dv "$b" "$r" "$wall" "$line"
    record download "$b" "$r" "$mark_wall" "$mark_line"
    record verify "$b" "$r" "$(calc "$wall - $mark_wall")" "$(calc "$line - $mark_line")"
    same_as_image one || fail "round $r, $b: the drive does not hold the image"
    sim_stop one
    keep_exchanges dv "$b" 9600 "" "$work/one.log"
    printf 'round %d  %-6s download + verify: %s s wall / %s s line = %s (download %s / %s = %s, verify %s / %s = %s); turnaround median %s ms, 99th percentile %s ms; memory exact%s\n' \
        "$r" "$b" "$wall" "$line" "$(ratio dv "$b" "$r")" "$mark_wall" "$mark_line" \
        "$(ratio download "$b" "$r")" "${wall_of[verify/$b/$r]}" "${line_of[verify/$b/$r]}" \
        "$(ratio verify "$b" "$r")" "${turn[0]}" "${turn[1]}" "$(early_note)"
}

# read_back BAUD ARGS...: get-system-code from a drive that holds the image and powers on at
# BAUD (with the drive-sim options in extra_sim), the client's options ARGS; the file must equal
# the image, and the drive must be at BAUD again afterwards. Sets wall and line (see measure);
# the drive's frames are in "$work/one.log".
read_back() {
    local baud=$1
    shift
    cp "$work/image.mem" "$work/one.mem"
    sim_start one "$work/com1" "${layout[@]}" --memory-file "$work/one.mem" --baud "$baud" \
        --log "$work/one.log" "${extra_sim[@]}"
    rm -f "$app"/*.HEX
    measure one "$work/readback.log" --port 1 "$@" get-system-code
    ((stat[BAUD] == baud)) || fail "after the read-back the drive is at ${stat[BAUD]}, not $baud"
    sim_stop one
    check_read_back
}

readback56() {
    local b=$1 r=$2 wall line early turn extra_sim=()
    use_build "$b"
    read_back 56000 --speed 56000
    record rb56 "$b" "$r" "$wall" "$line"
    keep_exchanges rb56 "$b" 56000 "" "$work/one.log"
    printf 'round %d  %-6s read-back at 56000: %s s wall / %s s line = %s; turnaround median %s ms, 99th percentile %s ms; same as the image%s\n' \
        "$r" "$b" "$wall" "$line" "$(ratio rb56 "$b" "$r")" "${turn[0]}" "${turn[1]}" "$(early_note)"
}

readback9600() {
    local b=$1 r=$2 wall line early turn extra_sim=()
    use_build "$b"
    read_back 9600 --speed 9600
    record rb9600 "$b" "$r" "$wall" "$line"
    keep_exchanges rb9600 "$b" 9600 "" "$work/one.log"
    printf 'round %d  %-6s read-back, operator at 9600: %s s wall / %s s line = %s; turnaround median %s ms, 99th percentile %s ms; same as the image, drive back at 9600%s\n' \
        "$r" "$b" "$wall" "$line" "$(ratio rb9600 "$b" "$r")" "${turn[0]}" "${turn[1]}" "$(early_note)"
}

# four BUILD ROUND: four blank drives on ports 1 to 4, four download + verify clients started
# together; afterwards each drive's memory must equal the image.
four() {
    local b=$1 r=$2 port t0 t1 longest=0 grown turn early=0
    local -a before early0 pids
    use_build "$b"
    for port in 1 2 3 4; do
        sim_start "p$port" "$work/com$port" "${layout[@]}" --log "$work/p$port.log"
        sim_stats "p$port"
        before[port]=${stat[LINE]}
        early0[port]=${stat[EARLY]:-0}
    done
    t0=$(now)
    for port in 1 2 3 4; do
        client "$work/download$port.log" --port "$port" send-system-code "$image" &
        pids[port]=$!
    done
    for port in 1 2 3 4; do
        wait "${pids[port]}" || fail "download to port $port failed (see above)"
    done
    t1=$(now)
    for port in 1 2 3 4; do
        sim_stats "p$port"
        grown=$(calc "${stat[LINE]} - ${before[port]}")
        early=$((early + ${stat[EARLY]:-0} - early0[port]))
        longest=$(calc "$grown > $longest ? $grown : $longest")
        same_as_image "p$port" || fail "round $r, $b: the drive on port $port does not hold the image"
        sim_stop "p$port"
    done
    keep_exchanges four "$b" 9600 "" "$work"/p[1-4].log
    record four "$b" "$r" "$(calc "$t1 - $t0")" "$longest"
    printf 'round %d  %-6s 4 drives, download + verify: %s s wall / %s s line (longest) = %s; turnaround median %s ms, 99th percentile %s ms; memories exact%s\n' \
        "$r" "$b" "${wall_of[four/$b/$r]}" "$longest" "$(ratio four "$b" "$r")" "${turn[0]}" "${turn[1]}" \
        "$(early_note)"
}

# The old way, once: a drive without the speed register reads back at the operator's 9600.
old_readback() {
    local wall line early extra_sim=(--no-speed-register)
    use_build after
    read_back 9600 --speed 9600
    old_wall=$wall
    old_line=$line
    printf 'once     %-6s read-back at 9600, no speed register (the old way): %s s wall / %s s line = %s; same as the image%s\n' \
        after "$wall" "$line" "$(calc "$wall / $line")" "$(early_note)"
}

# The unmeasured pass: the server's system calls over a read-back of 32 KiB at 56000 (the
# image's first 32 KiB; the word at 0x10000 made to end the second range at once).
strace_pass() {
    local b=$1 rx0
    use_build "$b"
    cp "$work/image.mem" "$work/one.mem"
    sim_start one "$work/com1" --free 0x20000:0x3FFFF --system-end 0x7FFF:0 \
        --memory-file "$work/one.mem" --baud 56000
    sim_command one "poke 0x10000 04 00 01 00"
    sim_stats one
    rx0=${stat[RX]}
    rm -f "$app"/*.HEX
    strace_start
    client "$work/strace-client.log" --port 1 --speed 56000 get-system-code
    sim_stats one
    strace_stop "read-back of 32 KiB at 56000" "$b" $((stat[RX] - rx0))
    sim_stop one
    rm -f "$app"/*.HEX
}

# throughput BUILD one|four|share: per round, the image bytes per second of download + verify to
# one drive, to four at once together, and the second over four times the first.
throughput() {
    local b=$1 r
    for ((r = 1; r <= rounds; r++)); do
        case "$2" in
        one) calc "$image_bytes / ${wall_of[dv/$b/$r]}" ;;
        four) calc "4 * $image_bytes / ${wall_of[four/$b/$r]}" ;;
        share) calc "${wall_of[dv/$b/$r]} / ${wall_of[four/$b/$r]}" ;;
        esac
        echo
    done
}

echo "System code: $image_bytes bytes ($image_kib KiB image), $rounds rounds, drive-sim --line-time"
run_line
prepare_memory
runs_before=([single]=1 [readback56]=1)
run_rounds single readback56 readback9600 four
[ -n "$skip_old" ] || old_readback
if [ -z "$skip_strace" ]; then
    for b in "${builds[@]}"; do
        strace_pass "$b"
    done
fi

echo
print_case_table
echo
echo "| download + verify throughput | build | image bytes/s median | min–max | aim |"
echo "|---|---|---|---|---|"
for b in "${builds[@]}"; do
    measured four "$b" || continue
    echo "| 1 drive | $b | $(throughput "$b" one | summary) | – |"
    echo "| 4 drives at once, together | $b | $(throughput "$b" four | summary) | – |"
    echo "| 4 drives / (4 × 1 drive), same round | $b | $(throughput "$b" share | summary) | ≥ 0.95 |"
done
if [ -z "$skip_old" ]; then
    fast=$(over_rounds wall_of rb9600/after | median)
    echo
    echo "| read-back, operator at 9600 (after) | wall s | line s | aim |"
    echo "|---|---|---|---|"
    echo "| the old way: no speed register, at 9600 (once) | $old_wall | $old_line | – |"
    echo "| with the switch to the download speed (median of the rounds) | $fast | $(over_rounds line_of rb9600/after | median) | – |"
    echo "| old way / with the switch | $(calc "$old_wall / $fast") | – | ≥ 5 |"
fi
echo
print_turnaround_table
if ((${#builds[@]} > 1)); then
    echo
    print_before_after
fi
if [ -z "$skip_strace" ]; then
    echo
    print_strace_table
fi
echo
echo "Line time: every byte of both directions at 11 bits at the speed it crossed at, and the"
echo "silence of 3.5 characters (1.75 ms above 19200 bit/s) a master owes before each request."
