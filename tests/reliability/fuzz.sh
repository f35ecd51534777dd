#!/bin/bash
# SPDX-License-Identifier: MIT
# Fuzzing: the libFuzzer target fuzz/envel_fuzz (FUZZER), and beside it the
# in-memory target fuzz/envel_fuzz_memory (FUZZER_MEMORY) when it is set,
# for FUZZ_SECONDS seconds each, at the same time, from the committed seed
# corpus. FUZZ_WORKERS processes (default 1) share the work, half on each
# target; more than one runs libFuzzer's -fork mode. New inputs go to
# FUZZ_CORPUS when it is set (so that a long run can go on where the last
# one stopped), else to a directory that is removed at the end; an input
# that breaks a property is kept in FUZZ_ARTIFACTS (default: the current
# directory) and named. Prints the inputs run, in total and, on stderr, by
# target.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib.sh"
seeds=$(cd "$here/../../fuzz/corpus" && pwd)
[ -n "${FUZZER:-}" ] && [ -x "$FUZZER" ] || { echo "FUZZER must name the fuzz target" >&2; exit 2; }
[ -z "${FUZZER_MEMORY:-}" ] || [ -x "$FUZZER_MEMORY" ] || { echo "FUZZER_MEMORY is no fuzz target" >&2; exit 2; }
seconds=${FUZZ_SECONDS:-30}
workers=${FUZZ_WORKERS:-1}
artifacts=$(realpath "${FUZZ_ARTIFACTS:-.}")
mkdir -p "$artifacts"

scratch=$(mktemp -d "${TMPDIR:-/tmp}/envel-fuzzing.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
corpus=${FUZZ_CORPUS:-$scratch/corpus}
mkdir -p "$corpus"

targets=("$FUZZER")
[ -z "${FUZZER_MEMORY:-}" ] || targets+=("$FUZZER_MEMORY")
share=$(((workers + ${#targets[@]} - 1) / ${#targets[@]}))

# fuzz TARGET WORKERS: runs it into $scratch/NAME.log and its corpus.
fuzz() {
    local name
    name=$(basename "$1")
    local target_corpus=$corpus
    [ "$1" = "$FUZZER" ] || target_corpus=$corpus/$name
    mkdir -p "$target_corpus" "$scratch/$name.tmp"
    local parallel=()
    [ "$2" -le 1 ] || parallel=(-fork="$2" -ignore_crashes=0)
    TMPDIR=$scratch/$name.tmp "$1" "${parallel[@]}" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 \
        -print_final_stats=1 -artifact_prefix="$artifacts/$name-" "$target_corpus" "$seeds" \
        >"$scratch/$name.log" 2>&1
}

# The inputs that a target's log says it ran: its final statistics, or in
# -fork mode the last report of the jobs.
runs_of() {
    local runs
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$1" | tail -n 1)
    [ -n "$runs" ] || runs=$(sed -n 's/^#\([0-9]*\): cov:.*/\1/p' "$1" | tail -n 1)
    echo "${runs:-}"
}

pids=()
for target in "${targets[@]}"; do
    fuzz "$target" "$share" &
    pids+=($!)
done
total=0 failed=0
for i in "${!targets[@]}"; do
    status=0
    wait "${pids[$i]}" || status=$?
    name=$(basename "${targets[$i]}")
    runs=$(runs_of "$scratch/$name.log")
    if [ "$status" -eq 0 ] && [ -n "$runs" ]; then
        echo "  $name: $runs inputs on $share worker(s), none failed" >&2
    else
        grep -E 'property broken|ERROR|SUMMARY|Test unit written|artifact' "$scratch/$name.log" >&2 ||
            tail -n 30 "$scratch/$name.log" >&2
        echo "  $name: failed after ${runs:-0} inputs" >&2
        failed=$((failed + 1))
    fi
    total=$((total + ${runs:-0}))
done
# Every process of the fuzzing has the scratch directory as its TMPDIR; one
# still there counts as a failed case.
root=$scratch check_no_process_left || failed=$((failed + 1))
echo "fuzzing: $((total + failed)) cases, $total passed, $failed failed"
[ "$failed" -eq 0 ]
