# shellcheck shell=bash
# The steps of a long run (./test.sh), sourced by it: each step's name, outcome and time, and at
# the end a summary that names every failed step and, under a test step, every failed test. A
# failed step never stops the later ones.
#
#   step [--after STEP] NAME COMMAND...
#       Runs COMMAND in a subshell under set -e, so a function chaining several commands stops
#       at the first that fails. With --after, NAME is skipped unless step STEP succeeded.
#   run_ctest DIR [CTEST OPTION]...
#       A step's command: ctest in the build folder DIR; the summary lists the tests that failed.
#   start [--after STEP] NAME COMMAND...
#       As step, but in the background, while later steps run: for work that needs the CPU
#       beside steps that mostly wait. Its output is kept and shown by await.
#   await NAME
#       Waits for the step that start began, shows its output and records its outcome.
#   note TEXT
#       Inside a step's command: a line the summary shows under the step.
#   summary
#       Prints the summary; returns 1 when a step failed or was skipped, else 0.

step_names=()
step_results=()
step_seconds=()
step_details=()
steps_started=$SECONDS
steps_work=$(mktemp -d)
STEP_NOTES=$steps_work/notes
trap 'rm -rf "$steps_work"' EXIT
declare -A background_pids=() background_started=()

note() {
    printf '%s\n' "$*" >>"$STEP_NOTES"
}

step_result() { # NAME: the result of that step, empty when it did not run
    local i
    for i in "${!step_names[@]}"; do
        if [ "${step_names[i]}" = "$1" ]; then
            echo "${step_results[i]}"
            return
        fi
    done
}

# The prerequisite named by --after, when it did not succeed: says so and returns 0.
unmet() { # NAME AFTER
    [ -n "$2" ] && [ "$(step_result "$2")" != OK ] || return 1
    echo "=== $1: skipped, as $2 did not succeed ==="
    note "(skipped: $2 did not succeed)"
}

step() {
    local after=""
    if [ "$1" = --after ]; then
        after=$2
        shift 2
    fi
    local name=$1
    shift
    local result started=$SECONDS
    : >"$STEP_NOTES"
    if unmet "$name" "$after"; then
        result=SKIPPED
    else
        echo "=== $name ==="
        # Not under || or if: there bash would ignore set -e inside the subshell.
        local errexit=$-
        set +e
        (
            set -e
            "$@"
        )
        local code=$?
        [[ $errexit != *e* ]] || set -e
        result=OK
        if ((code)); then
            result=FAILED
            [ -s "$STEP_NOTES" ] || note "(exit status $code)"
        fi
    fi
    record_step "$name" "$result" $((SECONDS - started)) "$STEP_NOTES"
}

record_step() { # NAME RESULT SECONDS NOTES-FILE
    step_names+=("$1")
    step_results+=("$2")
    step_seconds+=("$3")
    step_details+=("$(cat "$4" 2>/dev/null)")
}

start() {
    local after=""
    if [ "$1" = --after ]; then
        after=$2
        shift 2
    fi
    local name=$1
    shift
    local key=${name//[^A-Za-z0-9]/_}
    : >"$steps_work/$key.notes"
    if STEP_NOTES=$steps_work/$key.notes unmet "$name" "$after"; then
        background_pids[$name]=""
        background_started[$name]=$SECONDS
        return
    fi
    echo "=== $name: started in the background ==="
    (
        set -e
        STEP_NOTES=$steps_work/$key.notes
        "$@"
    ) >"$steps_work/$key.log" 2>&1 &
    background_pids[$name]=$!
    background_started[$name]=$SECONDS
}

await() {
    local name=$1
    local key=${name//[^A-Za-z0-9]/_}
    local pid=${background_pids[$name]} result=SKIPPED code=0
    if [ -n "$pid" ]; then
        wait "$pid" || code=$?
        echo "=== $name (ran in the background) ==="
        cat "$steps_work/$key.log"
        result=OK
        if ((code)); then
            result=FAILED
            [ -s "$steps_work/$key.notes" ] || echo "(exit status $code)" >"$steps_work/$key.notes"
        fi
    fi
    record_step "$name" "$result" $((SECONDS - background_started[$name])) "$steps_work/$key.notes"
}

run_ctest() {
    local dir=$1
    shift
    local failed=$dir/Testing/Temporary/LastTestsFailed.log
    # ctest leaves the list of an earlier run in place when every test passes.
    rm -f "$failed"
    local code=0
    (cd "$dir" && ctest "$@") || code=$?
    if [ -f "$failed" ]; then
        local line
        while IFS= read -r line; do
            note "failed test: ${line#*:}"
        done <"$failed"
    fi
    return $code
}

minutes() { # SECONDS as m:ss
    printf '%d:%02d' $(($1 / 60)) $(($1 % 60))
}

summary() {
    local i line failed=()
    echo
    echo "=== Summary ==="
    for i in "${!step_names[@]}"; do
        printf '%-8s %6s  %s\n' "${step_results[i]}" "$(minutes "${step_seconds[i]}")" \
            "${step_names[i]}"
        if [ "${step_results[i]}" != OK ]; then
            failed+=("${step_names[i]}")
            while IFS= read -r line; do
                [ -z "$line" ] || echo "                 $line"
            done <<<"${step_details[i]}"
        fi
    done
    local total
    total=$(minutes $((SECONDS - steps_started)))
    if ((${#failed[@]})); then
        local list
        list=$(printf ', %s' "${failed[@]}")
        echo "${#failed[@]} of ${#step_names[@]} steps did not succeed (${list#, }); total time $total"
        return 1
    fi
    echo "All ${#step_names[@]} steps succeeded; total time $total"
}
