#!/bin/bash
# SPDX-License-Identifier: MIT
# Sanitizers: a table of black-box runs that takes every ending of a run
# (each status, with and without a header, directives, pgp failing, large and
# odd articles), each run once under valgrind --leak-check=full with the
# plain build (ENVEL) and once built with AddressSanitizer and
# UndefinedBehaviorSanitizer (ENVEL_ASAN, when given). A case passes with the
# status the table names and no report from either. The unit and command-line
# suites run with the sanitizer build in `make check` as well.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
require_envel
if [ -n "${ENVEL_ASAN:-}" ]; then
    ENVEL_ASAN=$(realpath "$ENVEL_ASAN")
fi

# name|status|editor|article|pgp; "-" leaves a field at its default: the
# stand-in editor writing the case's "written" file, the article
# mail/article, the stand-in pgp. A pgp that removes the article makes the
# rebuild fail.
cases_table() {
    cat << 'TABLE'
no-arguments|1|none|-|-
three-arguments|1|three|-|-
editor-fails|2|false|-|-
article-missing|5|true|-|-
article-is-a-directory|5|true|directory|-
plain|0|-|-|-
signed|0|-|-|-
large|0|-|-|-
bare|0|-|-|-
pgp-fails|2|-|-|failing
pgp-removes-article|4|-|-|remover
refused-recipient|2|-|-|-
odd-bytes|0|-|-|-
long-lines|0|-|-|-
long-body-line|3|-|-|-
empty|0|-|-|-
TABLE
}

write_articles() {
    local root=$1 c
    for name in signed plain large bare; do
        mkdir -p "$root/case/$name"
        cp "$root/scenario/$name/written" "$root/case/$name/written"
    done
    for c in pgp-fails pgp-removes-article editor-fails article-missing article-is-a-directory \
        no-arguments three-arguments; do
        mkdir -p "$root/case/$c"
        cp "$root/scenario/signed/written" "$root/case/$c/written"
    done
    mkdir -p "$root/case/refused-recipient" "$root/case/odd-bytes" "$root/case/long-lines" "$root/case/long-body-line" \
        "$root/case/empty"
    printf 'To: alice\nSubject: s\n\n[encrypt] -o/tmp/pwned\nText.\n' > "$root/case/refused-recipient/written"
    printf 'From: bob\0x\r\nTo: alice\r\nSubject: \0\n\n[sign] dave@example.org\0\n\0\r\n\377\376[encrypt]\n' > "$root/case/odd-bytes/written"
    # Body lines as long as pgp keeps; one longer is refused before pgp runs.
    { printf 'To: %0200000d\n\n[encrypt] %0100000d@example.org\n' 0 0; for _ in {1..15}; do printf '%019993d\n' 0; done; } \
        > "$root/case/long-lines/written"
    { printf 'To: %0200000d\n\n[encrypt] %0100000d@example.org\n' 0 0; printf '%0300000d' 0; } > "$root/case/long-body-line/written"
    : > "$root/case/empty/written"
}

# The lines of valgrind's warning about a system call it does not handle,
# for pidfd_open.
valgrind_without_pidfd='^--[0-9]+-- (WARNING: unhandled amd64-linux syscall: 434|You may be able to write your own handler\.|Read the file README_MISSING_SYSCALL_OR_IOCTL\.|Nevertheless we consider this a bug\.  Please report|it at http://valgrind\.org/support/bug_reports\.html\.)$'

run_case() {
    local root=$1 tool=$2 line=$3 name want editor article pgp
    IFS='|' read -r name want editor article pgp <<< "$line"
    local dir=$root/case/$name run=$root/run/$tool-$name status=0
    rm -rf "$run"
    mkdir -p "$run/tmp" "$run/mail" "$run/bin"
    case $pgp in
    failing) printf '#!/bin/sh\nexit 1\n' > "$run/bin/pgp" ;;
    remover) printf '#!/bin/sh\n"%s" "$@" && rm -f "%s"\n' "$root/bin/pgp" "$run/mail/article" > "$run/bin/pgp" ;;
    esac
    [ "$article" != directory ] || mkdir "$run/mail/article"
    chmod +x "$run/bin"/* 2> /dev/null || :
    local -a command
    case $tool in
    valgrind) command=(valgrind -q --leak-check=full --error-exitcode=1 --trace-children=no
        "--log-file=$run/report" "$ENVEL") ;;
    asan) command=(env "ASAN_OPTIONS=log_path=$run/report" "UBSAN_OPTIONS=log_path=$run/report:print_stacktrace=1" "$ENVEL_ASAN") ;;
    esac
    case $editor in
    none) ;;
    three) command+=(a b c) ;;
    -) command+=("$root/bin/editor $dir/written" "$run/mail/article") ;;
    *) command+=("$editor" "$run/mail/article") ;;
    esac
    PATH=$run/bin:$root/bin:$PATH TMPDIR=$run/tmp "${command[@]}" > "$run/out" 2>&1 || status=$?
    local why= report
    [ "$status" -eq "$want" ] || why="status $status, not $want"
    # valgrind does not know pidfd_open (syscall 434) and says so; envel then
    # waits for pgp without a pidfd, which is no fault of envel's.
    report=$(cat "$run/report"* 2> /dev/null | grep -v -E "$valgrind_without_pidfd" || :)
    if [ -n "$report" ]; then
        why="${why:+$why; }report: $(grep -m 3 -E 'ERROR|error|lost|==[0-9]+== [A-Z]' <<< "$report" | tr '\n' '|' || :)"
    fi
    report_case "$tool $name" "$why" "$run"
}

if [ "${1:-}" = --case ]; then
    shift
    run_case "$@"
    exit 0
fi

make_root sanitizers
make_stand_ins "$root"
make_scenarios "$root"
write_articles "$root"

tools=valgrind
[ -z "${ENVEL_ASAN:-}" ] || tools="$tools asan"
[ -n "${ENVEL_ASAN:-}" ] || echo "sanitizers: ENVEL_ASAN not given, valgrind only" >&2
for tool in $tools; do
    cases_table | while read -r line; do printf '%s\0%s\0%s\0' "$root" "$tool" "$line"; done
done | xargs -0 -n 3 -P "$(workers)" "$0" --case > "$root/results" || :
summarize sanitizers "$root/results" $(($(cases_table | wc -l) * $(wc -w <<< "$tools")))
