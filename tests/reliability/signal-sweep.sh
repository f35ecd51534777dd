#!/bin/bash
# SPDX-License-Identifier: MIT
# Signal sweep: like the kill sweep, each run gets a signal at each of its
# system calls in turn, every occurrence of every kind, once SIGTERM and once
# SIGHUP; strace sends it as envel enters the call. These signals can be
# caught, so the promise is stronger than for SIGKILL: the article is as the
# editor left it or the whole rebuilt article, nothing is left in TMPDIR nor
# beside the article, and the run ends by that signal (or with status 0,
# when it came as the process was already leaving).
set -euo pipefail
source "$(dirname "$0")/lib.sh"
require_envel

run_case() {
    local root=$1 name=$2 signal=$3 call=$4 when=$5
    local scenario=$root/scenario/$name case_dir=$root/case/$name-$signal-$call-$when status=0
    local -a args
    prepare_case "$case_dir" "$scenario"
    mapfile -t args < <(envel_args "$root" "$case_dir" "$scenario")
    # A signal ignored by whoever started the sweep (nohup) would stay
    # ignored in envel; the sweep wants it caught.
    {
        PATH=$root/bin:$PATH TMPDIR=$case_dir/tmp env --default-signal="$signal" \
            strace -qq -o /dev/null -e trace="$call" \
            -e inject="$call:signal=SIG$signal:when=$when" "${args[@]}" > "$case_dir/out" 2>&1
    } 2> /dev/null || status=$?
    local why number
    number=$(kill -l "$signal")
    why=$(verdict signal "$status" "$case_dir" "$scenario")
    if [ -z "$why" ] && [ "$status" -ne $((128 + number)) ]; then
        if [ "$status" -ne 0 ]; then
            why="status $status, not ended by SIG$signal"
        elif ! cmp -s "$case_dir/mail/article" "$scenario/expected"; then
            why="status 0 but the article is not the rebuilt one"
        fi
    fi
    report_case "$name SIG$signal $call#$when" "$why" "$case_dir"
}

if [ "${1:-}" = --case ]; then
    shift
    run_case "$@"
    exit 0
fi

make_root signal-sweep
make_stand_ins "$root"
make_scenarios "$root"

cases=$root/cases
: > "$cases"
for name in $(scenario_names); do
    trace_clean_run "$name" "a signal"
    for signal in TERM HUP; do
        stoppable_moments "$name" "$signal" | sed "s|^|$root |" >> "$cases"
    done
    echo "signal sweep: $name run makes $(($(grep -c " $name " "$cases") / 2)) calls, each one a SIGTERM and a SIGHUP" >&2
done

xargs -P "$(workers)" -L 1 "$0" --case < "$cases" > "$root/results" || :
summarize "signal sweep" "$root/results" "$(wc -l < "$cases")"
