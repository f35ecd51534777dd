#!/bin/bash
# SPDX-License-Identifier: MIT
# Runs the eight reliability experiments one after another and prints one
# summary line for each, "name: N cases, N passed, N failed"; ends non-zero
# when any experiment failed.
#   ENVEL       the plain build of envel (no sanitizers, for strace and valgrind)
#   ENVEL_ASAN  the build with AddressSanitizer and UndefinedBehaviorSanitizer
#   FUZZER      the libFuzzer target; FUZZ_SECONDS how long it runs (30)
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
summaries=$(mktemp "${TMPDIR:-/tmp}/envel-reliability.XXXXXX")
trap 'rm -f "$summaries"' EXIT
failed=0
for experiment in fault-sweep kill-sweep signal-sweep full-disk hostile fuzz concurrency sanitizers; do
    echo "--- $experiment" >&2
    start=$SECONDS
    "$here/$experiment.sh" | tee -a "$summaries" >&2 || failed=1
    echo "    ($((SECONDS - start)) s)" >&2
done
echo
echo "Reliability:"
cat "$summaries"
[ "$(wc -l < "$summaries")" -eq 8 ] || { echo "an experiment ended without its summary" >&2; failed=1; }
exit "$failed"
