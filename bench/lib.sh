# shellcheck shell=bash
# Shared part of the benchmarks that drive the real programs: a private session bus, drive-sims
# on pseudo-terminals steered through their control lines, one link server that every client of
# a run shares, tesmark-cli runs and the summary of a column of measurements.
# Sourced by a benchmark script after it has set root (the source tree); BUILD_DIR selects the
# build, default build/. The script then calls bench_begin with its arguments.

build="${BUILD_DIR:-$root/build}"
bin="$build/bin"
rounds=3

# bench_begin ARGS...: takes the option --rounds N (sets rounds), runs the script again on a
# session bus of its own (so no other link server can answer our clients), checks that the
# programs are built, and makes the run's temporary folder work with the server's folder app
# in it; both are removed at exit with every process the run started.
bench_begin() {
    local usage="usage: $0 [--rounds N]" program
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
    if [ -z "${TESMARK_BENCH_OWN_BUS:-}" ]; then
        TESMARK_BENCH_OWN_BUS=1 exec dbus-run-session -- "$root/bench/${0##*/}" --rounds "$rounds"
    fi
    for program in VortanLink tesmark-cli drive-sim; do
        [ -x "$bin/$program" ] || { echo "$0: $bin/$program not built" >&2; exit 1; }
    done
    work=$(mktemp -d)
    trap cleanup EXIT
    app="$work/app"
    mkdir "$app"
    export VORTANLINK_APP_FOLDER="$app"
    # tesmark-cli takes its comms defaults from the window's settings store: none of the user's.
    export XDG_CONFIG_HOME="$work/config"
}

service=com.vortan.VortanLink
declare -A sim_pid sim_in sim_out
server=""
work=""

cleanup() {
    local name
    for name in "${!sim_pid[@]}"; do
        kill "${sim_pid[$name]}" 2>/dev/null || true
    done
    [ -z "$server" ] || kill "$server" 2>/dev/null || true
    wait 2>/dev/null || true
    [ -z "$work" ] || rm -rf "$work"
}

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

# sim_memory NAME ADDRESS LENGTH: the drive's memory from ADDRESS on as lower-case hex without
# blanks (tr, as bash's own substitutions take minutes on strings of this size).
sim_memory() {
    local name=$1 address=$2 length=$3 chunk
    for (( ; length > 0; address += chunk, length -= chunk)); do
        chunk=$((length < 65536 ? length : 65536))
        sim_command "$name" "mem $address $chunk"
    done | sed 's/^MEM //' | tr -d ' \n' | tr 'A-F' 'a-f'
}

# line_seconds NAME: LINESEC of the stats line, the line time of every byte so far.
line_seconds() {
    local stats
    stats=$(sim_command "$1" stats)
    [[ $stats =~ LINESEC\ ([0-9.]+) ]] || fail "drive-sim $1: stats: $stats"
    printf '%s' "${BASH_REMATCH[1]}"
}

bus_owner() {
    dbus-send --session --print-reply=literal --dest=org.freedesktop.DBus / \
        org.freedesktop.DBus.GetNameOwner "string:$service" 2>/dev/null | tr -d ' '
}

# Run a client on the drives' address 1; on failure show what it printed and stop the
# benchmark.
client() {
    local log=$1
    shift
    "$bin/tesmark-cli" --address 1 "$@" >"$log" 2>&1 || {
        echo "tesmark-cli $* failed (exit $?):" >&2
        grep -v '^[0-9]*%$' "$log" >&2
        return 1
    }
}

# server_start: the one link server every client of this run shares; sets server (its pid)
# and owner (its bus name). Its name's arrival is read from a bus monitor subscribed before
# the start.
server_start() {
    local line monitor_pid monitor_fd owner_pid
    coproc monitor {
        exec dbus-monitor --session "type='signal',sender='org.freedesktop.DBus',member='NameOwnerChanged',arg0='$service'"
    }
    monitor_pid=$monitor_PID
    monitor_fd=${monitor[0]}
    while read -r -t 30 -u "$monitor_fd" line; do
        [[ $line == *member=NameLost* ]] && break # the monitor is in place
    done
    # It would end once no link has been left for a while, as between two cases.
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
}

check_one_server() {
    [ "$(bus_owner)" = "$owner" ] || fail "$service changed owner: \"$(bus_owner)\", was $owner; server: $(kill -0 "$server" 2>&1 && echo running); $(cat "$work/server.err")"
}

# run_line: where the run runs, for the head of its output.
run_line() {
    echo "link server $owner (pid $server); $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg)"
}

# alternate ROUND A B: runs the cases A and B (functions taking the round), A first in odd
# rounds and B first in even ones, so whatever favours the first case of a round falls on both
# alike.
alternate() {
    if (($1 % 2)); then
        "$2" "$1"
        "$3" "$1"
    else
        "$3" "$1"
        "$2" "$1"
    fi
}

# "median | min–max" of the values given.
summary() {
    printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 }
        END { m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
              printf "%.3f | %.3f–%.3f", m, v[1], v[NR] }'
}
