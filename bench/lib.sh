# shellcheck shell=bash
# shellcheck disable=SC2034,SC2154 # variables set for the calling script, and by it
# Shared part of the benchmarks that drive the real programs. A run measures one build, or two
# (before and after a change) side by side. Each build gets a private session bus and one link
# server of its own that every client of that build shares; VortanLink, libvortanmb32.so and
# tesmark-cli come from the build measured. The drives are drive-sims on pseudo-terminals,
# steered through their control lines, always from the after build: the simulator is the
# measuring instrument, so both builds are measured by the same one.
#
# Sourced by a benchmark script after it has set root (the source tree) and usage (its usage
# line). The script hands every option it does not know itself to bench_option, then calls
# bench_begin; case_define, run_rounds and the table printers below do the rest.

rounds=3
declare -A build_dir=([after]="${BUILD_DIR:-$root/build}")
builds=(after)
before_all=""
skip_strace=""

usage_error() {
    echo "$usage" >&2
    exit 2
}

# bench_option ARGS...: takes one of the options common to the benchmarks from the front of
# ARGS and sets taken to the number of words it used; anything else is a usage error.
#   --rounds N      rounds of every case (default 3)
#   --before DIR    also measure the build in DIR, as "before"
#   --after DIR     the build measured as "after" (default BUILD_DIR, else build/)
#   --before-all    run every case for the before build too, not only those that show the
#                   turnaround
#   --skip-strace   leave out the unmeasured pass that counts the server's system calls
bench_option() {
    taken=2
    case "$1" in
    --rounds)
        [[ ${2:-} =~ ^[1-9][0-9]*$ ]] || usage_error
        rounds=$2
        ;;
    --before | --after)
        [ -d "${2:-}" ] || usage_error
        build_dir[${1#--}]=$(cd "$2" && pwd)
        ;;
    --before-all)
        before_all=1
        taken=1
        ;;
    --skip-strace)
        skip_strace=1
        taken=1
        ;;
    *) usage_error ;;
    esac
}

service=com.vortan.VortanLink
declare -A sim_pid sim_in sim_out
declare -A bus_address bus_pid server_pid owner app_dir
work=""
strace_pid=""

# bench_begin: checks that the programs (and strace, unless skipped) are there, makes the
# run's temporary folder (removed at exit with every process the run started) and starts each
# build's bus and link server. Ports 1 to 4 are the links "$work/com1".."$work/com4", which
# sim_start makes.
bench_begin() {
    local b program port
    [ -z "${build_dir[before]:-}" ] || builds=(before after)
    for b in "${builds[@]}"; do
        for program in VortanLink tesmark-cli libvortanmb32.so; do
            [ -e "${build_dir[$b]}/bin/$program" ] ||
                { echo "$0: ${build_dir[$b]}/bin/$program not built" >&2; exit 1; }
        done
    done
    sim_bin="${build_dir[after]}/bin/drive-sim"
    [ -x "$sim_bin" ] || { echo "$0: $sim_bin not built" >&2; exit 1; }
    [ -n "$skip_strace" ] || command -v strace >/dev/null ||
        fail "strace not found (Debian package strace); --skip-strace leaves out the system call count"
    work=$(mktemp -d)
    trap cleanup EXIT
    for port in 1 2 3 4; do
        export "VORTANMB32_COM$port=$work/com$port"
    done
    mkdir "$work/turnaround"
    for b in "${builds[@]}"; do
        app_dir[$b]="$work/app-$b"
        mkdir "${app_dir[$b]}" "$work/config-$b"
        bus_start "$b"
        server_start "$b"
    done
}

cleanup() {
    local name b
    [ -z "$strace_pid" ] || kill "$strace_pid" 2>/dev/null || true
    for name in "${!sim_pid[@]}"; do
        kill "${sim_pid[$name]}" 2>/dev/null || true
    done
    for b in "${!server_pid[@]}"; do
        kill "${server_pid[$b]}" 2>/dev/null || true
    done
    wait 2>/dev/null || true
    for b in "${!bus_pid[@]}"; do
        kill "${bus_pid[$b]}" 2>/dev/null || true
    done
    [ -z "$work" ] || rm -rf "$work"
}

fail() {
    echo "$0: $*" >&2
    exit 1
}

now() { printf '%s' "$EPOCHREALTIME"; }
# calc EXPRESSION: a floating-point expression of awk, printed with 3 decimals.
calc() { awk "BEGIN { printf \"%.3f\", ($1) }"; }

# ---- Builds

# use_build BUILD: the build whose programs, bus, server and folders the next commands use.
use_build() {
    bin="${build_dir[$1]}/bin"
    app="${app_dir[$1]}"
    server="${server_pid[$1]:-}"
    export DBUS_SESSION_BUS_ADDRESS="${bus_address[$1]:-}"
    export VORTANLINK_APP_FOLDER="$app"
    # tesmark-cli takes its comms defaults from the window's settings store: none of the user's.
    export XDG_CONFIG_HOME="$work/config-$1"
}

# bus_start BUILD: a session bus of the build's own, so that no other link server can answer
# its clients and both builds' servers can run at once under the one service name.
bus_start() {
    local -a out
    mapfile -t out < <(dbus-daemon --session --fork --print-address=1 --print-pid=1)
    [[ ${out[0]:-} == unix:* && ${out[1]:-} =~ ^[0-9]+$ ]] || fail "no session bus for $1: ${out[*]}"
    bus_address[$1]=${out[0]}
    bus_pid[$1]=${out[1]}
}

bus_owner() {
    dbus-send --session --print-reply=literal --dest=org.freedesktop.DBus / \
        org.freedesktop.DBus.GetNameOwner "string:$service" 2>/dev/null | tr -d ' '
}

# server_start BUILD: the one link server every client of the build shares. Its name's
# arrival is read from a bus monitor subscribed before the start; the owner of the name must
# be the process started.
server_start() {
    local b=$1 line monitor_pid monitor_fd owner_pid
    use_build "$b"
    coproc monitor {
        exec dbus-monitor --session "type='signal',sender='org.freedesktop.DBus',member='NameOwnerChanged',arg0='$service'"
    }
    monitor_pid=$monitor_PID
    monitor_fd=${monitor[0]}
    while read -r -t 30 -u "$monitor_fd" line; do
        [[ $line == *member=NameLost* ]] && break # the monitor is in place
    done
    # It would end once no link has been left for a while, as between two cases.
    VORTANLINK_IDLE_EXIT_MS=86399000 "$bin/VortanLink" 2>"$work/server-$b.err" &
    server_pid[$b]=$!
    while read -r -t 30 -u "$monitor_fd" line; do
        [[ $line == *"\"$service\""* ]] && break
    done
    kill "$monitor_pid"
    wait "$monitor_pid" 2>/dev/null || true
    owner[$b]=$(bus_owner)
    [ -n "${owner[$b]}" ] || fail "the $b link server did not appear on its bus: $(cat "$work/server-$b.err")"
    owner_pid=$(dbus-send --session --print-reply=literal --dest=org.freedesktop.DBus / \
        org.freedesktop.DBus.GetConnectionUnixProcessID "string:${owner[$b]}" | awk '{ print $2 }')
    [ "$owner_pid" = "${server_pid[$b]}" ] ||
        fail "$service on the $b bus is owned by pid $owner_pid, not by our server ${server_pid[$b]}"
}

# check_one_server BUILD: the build's server still owns the name (no client started another).
check_one_server() {
    use_build "$1"
    [ "$(bus_owner)" = "${owner[$1]}" ] ||
        fail "$service of the $1 build changed owner: \"$(bus_owner)\", was ${owner[$1]}; server: $(kill -0 "$server" 2>&1 && echo running); $(cat "$work/server-$1.err")"
}

# run_line: where the run runs, for the head of its output.
run_line() {
    local b
    for b in "${builds[@]}"; do
        echo "$b: ${build_dir[$b]}, link server ${owner[$b]} (pid ${server_pid[$b]})"
    done
    echo "drive-sim: $sim_bin; $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg)"
}

# Run a client of the current build on the drives' address 1; on failure show what it printed
# and stop the benchmark. Sets client_cpu to its user and system seconds.
client() {
    local log=$1
    shift
    # Only the client ends between the two counts of ended children's times.
    times >"$log.times0"
    "$bin/tesmark-cli" --address 1 "$@" >"$log" 2>&1 || {
        echo "tesmark-cli $* failed (exit $?):" >&2
        grep -v '^[0-9]*%$' "$log" >&2
        return 1
    }
    times >"$log.times1"
    client_cpu=$(cat "$log.times0" "$log.times1" | awk '
        NR == 2 || NR == 4 {
            s = 0
            for (i = 1; i <= 2; i++) { split($i, p, "m"); s += p[1] * 60 + p[2] }
            t[NR] = s
        }
        END { printf "%.3f", t[4] - t[2] }')
    rm -f "$log.times0" "$log.times1"
}

# ---- Drives

# sim_launch NAME LINK ARGS...: a drive-sim on a fresh pseudo-terminal reached through the
# symbolic link LINK, its control lines on fifos of its own, waited on until it is ready.
sim_launch() {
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
    "$sim_bin" --link "$link" "$@" <&"$fd_in" >&"$fd_out" 2>>"$work/drive-sim.err" &
    sim_pid[$name]=$!
    read -r -t 30 -u "$fd_out" line || fail "drive-sim $name did not start: $(cat "$work/drive-sim.err")"
    [[ $line == PTY\ * ]] || fail "drive-sim $name: unexpected first line: $line"
}

# sim_start NAME LINK ARGS...: the same with the line's own time emulated (--line-time), as in
# every measured case.
sim_start() {
    local name=$1 link=$2
    shift 2
    sim_launch "$name" "$link" --line-time "$@"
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

# sim_memory NAME ADDRESS LENGTH: the drive's memory from ADDRESS on as lower-case hex without
# blanks (tr, as bash's own substitutions take minutes on strings of this size).
sim_memory() {
    local name=$1 address=$2 length=$3 chunk
    for (( ; length > 0; address += chunk, length -= chunk)); do
        chunk=$((length < 65536 ? length : 65536))
        sim_command "$name" "mem $address $chunk"
    done | sed 's/^MEM //' | tr -d ' \n' | tr 'A-F' 'a-f'
}

declare -A stat
gap_warned=""
# sim_stats NAME: the drive's stats line into stat (stat[RX], stat[BAUD], ...), with
# stat[LINE], the time a real line takes for all that crossed so far: every byte at 11 bits
# at the speed it crossed at (LINESEC) and the silence owed before each request (GAPSEC).
sim_stats() {
    local line key
    local -a words
    line=$(sim_command "$1" stats)
    read -r -a words <<<"$line"
    stat=()
    for ((key = 0; key + 1 < ${#words[@]}; key += 2)); do
        stat[${words[key]}]=${words[key + 1]}
    done
    [[ ${stat[LINESEC]:-} =~ ^[0-9.]+$ ]] || fail "drive-sim $1: stats: $line"
    if [ -z "${stat[GAPSEC]:-}" ]; then
        [ -n "$gap_warned" ] ||
            echo "warning: this drive-sim has no GAPSEC: line time counts the frames only" >&2
        gap_warned=1
        stat[GAPSEC]=0
    fi
    stat[LINE]=$(calc "${stat[LINESEC]} + ${stat[GAPSEC]}")
}

# sim_mark_event NAME EVENT FILE: waits for the drive's event line starting with EVENT, then
# writes the time and the drive's stats at that moment into FILE ("<time> <LINE> <RX>"). Run in
# the background while a client runs; nothing else may use the drive's control lines then.
sim_mark_event() {
    local name=$1 event=$2 file=$3 line at
    while read -r -t 3600 -u "${sim_out[$name]}" line; do
        [[ $line == "$event"* ]] || continue
        at=$(now)
        sim_stats "$name"
        echo "$at ${stat[LINE]} ${stat[RX]}" >"$file"
        return 0
    done
    return 1
}

# ---- Measuring

# measure [--mark EVENT] SIM LOG ARGS...: one client run of the current build against the drive
# SIM; sets wall to the run's wall time, line to the line time that crossed meanwhile (see
# sim_stats), exchanges to the requests the drive heard and early to those of them that came
# within the silence owed after a reply (drive-sim's EARLY). With --mark, the run is split at
# the drive's event line EVENT, which must come while the client runs: mark_wall and mark_line
# are the wall and line time up to it.
measure() {
    local event="" t0 t1 line0 rx0 early0 watcher="" at
    if [ "$1" = --mark ]; then
        event=$2
        shift 2
    fi
    local sim=$1 log=$2
    shift 2
    sim_stats "$sim"
    line0=${stat[LINE]}
    rx0=${stat[RX]}
    early0=${stat[EARLY]:-0}
    if [ -n "$event" ]; then
        rm -f "$work/event"
        sim_mark_event "$sim" "$event" "$work/event" &
        watcher=$!
    fi
    t0=$(now)
    client "$log" "$@"
    t1=$(now)
    if [ -n "$watcher" ]; then
        # The event came long before the client ended, or never.
        if [ ! -s "$work/event" ]; then
            kill "$watcher" 2>/dev/null || true
            wait "$watcher" 2>/dev/null || true
            fail "drive $sim: no $event during tesmark-cli $*"
        fi
        wait "$watcher" || fail "drive $sim: no stats at $event"
        read -r at mark_line _ <"$work/event"
        mark_wall=$(calc "$at - $t0")
        mark_line=$(calc "$mark_line - $line0")
    fi
    sim_stats "$sim"
    wall=$(calc "$t1 - $t0")
    line=$(calc "${stat[LINE]} - $line0")
    exchanges=$((stat[RX] - rx0))
    early=$((${stat[EARLY]:-0} - early0))
}

# early_note: for a round's line, the requests that came too early (see measure), if any.
early_note() {
    ((early == 0)) || printf '; %d requests sent within the silence owed (EARLY)' "$early"
}

# The cases of a run: case_define ID LABEL AIM puts a row into the tables, in the order
# defined; a case's values are wall_of[ID/BUILD/ROUND] and line_of[ID/BUILD/ROUND] (seconds), and
# for the cases that show the turnaround, the exchanges of "$work/turnaround/ID.BUILD".
declare -A wall_of line_of case_label case_aim
case_ids=()
case_define() {
    case_ids+=("$1")
    case_label[$1]=$2
    case_aim[$1]=$3
}

# record ID BUILD ROUND WALL LINE: one measurement of a case.
record() {
    wall_of[$1/$2/$3]=$4
    line_of[$1/$2/$3]=$5
}

# ratio ID BUILD ROUND: wall/line of one measurement.
ratio() { calc "${wall_of[$1/$2/$3]} / ${line_of[$1/$2/$3]}"; }

# over_rounds ARRAY KEY: the values ARRAY[KEY/1], ARRAY[KEY/2], ... that were measured.
over_rounds() {
    local -n values=$1
    local r
    for ((r = 1; r <= rounds; r++)); do
        [ -z "${values[$2/$r]:-}" ] || printf '%s\n' "${values[$2/$r]}"
    done
}

# measured ID BUILD: whether the case has values for the build.
measured() { [ -n "$(over_rounds wall_of "$1/$2")" ]; }

# "median | min–max" of the values on standard input.
summary() {
    sort -g | awk '{ v[NR] = $1 }
        END { if (!NR) { printf "– | –"; exit }
              m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
              printf "%.3f | %.3f–%.3f", m, v[1], v[NR] }'
}

# median: the median of the values on standard input.
median() { summary | cut -d' ' -f1; }

# ratios ID BUILD: wall/line of each round.
ratios() {
    local r
    for ((r = 1; r <= rounds; r++)); do
        if [ -n "${wall_of[$1/$2/$r]:-}" ]; then
            ratio "$1" "$2" "$r"
            echo
        fi
    done
}

# build_order ROUND: the builds in the order of the round, before first in odd rounds.
build_order() {
    if (($1 % 2)); then
        echo "${builds[@]}"
    else
        printf '%s\n' "${builds[@]}" | tac
    fi
}

declare -A runs_before
# run_rounds CASE...: runs every round. A CASE is a function taking the build and the round;
# it runs for the after build, and for the before build too when it is named in runs_before
# (or with --before-all). Odd rounds take the cases in the order given, each one for the
# before build first; even rounds take them in reverse, each one for the after build first,
# so whatever favours the first measurement of a pair or of a round falls on both alike.
run_rounds() {
    local r i c b
    local -a order
    for ((r = 1; r <= rounds; r++)); do
        if ((r % 2)); then
            order=("$@")
        else
            order=()
            for ((i = $#; i >= 1; i--)); do
                order+=("${!i}")
            done
        fi
        for c in "${order[@]}"; do
            for b in $(build_order "$r"); do
                [ "$b" = after ] || [ -n "$before_all" ] || [ -n "${runs_before[$c]:-}" ] || continue
                "$c" "$b" "$r"
                check_one_server "$b"
            done
        done
    done
}

# ---- The frame log

# exchanges LOG BAUD [MARK]: one line per request that drive-sim took, from its frame log
# ("<seconds> RX|TX <hex bytes> [(<note>)]" and "<seconds> -- <note>"; a request is stamped
# when its first byte reached the drive, a reply when it was written, its last byte then due
# on the emulated line), BAUD being the drive's speed where the log starts:
#     <turnaround> <lateness> <line> <silence> <marked> <request's stamp> <reply's stamp>
# turnaround: seconds from the reply before to this request, the PC's own time; "-" unless
#   that reply is the line just before (not after a note such as a speed change or a restart,
#   whose first request is the PC's first at a new speed, nor after an ignored frame)
# lateness: seconds from the request's arrival to its reply beyond both frames' line time,
#   drive-sim's own delay; "-" when no reply directly follows
# line: both frames' line time (11 bits per byte); silence: what a master owes before the
#   request (3.5 characters, 1.75 ms above 19200 bit/s), both at the drive's speed
# marked: 1 when the request's function and register bytes ("03 75 3D") match the regular
#   expression MARK
# The stamps are the log's; "-" for a reply that did not come.
exchanges() {
    awk -v baud="$2" -v mark="${3:-^$}" '
        function bytes(   n, i) {
            for (i = 3; i <= NF && $i !~ /^\(/; i++)
                n++
            return n
        }
        function flush() {
            if (pending)
                print turn, "-", rx_line, silence, marked, rx_at, "-"
            pending = 0
        }
        $2 == "--" {
            flush()
            if ($0 !~ /program registered/)
                last_tx = ""
            if (match($0, /(-> |restarted at |stays |loader at )[0-9]+/)) {
                speed = substr($0, RSTART, RLENGTH)
                sub(/.* /, "", speed)
                baud = speed + 0
            }
            next
        }
        $2 == "RX" {
            flush()
            if ($0 ~ /\(ignored/) {
                last_tx = ""
                next
            }
            pending = 1
            rx_at = $1
            rx_line = bytes() * 11 / baud
            silence = baud > 19200 ? 0.00175 : 3.5 * 11 / baud
            turn = last_tx == "" ? "-" : sprintf("%.6f", $1 - last_tx)
            marked = ($4 " " $5 " " $6) ~ mark
            last_tx = ""
            next
        }
        $2 == "TX" {
            if ($0 ~ /\(lost/) {
                flush()
                last_tx = ""
                next
            }
            if (pending) {
                reply_line = bytes() * 11 / baud
                printf "%s %.6f %.6f %.6f %d %s %s\n", turn, $1 - rx_at - rx_line - reply_line,
                    rx_line + reply_line, silence, marked, rx_at, $1
                pending = 0
            }
            last_tx = $1
        }
        END { flush() }' "$1"
}

# keep_exchanges ID BUILD BAUD MARK LOG...: adds the exchanges of the frame logs (only those
# marked by MARK unless it is empty) to the case's pool of every round, leaves them in
# "$work/exchanges" too, and sets turn to the median and 99th percentile of their turnaround
# in ms.
keep_exchanges() {
    local id=$1 b=$2 baud=$3 mark=$4 log
    shift 4
    for log in "$@"; do
        exchanges "$log" "$baud" "$mark" | awk -v marked="${mark:+1}" '!marked || $5'
    done >"$work/exchanges"
    cat "$work/exchanges" >>"$work/turnaround/$id.$b"
    read -r -a turn < <(percentiles 1 <"$work/exchanges")
}

# percentiles COLUMN [LESS]: of the numbers (seconds) in that column of standard input, less
# those of column LESS when given, "-" left out, the median and the 99th percentile (nearest
# rank) in ms and their count: "median p99 n".
percentiles() {
    awk -v c="$1" -v less="${2:-0}" '$c != "-" { print ($c - (less ? $less : 0)) * 1000 }' |
        sort -g | awk '{ v[NR] = $1 }
            END { if (!NR) { print "– – 0"; exit }
                  m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
                  k = int(0.99 * NR); if (k < 0.99 * NR) k++
                  printf "%.3f %.3f %d\n", m, v[k], NR }'
}

# ---- System calls

# strace_start: counts the system calls of the current build's server (all its threads, and
# those it starts) from now on. Unmeasured: tracing slows every call down.
strace_start() {
    local fd line
    mkfifo "$work/strace.err"
    exec {fd}<>"$work/strace.err"
    strace_fd=$fd
    strace -f -c -o "$work/strace.txt" -p "$server" 2>&"$fd" &
    strace_pid=$!
    while read -r -t 30 -u "$fd" line; do
        [[ $line == *attached* ]] && return 0
    done
    fail "strace did not attach to the server: $line"
}

# strace_stop LABEL BUILD EXCHANGES: ends the count and keeps its calls per exchange as a row
# of print_strace_table.
strace_rows=()
strace_stop() {
    local fd=$strace_fd
    kill -INT "$strace_pid"
    wait "$strace_pid" || true
    strace_pid=""
    exec {fd}<&-
    rm -f "$work/strace.err"
    ((${3} > 0)) || fail "no exchanges while strace counted"
    # Rows: "% time, seconds, usecs/call, calls, [errors,] syscall"; the last is "total".
    strace_rows+=("| $1 | $2 | $(awk -v n="$3" '
        $4 ~ /^[0-9]+$/ && $NF != "syscall" {
            if ($NF == "total") total = $4
            else calls[$NF] = $4
        }
        END {
            printf "%d | %d | %.1f | ", n, total, total / n
            for (k = 0; k < 5; k++) {
                best = ""
                for (s in calls)
                    if (best == "" || calls[s] > calls[best]) best = s
                if (best == "") break
                printf "%s%s %.1f", k ? ", " : "", best, calls[best] / n
                delete calls[best]
            }
        }' "$work/strace.txt") |")
    rm -f "$work/strace.txt"
}

# ---- Tables

# builds_of ID: the builds that measured the case, before first.
builds_of() {
    local b
    for b in "${builds[@]}"; do
        if measured "$1" "$b"; then
            echo "$b"
        fi
    done
}

print_case_table() {
    local id b
    echo "| case | build | wall s median | min–max | line s median | min–max | wall/line median | min–max | aim |"
    echo "|---|---|---|---|---|---|---|---|---|"
    for id in "${case_ids[@]}"; do
        for b in $(builds_of "$id"); do
            echo "| ${case_label[$id]} | $b | $(over_rounds wall_of "$id/$b" | summary) | $(over_rounds line_of "$id/$b" | summary) | $(ratios "$id" "$b" | summary) | ${case_aim[$id]} |"
        done
    done
}

# The turnaround of the cases that kept their exchanges, pooled over the rounds.
print_turnaround_table() {
    local id b file tm tp tn sm sp lm lp
    echo "| case | build | exchanges | turnaround ms median | 99th percentile | beyond the silence owed ms median | 99th percentile | drive-sim late ms median | 99th percentile |"
    echo "|---|---|---|---|---|---|---|---|---|"
    for id in "${case_ids[@]}"; do
        for b in "${builds[@]}"; do
            file="$work/turnaround/$id.$b"
            [ -s "$file" ] || continue
            read -r tm tp tn < <(percentiles 1 <"$file")
            read -r sm sp _ < <(percentiles 1 4 <"$file")
            read -r lm lp _ < <(percentiles 2 <"$file")
            echo "| ${case_label[$id]} | $b | $tn | $tm | $tp | $sm | $sp | $lm | $lp |"
        done
    done
}

# Before against after for the cases both builds ran.
print_before_after() {
    local id
    local -a tb ta
    [ -n "${build_dir[before]:-}" ] || return 0
    echo "| case | wall/line before | after | turnaround ms median before | after | 99th percentile before | after | aim |"
    echo "|---|---|---|---|---|---|---|---|"
    for id in "${case_ids[@]}"; do
        if ! measured "$id" before || ! measured "$id" after; then
            continue
        fi
        tb=(– – 0) ta=(– – 0)
        [ ! -s "$work/turnaround/$id.before" ] || read -r -a tb < <(percentiles 1 <"$work/turnaround/$id.before")
        [ ! -s "$work/turnaround/$id.after" ] || read -r -a ta < <(percentiles 1 <"$work/turnaround/$id.after")
        echo "| ${case_label[$id]} | $(ratios "$id" before | median) | $(ratios "$id" after | median) | ${tb[0]} | ${ta[0]} | ${tb[1]} | ${ta[1]} | ${case_aim[$id]} |"
    done
}

print_strace_table() {
    ((${#strace_rows[@]})) || return 0
    echo "| server's system calls (strace -f -c, unmeasured pass) | build | exchanges | calls | per exchange | most frequent, per exchange |"
    echo "|---|---|---|---|---|---|"
    printf '%s\n' "${strace_rows[@]}"
}
