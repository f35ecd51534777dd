#!/bin/bash
# SPDX-License-Identifier: MIT
# Signal sweep: like the kill sweep, each run gets a signal at each of its
# system calls in turn, every occurrence of every kind, once for each signal
# that ends a process by default and can be caught; strace sends it as envel
# enters the call. These signals can be caught, so the promise is stronger
# than for SIGKILL: the article is as the editor left it or the whole rebuilt
# article, nothing is left in TMPDIR nor beside the article, and the run ends
# by that signal (or with status 0, when it came as the process was already
# leaving, or SIGINT and SIGQUIT came while the editor or pgp ran, whose
# keys they are).
#
# Then the endings that the system itself brings about, each with the same
# promise: SIGPIPE when the reader of envel's error stream has gone before
# its last report, SIGXFSZ under a file-size limit, and, under a limit of
# the address space, a line too long to hold, which ends the stage it is
# read in with "envel: out of memory" and that stage's status. And each
# signal caught at any moment while pgp, or the editor, waits on a child of
# its own: neither may take another step, and no process of the run is left.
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

# The ending cases' own articles: a long line of the header, and a long
# line that may be the directive not yet found, each longer than the address
# space that their run gets.
memory_limit=$((48 << 20))
make_ending_scenarios() {
    local root=$1 long=$((64 << 20)) s
    s=$root/scenario/long-header
    mkdir -p "$s"
    { printf 'Subject: x\nTo: '; head -c "$long" /dev/zero | tr '\0' a; printf '\n\n[sign]\ntext\n'; } > "$s/written"
    s=$root/scenario/long-directive
    mkdir -p "$s"
    { printf 'To: alice@example.org\n\n[sign]\n[encrypt]'; head -c "$long" /dev/zero | tr '\0' a; printf '\n'; } > "$s/written"
    # Neither run may rebuild its article: the verdict's rebuilt one is the
    # article as it was.
    cp "$root/scenario/long-header/written" "$root/scenario/long-header/expected"
    cp "$root/scenario/long-directive/written" "$root/scenario/long-directive/expected"
    # A pgp that ends the reader of envel's error stream and then fails, so
    # that envel's report of the failure meets a pipe without a reader.
    mkdir -p "$root/bin-pipe"
    cat > "$root/bin-pipe/pgp" <<'SH'
#!/bin/sh
kill -KILL "$STDERR_READER"
# The reader's descriptors are closed once /proc lists none of them.
while [ -n "$(ls "/proc/$STDERR_READER/fd" 2> /dev/null)" ]; do :; done
exit 1
SH
    chmod +x "$root/bin-pipe/pgp"
}

# ending_case ROOT KIND SCENARIO STATUS: one run that the system ends, and
# the status it must end with.
ending_case() {
    local root=$1 kind=$2 name=$3 expected=$4
    local scenario=$root/scenario/$name case_dir=$root/case/ending-$kind-$name status=0
    local -a args
    prepare_case "$case_dir" "$scenario"
    mapfile -t args < <(envel_args "$root" "$case_dir" "$scenario")
    # The shell's word on a process that a signal ended is no news here.
    {
        case $kind in
        pipe)
            mkfifo "$case_dir/stderr"
            (exec cat "$case_dir/stderr" > "$case_dir/out") &
            STDERR_READER=$! PATH=$root/bin-pipe:$root/bin:$PATH TMPDIR=$case_dir/tmp \
                env --default-signal=PIPE "${args[@]}" 2> "$case_dir/stderr" || status=$?
            wait
            rm "$case_dir/stderr"
            ;;
        file-size)
            PATH=$root/bin:$PATH TMPDIR=$case_dir/tmp env --default-signal=XFSZ \
                prlimit --fsize=100000:unlimited "${args[@]}" > "$case_dir/out" 2>&1 || status=$?
            ;;
        memory)
            PATH=$root/bin:$PATH TMPDIR=$case_dir/tmp prlimit --as="$memory_limit" \
                "${args[@]}" > "$case_dir/out" 2>&1 || status=$?
            ;;
        esac
    } 2> /dev/null
    local why
    why=$(verdict signal "$status" "$case_dir" "$scenario")
    if [ -z "$why" ] && [ "$status" -ne "$expected" ]; then
        why="status $status, not $expected"
    elif [ -z "$why" ] && [ "$kind" = memory ] && [ "$(tail -c 21 "$case_dir/out")" != "envel: out of memory" ]; then
        why="the run did not end with the report of its memory"
    fi
    report_case "ending: $kind $name" "$why" "$case_dir"
}

if [ "${1:-}" = --case ]; then
    shift
    run_case "$@"
    exit 0
fi
if [ "${1:-}" = --ending ]; then
    shift
    ending_case "$@"
    exit 0
fi
if [ "${1:-}" = --waiter ]; then
    why=$(waiter_case "$2" "$3" "$4")
    report_case "ending: SIG$4 while the $3 waits" "$why" "$2/case/waiter-$3-$4"
    exit 0
fi

make_root signal-sweep
make_stand_ins "$root"
make_scenarios "$root"

cases=$root/cases
: > "$cases"
signals="HUP INT QUIT TERM PIPE ALRM USR1 USR2 XCPU XFSZ VTALRM PROF IO PWR SYS"
for name in $(scenario_names); do
    trace_clean_run "$name" "a signal"
    for signal in $signals; do
        stoppable_moments "$name" "$signal" | sed "s|^|$root |" >> "$cases"
    done
    echo "signal sweep: $name run makes $(stoppable_moments "$name" | wc -l) calls, each one a" \
        "SIG${signals// /, SIG}" >&2
done

make_ending_scenarios "$root"
# kind | scenario | the status that ends it
endings=$root/endings
cat > "$endings" <<END
$root pipe signed $((128 + $(kill -l PIPE)))
$root file-size large $((128 + $(kill -l XFSZ)))
$root memory long-header 5
$root memory long-directive 5
END

make_waiter "$root/bin-waiter"
waiters=$root/waiters
for who in pgp editor; do
    for signal in ${signals/INT QUIT /}; do
        echo "$root $who $signal"
    done
done > "$waiters"

{
    xargs -P "$(workers)" -L 1 "$0" --case < "$cases"
    xargs -P "$(workers)" -L 1 "$0" --ending < "$endings"
    xargs -P "$(workers)" -L 1 "$0" --waiter < "$waiters"
} > "$root/results" || :
summarize "signal sweep" "$root/results" "$(($(wc -l < "$cases") + $(wc -l < "$endings") + $(wc -l < "$waiters")))"
