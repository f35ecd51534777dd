# SPDX-License-Identifier: MIT
# Shared by the reliability experiments: the stand-in editor and pgp, the
# articles of the runs, one case's run and its verdict.
#
# The experiments need ENVEL (the program under test) and leave everything
# they make in one directory under ${TMPDIR:-/tmp}, removed at their end
# unless KEEP is set.

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

require_envel() {
    [ -n "${ENVEL:-}" ] && [ -x "$ENVEL" ] || { echo "ENVEL must name the envel binary" >&2; exit 2; }
    ENVEL=$(realpath "$ENVEL")
    export ENVEL
}

workers() { nproc; }

# The experiment's directory, in root; removed at the end unless KEEP is set,
# so that a failed case's files can be looked at.
make_root() {
    root=$(mktemp -d "${TMPDIR:-/tmp}/envel-$1.XXXXXX")
    trap '[ -n "${KEEP:-}" ] || rm -rf "$root"' EXIT
}

# The editor writes its article with a rename from the directory above, so
# that a run which leaves an editor behind it (a failed wait) can never be
# caught with the article half written or a stray file beside it; it lifts a
# file-size limit, which is meant for envel alone.
# The stand-in pgp is deterministic: an armor-like text naming each argument,
# with its input in base64 (so that, like PGP's, its output is larger than its
# input) and a hash of it, so that any rebuilt article can be checked; with
# PGP_RECORD set it also keeps its arguments, each ended by a NUL byte.
make_stand_ins() {
    local bin=$1/bin
    mkdir -p "$bin"
    cat > "$bin/editor" <<'SH'
#!/bin/sh
ulimit -f unlimited 2>/dev/null
cp "$1" "${2%/*}/../.editing.$$" && mv -f "${2%/*}/../.editing.$$" "$2"
SH
    cat > "$bin/pgp" <<'SH'
#!/bin/sh
if [ -n "${PGP_RECORD:-}" ]; then
    printf '%s\0' "$@" > "$PGP_RECORD" || exit 1
fi
armor=$(base64 -w 64) || exit 1
hash=$(printf '%s' "$armor" | sha256sum) || exit 1
{
    printf -- '-----BEGIN PGP MESSAGE-----\n'
    for arg in "$@"; do printf '[%s]' "$arg"; done
    printf '\n\n%s\n=%s\n-----END PGP MESSAGE-----\n' "$armor" "${hash%% *}"
} || exit 1
SH
    chmod +x "$bin/editor" "$bin/pgp"
}

# Fills a file with COUNT lines of ordinary text, enough to take several
# buffers of every reader and writer on the way.
body_text() {
    local count=$1 i
    for ((i = 1; i <= count; i++)); do
        printf 'Line %04d of the message, with some words to fill it out a little.\n' "$i"
    done
}

# Four articles, each in a directory of its own: "written" is what the
# editor writes, "expected" the article after a good run.
#   signed:  header, "[encrypt]" and "[sign]" in the body
#   plain:   header, no directive
#   large:   header, "[sign]", a body of 150 kB
#   bare:    no header, an "[encrypt] alice@example.org" line
make_scenarios() {
    local root=$1 pgp=$1/bin/pgp s
    local header='From: bob@example.org
To: alice@example.org
Subject: reliability

'
    s=$root/scenario/signed
    mkdir -p "$s"
    { printf '%s' "$header"; printf 'Alice,\n[encrypt]\n\n[sign]\n'; body_text 140; } > "$s/written"
    { printf 'Alice,\n\n'; body_text 140; } > "$s/plaintext"
    { printf '%s' "$header"; "$pgp" -waft -e -s +clearsig=on '<alice@example.org>' -u '<bob@example.org>' < "$s/plaintext"; } > "$s/expected"

    s=$root/scenario/plain
    mkdir -p "$s"
    { printf '%s' "$header"; printf 'Alice,\n\n[encrypt is not a directive\n'; body_text 140; } > "$s/written"
    cp "$s/written" "$s/expected"

    # Large enough that the split and the copies take many blocks.
    s=$root/scenario/large
    mkdir -p "$s"
    { printf '%s' "$header"; printf '[sign]\n'; body_text 2200; } > "$s/written"
    body_text 2200 > "$s/plaintext"
    { printf '%s' "$header"; "$pgp" -waft -s +clearsig=on -u '<bob@example.org>' < "$s/plaintext"; } > "$s/expected"

    s=$root/scenario/bare
    mkdir -p "$s"
    { printf 'A note without a header\n[encrypt] alice@example.org\n'; body_text 60; } > "$s/written"
    { printf 'A note without a header\n'; body_text 60; } > "$s/plaintext"
    "$pgp" -waft -e '<alice@example.org>' < "$s/plaintext" > "$s/expected"
}

# SWEEP_SCENARIOS names fewer of them, for a shorter sweep.
scenario_names() { echo "${SWEEP_SCENARIOS:-signed plain large bare}"; }

# A fresh place for one case: its own TMPDIR and article directory, with the
# article already there as the editor will write it, so that a run which
# fails before the editor ends finds it as the editor would leave it.
prepare_case() {
    local case_dir=$1 scenario=$2
    rm -rf "$case_dir"
    mkdir -p "$case_dir/tmp" "$case_dir/mail"
    cp "$scenario/written" "$case_dir/mail/article"
}

# The command line of a case's run; the caller puts its own wrapper first.
envel_args() {
    local root=$1 case_dir=$2 scenario=$3
    printf '%s\n' "$ENVEL" "$root/bin/editor $scenario/written" "$case_dir/mail/article"
}

# Runs scenario NAME once under strace with no fault, leaving the calls it
# makes in $root/trace-NAME; stops the experiment when that run is not clean.
trace_clean_run() {
    local name=$1 experiment=$2
    local scenario=$root/scenario/$name case_dir=$root/case/$name-count
    prepare_case "$case_dir" "$scenario"
    mapfile -t args < <(envel_args "$root" "$case_dir" "$scenario")
    local status=0 why
    PATH=$root/bin:$PATH TMPDIR=$case_dir/tmp strace -qq -o "$root/trace-$name" "${args[@]}" 2> /dev/null || status=$?
    why=$(verdict strict "$status" "$case_dir" "$scenario")
    if [ -n "$why" ] || [ "$status" -ne 0 ]; then
        echo "the $name run fails without $experiment: status $status $why" >&2
        exit 1
    fi
}

# stoppable_moments NAME [WORD...]: one line "NAME WORD... CALL N" for each
# occurrence N of each system call CALL in the clean run of scenario NAME,
# for the sweeps that stop envel there. The exec that starts envel is
# strace's own and cannot be stopped; how often getrandom runs depends on the
# random names it makes, so its count would not name the same moment twice.
stoppable_moments() {
    local name=$1 words="${*:2}"
    sed -n 's/^\([a-z0-9_]*\)(.*/\1/p' "$root/trace-$name" | grep -vx -e execve -e getrandom | sort | uniq -c |
        while read -r count call; do
            for ((when = 1; when <= count; when++)); do
                echo "$name${words:+ $words} $call $when"
            done
        done
}

# case_leftovers CASE_DIR [WHERE...]: what the case left in its TMPDIR
# ("tmp") and beside its article ("mail"), both unless named, as
# "tmp: ... mail: ..."; nothing when it left nothing there.
case_leftovers() {
    local case_dir=$1 where=" ${*:2} " left
    [ "$where" != "  " ] || where=" tmp mail "
    if [[ $where == *" tmp "* ]]; then
        left=$(cd "$case_dir/tmp" && find . -mindepth 1 | tr '\n' ' ')
        [ -z "$left" ] || printf 'tmp: %s' "$left"
    fi
    if [[ $where == *" mail "* ]]; then
        left=$(ls -A "$case_dir/mail" | grep -vx article | tr '\n' ' ')
        [ -z "$left" ] || printf ' mail: %s' "$left"
    fi
}

# Prints why a case failed, or nothing when it passed.
#   strict: status 0 needs the correct article and nothing left behind;
#           another status needs the article as the editor left it and
#           nothing in TMPDIR nor beside it, except what a fifth argument
#           excuses: "tmp", "mail" or both.
#   kill:   the article is as the editor left it or the whole correct one.
#   signal: as kill, and nothing left in TMPDIR nor beside the article.
verdict() {
    local mode=$1 status=$2 case_dir=$3 scenario=$4 excused=${5:-}
    local article=$case_dir/mail/article
    if [ ! -e "$article" ]; then
        echo "article missing (status $status)"
        return
    fi
    case $mode in
    kill | signal)
        if ! cmp -s "$article" "$scenario/written" && ! cmp -s "$article" "$scenario/expected"; then
            echo "article is neither the original nor the rebuilt one ($(stat -c %s "$article") bytes)"
        elif [ "$mode" = signal ] && [ -n "$(case_leftovers "$case_dir")" ]; then
            echo "status $status and left behind: $(case_leftovers "$case_dir")"
        fi
        ;;
    strict)
        if [ "$status" -eq 0 ]; then
            if ! cmp -s "$article" "$scenario/expected"; then
                echo "status 0 but the article is wrong ($(stat -c %s "$article") bytes)"
            elif [ -n "$(case_leftovers "$case_dir")" ]; then
                echo "status 0 but left behind: $(case_leftovers "$case_dir")"
            fi
        elif ! cmp -s "$article" "$scenario/written"; then
            echo "status $status and the article changed ($(stat -c %s "$article") bytes)"
        else
            local where=() left
            [[ " $excused " == *" tmp "* ]] || where+=(tmp)
            [[ " $excused " == *" mail "* ]] || where+=(mail)
            [ ${#where[@]} -eq 0 ] || left=$(case_leftovers "$case_dir" "${where[@]}")
            [ -z "${left:-}" ] || echo "status $status and left behind: $left"
        fi
        ;;
    esac
}

# The verdict line of one case: PASS, and its directory removed, when why is
# empty; else FAIL with why and the end of what envel wrote to DIR/out, the
# directory kept for a look.
report_case() {
    local label=$1 why=$2 dir=$3
    if [ -z "$why" ]; then
        echo "PASS $label"
        rm -rf "$dir"
    else
        echo "FAIL $label: $why; envel said: $(tail -c 300 "$dir/out" | tr '\n' '|')"
    fi
}

# processes_of DIR: the processes, but this shell, whose command line,
# working directory or readable environment (TMPDIR) names DIR, one
# "PID COMMAND LINE" a line; zombies, which hold nothing, are not named.
processes_of() {
    local dir=$1 entry pid state
    for entry in /proc/[0-9]*; do
        pid=${entry#/proc/}
        [ "$pid" != "$$" ] && [ "$pid" != "$BASHPID" ] || continue
        state=$(sed -n 's/^State:[[:space:]]*\([A-Z]\).*/\1/p' "$entry/status" 2>/dev/null) || continue
        [ -n "$state" ] && [ "$state" != Z ] || continue
        if tr '\0' '\n' 2>/dev/null < "$entry/cmdline" | grep -qF "$dir" ||
            [[ $(readlink "$entry/cwd" 2>/dev/null) == "$dir"* ]] ||
            tr '\0' '\n' 2>/dev/null < "$entry/environ" | grep -qF "$dir"; then
            echo "$pid $(tr '\0' ' ' 2>/dev/null < "$entry/cmdline")"
        fi
    done
}

# The processes of the experiment's runs still there at its end, when every
# run has ended: named on stderr and then killed, so that none outlives the
# experiment; 1 when there were any. A process of a killed run that is
# already on its way out gets a moment to go.
check_no_process_left() {
    local left tries=0
    while left=$(processes_of "$root") && [ -n "$left" ] && [ "$tries" -lt 20 ]; do
        sleep 0.1
        tries=$((tries + 1))
    done
    [ -n "$left" ] || return 0
    echo "FAIL $(wc -l <<< "$left") processes of the runs left:" >&2
    head -n 20 <<< "$left" | sed 's/^/  /' >&2
    cut -d ' ' -f 1 <<< "$left" | xargs -r kill -KILL 2>/dev/null
    return 1
}

# Counts the PASS and FAIL lines of the cases, shows the failures, prints the
# experiment's summary line; fails when a case failed or none ran. Given the
# number of cases, a case that broke off without its verdict counts as
# failed; processes of the runs left at the end count as one failed case
# more.
summarize() {
    local name=$1 results=$2 expected=${3:-0} total passed failed
    passed=$(grep -c '^PASS' "$results" || :)
    failed=$(grep -c '^FAIL' "$results" || :)
    total=$((passed + failed))
    if [ "$total" -lt "$expected" ]; then
        echo "FAIL $((expected - total)) cases of $name ended without a verdict" >&2
        failed=$((failed + expected - total))
        total=$expected
    fi
    if ! check_no_process_left; then
        failed=$((failed + 1))
        total=$((total + 1))
    fi
    grep '^FAIL' "$results" | head -n 40 >&2 || :
    echo "$name: $total cases, $passed passed, $failed failed"
    [ "$failed" -eq 0 ] && [ "$total" -gt 0 ]
}

# The processes whose environment holds MARK=VALUE, one pid a line: every
# process that a run given that mark started, and the ones those started.
marked_processes() {
    grep -lsaF "$1" /proc/[0-9]*/environ | cut -d/ -f3 || :
}

# processes_left MARK [PID]: waits until no process holds MARK=VALUE any
# more (or PID is not among them), for at most a few seconds, which only
# keep one that never ends from stopping the experiment; prints nothing
# then, else the processes left, which it kills.
processes_left() {
    local mark=$1 only=${2:-} tries left
    for ((tries = 0; tries < 500; tries++)); do
        left=$(marked_processes "$mark")
        [ -z "$only" ] || left=$(grep -x -- "$only" <<< "$left" || :)
        [ -n "$left" ] || return 0
        sleep 0.01
    done
    [ -n "$left" ] || return 0
    ps -o pid=,args= -p "$(echo $left | tr ' ' ,)" | tr '\n' ';' || :
    kill -KILL $left 2> /dev/null || :
}

# A stand-in in DIR/waiter, for pgp and the editor alike: it says that it
# started on the FIFO $CASE_DIR/started, waits on a child of its own and
# then writes $CASE_DIR/went-on, a step that must never come when the run
# ends it. DIR/pgp is the same.
make_waiter() {
    local bin=$1
    mkdir -p "$bin"
    cat > "$bin/waiter" <<'SH'
#!/bin/sh
echo $$ > "$CASE_DIR/waiter.pid"
( echo started > "$CASE_DIR/started"; exec sleep 600 )
echo went on >> "$CASE_DIR/went-on"
SH
    chmod +x "$bin/waiter"
    ln -sf waiter "$bin/pgp"
}

# waiter_case ROOT WHO SIGNAL: a run whose pgp (WHO pgp) or editor (WHO
# editor) is the waiter, sent SIGNAL once the waiter has started. Prints
# why it failed, or nothing: the waiter must never go on, no process of the
# run may be left, and the run ends by the signal; a caught one leaves
# nothing in TMPDIR nor beside the article either. After a SIGKILL, which
# ends pgp by its death signal, the child that pgp started is pgp's own to
# end: it is only killed here.
waiter_case() {
    local root=$1 who=$2 signal=$3
    local scenario=$root/scenario/signed case_dir=$root/case/waiter-$who-$signal status=0 editor pid started
    prepare_case "$case_dir" "$scenario"
    mkfifo "$case_dir/started"
    editor="$root/bin/editor $scenario/written"
    [ "$who" = pgp ] || editor=$root/bin-waiter/waiter
    # A signal ignored by whoever started the experiment would stay ignored
    # in envel; SIGKILL cannot be.
    local -a caught=(--default-signal="$signal")
    [ "$signal" != KILL ] || caught=()
    exec {started}<> "$case_dir/started"
    CASE_DIR=$case_dir ENVEL_RUN_MARK=$case_dir PATH=$root/bin-waiter:$root/bin:$PATH TMPDIR=$case_dir/tmp \
        env "${caught[@]}" "$ENVEL" "$editor" "$case_dir/mail/article" > "$case_dir/out" 2>&1 &
    pid=$!
    # Only a guard against a run that never gets there.
    if ! read -r -t 60 -u "$started" _; then
        exec {started}<&-
        kill -KILL "$pid" 2> /dev/null || :
        echo "the waiter did not start"
        return
    fi
    exec {started}<&-
    kill -s "$signal" "$pid"
    wait "$pid" || status=$?
    local left why=
    if [ "$signal" = KILL ]; then
        left=$(processes_left "ENVEL_RUN_MARK=$case_dir" "$(cat "$case_dir/waiter.pid")")
        kill -KILL $(marked_processes "ENVEL_RUN_MARK=$case_dir") 2> /dev/null || :
    else
        left=$(processes_left "ENVEL_RUN_MARK=$case_dir")
    fi
    if [ -n "$left" ]; then
        why="processes left: $left"
    elif [ -e "$case_dir/went-on" ]; then
        why="the $who went on after envel ended"
    elif [ "$status" -ne $((128 + $(kill -l "$signal"))) ]; then
        why="status $status, not ended by SIG$signal"
    elif [ "$signal" = KILL ]; then
        why=$(verdict kill "$status" "$case_dir" "$scenario")
    else
        why=$(verdict signal "$status" "$case_dir" "$scenario")
    fi
    echo "$why"
}
