#!/bin/bash
# SPDX-License-Identifier: MIT
# Full disk for real: each run under a file-size limit (RLIMIT_FSIZE, the
# limit of `ulimit -f`, set to the byte with prlimit) with SIGXFSZ ignored, so
# that a write past the limit fails with EFBIG as on a full disk. The limits
# go from 0 to past the size of the article and of the rebuilt one in steps, and include each size that
# envel writes and the bytes either side. The editor lifts the limit for
# itself; pgp stays under it, as it would on a full disk.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
require_envel

run_case() {
    local root=$1 name=$2 limit=$3
    local scenario=$root/scenario/$name case_dir=$root/case/$name-$limit status=0
    local -a args
    prepare_case "$case_dir" "$scenario"
    mapfile -t args < <(envel_args "$root" "$case_dir" "$scenario")
    trap '' XFSZ
    PATH=$root/bin:$PATH TMPDIR=$case_dir/tmp prlimit --fsize="$limit:unlimited" \
        "${args[@]}" > "$case_dir/out" 2>&1 || status=$?
    local why
    why=$(verdict strict "$status" "$case_dir" "$scenario")
    report_case "$name limit=$limit status=$status" "$why" "$case_dir"
}

if [ "${1:-}" = --case ]; then
    shift
    run_case "$@"
    exit 0
fi

make_root full-disk
make_stand_ins "$root"
make_scenarios "$root"

cases=$root/cases
for name in $(scenario_names); do
    s=$root/scenario/$name
    size=$(stat -c %s "$s/written" "$s/expected" | sort -n | tail -n 1)
    {
        step=$((size / 60 + 1))
        for ((limit = 0; limit <= size + step; limit += step)); do echo "$limit"; done
        for file in written expected plaintext; do
            [ -e "$s/$file" ] || continue
            n=$(stat -c %s "$s/$file")
            echo $((n - 1)) "$n" $((n + 1))
        done | tr ' ' '\n'
        # The header alone, as the split writes it.
        n=$(sed '/^$/q' "$s/written" | wc -c)
        echo $((n - 1)) "$n" $((n + 1)) | tr ' ' '\n'
    } | awk '$1 >= 0' | sort -nu | sed "s|^|$root $name |"
done > "$cases"

xargs -P "$(workers)" -L 1 "$0" --case < "$cases" > "$root/results" || :
echo "full disk: $(grep -c 'status=0' "$root/results" || :) runs under a limit ended well," \
    "$(grep -c '^PASS.*status=[1-9]' "$root/results" || :) failed cleanly" >&2
summarize "full disk" "$root/results" "$(wc -l < "$cases")"
