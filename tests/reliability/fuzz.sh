#!/bin/bash
# SPDX-License-Identifier: MIT
# Fuzzing: the libFuzzer target fuzz/envel_fuzz (FUZZER) for FUZZ_SECONDS
# seconds, from the committed seed corpus. New inputs go to FUZZ_CORPUS when
# it is set (so that a long run can go on where the last one stopped), else
# to a directory that is removed at the end; an input that breaks a property
# is kept in FUZZ_ARTIFACTS (default: the current directory) and named.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
seeds=$(cd "$here/../../fuzz/corpus" && pwd)
[ -n "${FUZZER:-}" ] && [ -x "$FUZZER" ] || { echo "FUZZER must name the fuzz target" >&2; exit 2; }
seconds=${FUZZ_SECONDS:-30}
artifacts=$(realpath "${FUZZ_ARTIFACTS:-.}")
mkdir -p "$artifacts"

scratch=$(mktemp -d "${TMPDIR:-/tmp}/envel-fuzzing.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
corpus=${FUZZ_CORPUS:-$scratch/corpus}
mkdir -p "$corpus"

status=0
TMPDIR=$scratch "$FUZZER" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$artifacts/envel-fuzz-" "$corpus" "$seeds" > "$scratch/log" 2>&1 || status=$?
runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$scratch/log" | tail -n 1)
if [ "$status" -eq 0 ] && [ -n "$runs" ]; then
    echo "fuzzing: $runs cases, $runs passed, 0 failed"
else
    grep -E 'property broken|ERROR|SUMMARY|Test unit written' "$scratch/log" >&2 || tail -n 30 "$scratch/log" >&2
    runs=${runs:-0}
    echo "fuzzing: $((runs + 1)) cases, $runs passed, 1 failed"
    exit 1
fi
