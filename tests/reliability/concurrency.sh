#!/bin/bash
# SPDX-License-Identifier: MIT
# Concurrency: 64 runs at once on 64 articles in one directory, all with the
# same TMPDIR, half of them with directives, in several rounds. The editors
# wait at a gate until all 64 runs have started, so that the runs make their
# working files and rebuilt articles at the same moment. Each article must
# come out right, each run end with status 0, and nothing may be left.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
require_envel

runs=64
rounds=${CONCURRENCY_ROUNDS:-3}
make_root concurrency
make_stand_ins "$root"
pgp=$root/bin/pgp
cat > "$root/bin/gated-editor" <<SH
#!/bin/sh
while [ ! -e "$root/go" ]; do sleep 0.01; done
exec "$root/bin/editor" "\$@"
SH
chmod +x "$root/bin/gated-editor"

: > "$root/results"
for ((round = 1; round <= rounds; round++)); do
    rm -rf "$root/mail" "$root/tmp" "$root/articles" "$root/go"
    mkdir -p "$root/mail" "$root/tmp" "$root/articles"
    for ((i = 0; i < runs; i++)); do
        a=$root/articles/$i
        mkdir -p "$a"
        header="From: bob$i@example.org
To: alice$i@example.org
Subject: run $i of round $round

"
        text=$(body_text $((i + 1)))
        case $((i % 8)) in
        0) directives=$'[encrypt]\n[sign]\n' args=(-waft -e -s +clearsig=on "<alice$i@example.org>" -u "<bob$i@example.org>") ;;
        1) directives=$'[sign]\n' args=(-waft -s +clearsig=on -u "<bob$i@example.org>") ;;
        2) directives=$'[encrypt] carol'$i$'@example.org\n' args=(-waft -e "<carol$i@example.org>") ;;
        3) directives=$'[sign] dave'$i$'@example.org\n[encrypt]\n' args=(-waft -s +clearsig=on -e "<alice$i@example.org>" -u "<dave$i@example.org>") ;;
        *) directives= args=() ;;
        esac
        printf '%s%s%s\n' "$header" "$directives" "$text" > "$a/written"
        if [ ${#args[@]} -gt 0 ]; then
            { printf '%s' "$header"; printf '%s\n' "$text" | "$pgp" "${args[@]}"; } > "$a/expected"
        else
            cp "$a/written" "$a/expected"
        fi
    done
    for ((i = 0; i < runs; i++)); do
        (
            status=0
            PATH=$root/bin:$PATH TMPDIR=$root/tmp "$ENVEL" "$root/bin/gated-editor $root/articles/$i/written" \
                "$root/mail/article-$i" > "$root/articles/$i/out" 2>&1 || status=$?
            echo "$status" > "$root/articles/$i/status"
        ) &
    done
    touch "$root/go"
    wait
    for ((i = 0; i < runs; i++)); do
        a=$root/articles/$i status=$(cat "$a/status")
        if [ "$status" -ne 0 ]; then
            echo "FAIL round $round run $i: status $status: $(tail -c 200 "$a/out" | tr '\n' '|')"
        elif ! cmp -s "$root/mail/article-$i" "$a/expected"; then
            echo "FAIL round $round run $i: the article is wrong"
        else
            echo "PASS round $round run $i"
        fi
    done >> "$root/results"
    left=$(cd "$root" && find tmp mail -mindepth 1 ! -name 'article-*' -printf '%p ')
    [ -z "$left" ] || echo "FAIL round $round: left behind: $left" >> "$root/results"
done
summarize concurrency "$root/results" $((runs * rounds))
