#!/bin/bash
# SPDX-License-Identifier: MIT
# Kill sweep: each run is killed with SIGKILL at each of its system calls in
# turn, every occurrence of every kind, from the exec to the exit. strace
# stops envel on entry to that call, so the call itself never happens.
# Afterwards the article must be as the editor left it or the whole rebuilt
# article; the working files a killed run leaves are private and are not
# looked at. pgp's shell dies with envel: when the sweep is done, no process
# of its runs may be left. Then one more ending: SIGKILL while pgp waits on
# a child of its own, after which pgp may take no other step.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
require_envel

run_case() {
    local root=$1 name=$2 call=$3 when=$4
    local scenario=$root/scenario/$name case_dir=$root/case/$name-$call-$when status=0
    local -a args
    prepare_case "$case_dir" "$scenario"
    mapfile -t args < <(envel_args "$root" "$case_dir" "$scenario")
    # The braces keep bash's own note of the killed job out of the output.
    {
        PATH=$root/bin:$PATH TMPDIR=$case_dir/tmp strace -qq -o /dev/null -e trace="$call" \
            -e inject="$call:signal=SIGKILL:when=$when" "${args[@]}" > "$case_dir/out" 2>&1
    } 2> /dev/null || status=$?
    local why
    if [ "$status" -eq 137 ]; then
        why=$(verdict kill "$status" "$case_dir" "$scenario")
    else
        # A run that ends by itself made fewer calls of this kind than the
        # counted one: how often envel polls pgp's FIFOs, and retries the
        # open of pgp's input until pgp's shell has opened it, depends on
        # timing. It must then be a whole run, with status 0.
        why=$(verdict strict "$status" "$case_dir" "$scenario")
        [ -n "$why" ] || [ "$status" -eq 0 ] || why="not killed: status $status"
    fi
    report_case "$name $call#$when" "$why" "$case_dir"
}

if [ "${1:-}" = --case ]; then
    shift
    run_case "$@"
    exit 0
fi
if [ "${1:-}" = --waiter ]; then
    why=$(waiter_case "$2" pgp KILL)
    report_case "ending: SIGKILL while pgp waits" "$why" "$2/case/waiter-pgp-KILL"
    exit 0
fi

make_root kill-sweep
make_stand_ins "$root"
make_scenarios "$root"
make_waiter "$root/bin-waiter"
# Every process that the runs start holds it, so that any left is found.
export ENVEL_SWEEP_MARK=$root

cases=$root/cases
: > "$cases"
for name in $(scenario_names); do
    trace_clean_run "$name" "a kill"
    stoppable_moments "$name" | sed "s|^|$root |" >> "$cases"
    echo "kill sweep: $name run makes $(grep -c " $name " "$cases") calls, each one a kill" >&2
done

{
    xargs -P "$(workers)" -L 1 "$0" --case < "$cases"
    "$0" --waiter "$root"
    # Not for the look itself, which would find its own commands.
    export -n ENVEL_SWEEP_MARK
    left=$(processes_left "ENVEL_SWEEP_MARK=$root")
    [ -z "$left" ] && echo "PASS no process left" || echo "FAIL processes of the runs left: $left"
} > "$root/results" || :
summarize "kill sweep" "$root/results" "$(($(wc -l < "$cases") + 2))"
