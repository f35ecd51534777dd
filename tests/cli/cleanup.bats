#!/usr/bin/env bats
# SPDX-License-Identifier: MIT
# What a run leaves behind when it fails or is ended by a signal (nothing but
# the article as it was), and how the rebuilt article takes the article's
# place: at a link's target, with its owner, group and ACL, never by a name
# that could be swapped.

load helpers

setup() {
    envel_setup
    install_stand_in_pgp
    printf 'To: alice@example.org\nFrom: bob@example.org\n\n[encrypt]\nsecret\n' >"$TEST_DIR/fixture"
    cat "$TEST_DIR/fixture" >article
    printf 'To: alice@example.org\nFrom: bob@example.org\n\n' | cat - "$TEST_DIR/pgp.output" >"$TEST_DIR/rebuilt"
    mkfifo "$TEST_DIR/started" "$TEST_DIR/go"
}

teardown() {
    envel_teardown
}

# A stand-in that says it started on the fifo $TEST_DIR/started and then
# waits for a line on $TEST_DIR/go; with TRAP, it ignores SIGINT and SIGQUIT.
make_waiting_editor() {
    cat >"$BIN/$1" <<SH
#!/bin/sh
${2:+trap '' INT QUIT}
echo started >'$TEST_DIR/started'
read line <'$TEST_DIR/go'
for article; do :; done
cat '$TEST_DIR/fixture' >"\$article"
SH
    chmod +x "$BIN/$1"
}

make_waiting_pgp() {
    cat >"$BIN/pgp" <<SH
#!/bin/sh
echo started >'$TEST_DIR/started'
read line <'$TEST_DIR/go'
cat '$TEST_DIR/pgp.output'
SH
    chmod +x "$BIN/pgp"
}

# start_envel ARGS...: envel in the background, in a process group of its
# own, as a client's job is; then waits until a stand-in says it started.
start_envel() {
    exec {started_fd}<>"$TEST_DIR/started"
    set -m
    env ENVEL_TEST_RUN="$TEST_DIR" "$ENVEL" "$@" >"$TEST_DIR/stdout" 2>"$TEST_DIR/stderr" </dev/null &
    envel_pid=$!
    set +m
    # Only a guard against a run that never gets there.
    read -r -t 120 -u "$started_fd" _ || fail "the stand-in did not start"
}

# finish_envel: waits for envel to end and sets status.
finish_envel() {
    status=0
    wait "$envel_pid" || status=$?
    exec {started_fd}<&-
}

# The processes of the run: those whose environment holds the mark that
# start_envel gives envel, and so everything it starts.
run_processes() {
    grep -lsaF "ENVEL_TEST_RUN=$TEST_DIR" /proc/[0-9]*/environ | cut -d/ -f3
}

# Waits until no process of the run is left; the guard only keeps a process
# that never ends from hanging the suite, and fails the test then.
expect_no_run_process_left() {
    local tries
    for ((tries = 0; tries < 500; tries++)); do
        [ -n "$(run_processes)" ] || return 0
        sleep 0.01
    done
    local left
    left=$(run_processes)
    [ -z "$left" ] && return 0
    ps -o pid,ppid,stat,args -p "$(echo $left | tr ' ' ,)" >&2 || :
    kill -KILL $left 2>/dev/null || :
    fail "$1: processes of the run were left"
}

expect_article_unchanged_and_nothing_left() {
    assert_same_bytes "article" "$TEST_DIR/fixture" article
    assert_leftovers
    assert_no_rebuild_files "$WORK"
}

@test "SIGTERM and SIGHUP to the process group end the run by that signal and leave nothing" {
    make_waiting_editor waiting-ed
    make_editor ed 0
    # who waits | signal | its number
    while read -r who signal number; do
        cat "$TEST_DIR/fixture" >article
        install_stand_in_pgp
        if [ "$who" = editor ]; then
            start_envel waiting-ed article
        else
            make_waiting_pgp
            start_envel ed article
        fi
        kill -"$signal" -- "-$envel_pid"
        finish_envel
        assert_equal "status ($signal while the $who runs)" $((128 + number)) "$status"
        expect_article_unchanged_and_nothing_left
    done <<EOF
editor TERM 15
editor HUP 1
pgp TERM 15
pgp HUP 1
EOF
}

@test "SIGINT while the editor runs belongs to the editor: an editor that ignores it goes on" {
    make_waiting_editor ed ignore
    start_envel ed article
    kill -INT -- "-$envel_pid"
    echo go >"$TEST_DIR/go"
    finish_envel
    expect_run 0 ""
    assert_same_bytes "article" "$TEST_DIR/rebuilt" article
    assert_leftovers
}

@test "SIGINT that ends pgp is a failed pgp: status 2, nothing left" {
    make_editor ed 0
    make_waiting_pgp
    start_envel ed article
    kill -INT -- "-$envel_pid"
    finish_envel
    expect_run_ending 2 "> $(reported_run_dir)/body"$'\n'
    expect_article_unchanged_and_nothing_left
}

@test "the rebuilt article is written through its descriptor, never opened by name" {
    require_tracing
    make_editor ed 0 "$TEST_DIR/fixture"
    local -x ASAN_OPTIONS=detect_leaks=0
    status=0
    strace -o "$TEST_DIR/strace.log" -e trace=openat,open,creat -e signal=none \
        "$ENVEL_TRACED" ed article >"$TEST_DIR/stdout" 2>"$TEST_DIR/stderr" </dev/null || status=$?
    expect_run 0 ""
    assert_same_bytes "article" "$TEST_DIR/rebuilt" article
    # mkstemp's one open makes it; any other would follow a swapped name.
    assert_equal "opens that make it" 1 "$(grep -c '\.envel-.*O_CREAT|O_EXCL' "$TEST_DIR/strace.log")"
    assert_equal "opens of the rebuilt article" 1 "$(grep -c '\.envel-' "$TEST_DIR/strace.log")"
}

@test "a symlinked article is replaced at its final target; the links stay links" {
    make_editor ed 0 "$TEST_DIR/fixture"
    mkdir real
    mv article real/article
    ln -s real/article middle
    ln -s middle link
    run_envel ed link
    expect_run 0 ""
    [ -L link ] && [ -L middle ] || fail "a link was replaced"
    assert_equal "link" middle "$(readlink link)"
    assert_same_bytes "target" "$TEST_DIR/rebuilt" real/article
    assert_no_rebuild_files "$WORK"
    assert_no_rebuild_files "$WORK/real"
    assert_leftovers
}

@test "an article with other hard links is refused before pgp runs" {
    make_editor ed 0 "$TEST_DIR/fixture"
    ln article other-name
    run_envel ed article
    expect_run 4 "Article has other hard links: article"$'\n'"Error rebuilding article!"
    assert_pgp_not_run
    expect_article_unchanged_and_nothing_left
    assert_same_bytes "other name" "$TEST_DIR/fixture" other-name
}

@test "the rebuilt article keeps the article's access ACL and permission bits" {
    make_editor ed 0 "$TEST_DIR/fixture"
    chmod 0640 article
    setfacl -m u:nobody:r,g::-,m::r article 2>/dev/null || skip "no ACLs on this file system"
    getfacl --omit-header article >"$TEST_DIR/acl.before"
    run_envel ed article
    expect_run 0 ""
    assert_same_bytes "article" "$TEST_DIR/rebuilt" article
    getfacl --omit-header article >"$TEST_DIR/acl.after"
    assert_same_bytes "ACL" "$TEST_DIR/acl.before" "$TEST_DIR/acl.after"
}

@test "run as root, the rebuilt article keeps the article's owner and group" {
    [ "$(id -u)" -eq 0 ] || skip "needs root to give a file to another user"
    make_editor ed 0 "$TEST_DIR/fixture"
    # Owner and group each given back alone, and both.
    for owner in nobody:adm root:adm nobody:root; do
        cat "$TEST_DIR/fixture" >article
        chown "$owner" article
        chmod 0640 article
        run_envel ed article
        expect_run 0 ""
        assert_same_bytes "article ($owner)" "$TEST_DIR/rebuilt" article
        assert_equal "owner, group and mode" "$owner 640" "$(stat -c '%U:%G %a' article)"
    done
}

@test "an owner that cannot be given back fails the run with status 4, article as it was" {
    [ "$(id -u)" -eq 0 ] || skip "needs root to make the article another user's"
    command -v setpriv >/dev/null || skip "setpriv is missing"
    make_editor ed 0 "$TEST_DIR/fixture"
    # nobody may replace root's article in a directory open to all, but
    # cannot give the new file to root.
    chmod 0755 "$TEST_DIR" "$BIN"
    chmod 0777 "$WORK"
    chmod 0666 article
    chown nobody "$RUN_TMP"
    status=0
    setpriv --reuid=nobody --regid=nogroup --clear-groups \
        "$ENVEL" ed article >"$TEST_DIR/stdout" 2>"$TEST_DIR/stderr" </dev/null || status=$?
    expect_run_ending 4 "owner of rebuilt article: Operation not permitted"$'\n'"Error rebuilding article!"
    expect_article_unchanged_and_nothing_left
    assert_equal "owner" root "$(stat -c %U article)"
}

@test "a rebuilt article that cannot be flushed to the disk fails the run with status 4, article as it was" {
    require_tracing
    make_editor ed 0 "$TEST_DIR/fixture"
    local -x ASAN_OPTIONS=detect_leaks=0
    status=0
    strace -o /dev/null -e trace=fsync -e inject=fsync:error=EIO -e signal=none \
        "$ENVEL_TRACED" ed article >"$TEST_DIR/stdout" 2>"$TEST_DIR/stderr" </dev/null || status=$?
    expect_run_ending 4 "flush rebuilt article: Input/output error"$'\n'"Error rebuilding article!"
    expect_article_unchanged_and_nothing_left
}

@test "closed standard streams are opened on /dev/null before anything else" {
    # The editor tells where its three streams lead and how they are open:
    # 0 for reading, 1 for writing, 2 for both.
    cat >"$BIN/ed" <<SH
#!/bin/sh
for fd in 0 1 2; do
    stream=\$(readlink /proc/\$\$/fd/\$fd) || stream=closed
    flags=\$(sed -n 's/^flags:[[:space:]]*//p' /proc/\$\$/fdinfo/\$fd 2>/dev/null) || flags=
    echo "\$stream \$((\${flags:-0} & 3))" >>'$TEST_DIR/streams'
done
cat '$TEST_DIR/fixture' >"\$1"
SH
    chmod +x "$BIN/ed"
    for fd in 0 1 2; do
        cat "$TEST_DIR/fixture" >article
        rm -f "$TEST_DIR/streams"
        status=0
        case $fd in
        0) "$ENVEL" ed article <&- >"$TEST_DIR/stdout" 2>"$TEST_DIR/stderr" || status=$? ;;
        1) "$ENVEL" ed article >&- 2>"$TEST_DIR/stderr" </dev/null || status=$? ;;
        2) "$ENVEL" ed article 2>&- >"$TEST_DIR/stdout" </dev/null || status=$? ;;
        esac
        assert_equal "status with fd $fd closed" 0 "$status"
        # Open for reading and writing: what the editor or pgp writes to
        # the stream must go somewhere, not fail.
        assert_equal "fd $fd of the editor" "/dev/null 2" "$(sed -n "$((fd + 1))p" "$TEST_DIR/streams")"
        assert_same_bytes "article" "$TEST_DIR/rebuilt" article
        assert_leftovers
    done
}

@test "signals that cannot be caught end the run after the banner, before the editor" {
    require_tracing
    make_editor ed 0 "$TEST_DIR/fixture"
    local -x ASAN_OPTIONS=detect_leaks=0
    # The sanitizers' start-up sets actions too: fault envel's first own one.
    strace -o "$TEST_DIR/strace.log" -e trace=rt_sigaction -e signal=none \
        "$ENVEL_TRACED" ed article >/dev/null 2>&1 </dev/null
    local call
    call=$(grep -n '^rt_sigaction(SIGHUP,' "$TEST_DIR/strace.log" | head -n 1 | cut -d: -f1)
    [ -n "$call" ] || fail "no action asked for SIGHUP:" "$(cat "$TEST_DIR/strace.log")"
    cat "$TEST_DIR/fixture" >article
    rm "$TEST_DIR/ed.argv"
    status=0
    strace -o /dev/null -e trace=rt_sigaction -e inject=rt_sigaction:error=EINVAL:when="$call" -e signal=none \
        "$ENVEL_TRACED" ed article >"$TEST_DIR/stdout" 2>"$TEST_DIR/stderr" </dev/null || status=$?
    expect_run 1 "signal action: Invalid argument"$'\n'
    [ ! -e "$TEST_DIR/ed.argv" ] || fail "the editor ran"
    expect_article_unchanged_and_nothing_left
}

@test "TMPDIR empty or unset: the run directory goes under /tmp, TMP and the like are not read" {
    install_stand_in_pgp 1
    make_editor ed 0 "$TEST_DIR/fixture"
    for how in empty unset; do
        (
            if [ $how = empty ]; then export TMPDIR=; else unset TMPDIR; fi
            export TMP=$TEST_DIR/stale TEMP=$TEST_DIR/stale TEMPDIR=$TEST_DIR/stale
            status=0
            "$ENVEL" ed article >"$TEST_DIR/stdout" 2>"$TEST_DIR/stderr" </dev/null || status=$?
            echo "$status" >"$TEST_DIR/status"
        )
        status=$(cat "$TEST_DIR/status")
        rd=$(reported_run_dir)
        expect_run_ending 2 "> $rd/body"$'\n'
        [[ $rd == /tmp/envel-?????? ]] || fail "TMPDIR $how: run directory $rd"
        [ ! -e "$rd" ] || fail "TMPDIR $how: $rd was left"
        expect_article_unchanged_and_nothing_left
    done
}

# The signals that end envel by their default action and that it catches at
# any moment, with their numbers.
ending_signals="HUP TERM PIPE ALRM USR1 USR2 XCPU XFSZ VTALRM PROF IO PWR SYS"

@test "each ending signal to envel alone while pgp runs stops pgp, leaves nothing, and ends envel by it" {
    make_editor ed 0
    cat >"$BIN/pgp" <<SH
#!/bin/sh
echo \$\$ >'$TEST_DIR/pgp.pid'
echo started >'$TEST_DIR/started'
read line <'$TEST_DIR/go'
echo went on >>'$TEST_DIR/pgp.went-on'
SH
    chmod +x "$BIN/pgp"
    for signal in $ending_signals; do
        cat "$TEST_DIR/fixture" >article
        start_envel ed article
        kill -s "$signal" "$envel_pid"
        finish_envel
        # envel reaped it before it died, so its pid names nothing now.
        local pgp_pid
        pgp_pid=$(cat "$TEST_DIR/pgp.pid")
        if kill -0 "$pgp_pid" 2>/dev/null; then
            kill -KILL "$pgp_pid"
            fail "SIG$signal: the stand-in pgp went on after envel ended"
        fi
        [ ! -e "$TEST_DIR/pgp.went-on" ] || fail "SIG$signal: the stand-in pgp went on"
        assert_equal "status (SIG$signal)" $((128 + $(kill -l "$signal"))) "$status"
        expect_article_unchanged_and_nothing_left
    done
}

@test "each ending signal to envel alone while the editor runs is passed on to the editor" {
    ulimit -c 0
    mkfifo "$TEST_DIR/alive"
    # The editor holds the FIFO alive open for as long as it lives.
    cat >"$BIN/waiting-ed" <<SH
#!/bin/sh
echo \$\$ >'$TEST_DIR/editor.pid'
echo started >'$TEST_DIR/started'
exec 3>'$TEST_DIR/alive'
read line <'$TEST_DIR/go'
SH
    chmod +x "$BIN/waiting-ed"
    for signal in $ending_signals; do
        start_envel waiting-ed article
        exec {alive_fd}<"$TEST_DIR/alive"
        kill -s "$signal" "$envel_pid"
        finish_envel
        # The end of the FIFO comes when the editor has died; the timeout
        # only guards the suite against one that went on.
        if ! timeout 10 cat <&"$alive_fd" >/dev/null; then
            kill -KILL "$(cat "$TEST_DIR/editor.pid")"
            fail "SIG$signal: the editor went on after envel ended"
        fi
        exec {alive_fd}<&-
        assert_equal "status (SIG$signal)" $((128 + $(kill -l "$signal"))) "$status"
        expect_article_unchanged_and_nothing_left
    done
}

@test "started with SIGCHLD ignored, envel still waits for the editor and pgp" {
    make_editor ed 0 "$TEST_DIR/fixture"
    status=0
    env --ignore-signal=CHLD "$ENVEL" ed article >"$TEST_DIR/stdout" 2>"$TEST_DIR/stderr" </dev/null || status=$?
    expect_run 0 ""
    assert_same_bytes "article" "$TEST_DIR/rebuilt" article
    assert_leftovers
}

# The shipped envel, which the strace-based cases leave to a dumpable test
# build: as root it runs as nobody, as a user as that user.
@test "envel is not dumpable: another process of the user cannot trace it or read its environment; the editor is not affected" {
    local as_user=() user
    user=$(id -un)
    if [ "$(id -u)" -eq 0 ]; then
        command -v setpriv >/dev/null || skip "setpriv is missing"
        as_user=(setpriv --reuid=nobody --regid=nogroup --clear-groups)
        user=nobody
    fi
    # The editor's parent is its shell, whose parent is envel; the files of
    # /proc/PID belong to the process's user, and to root when the process
    # is not dumpable.
    cat >"$BIN/ed" <<SH
#!/bin/sh
envel=\$(cut -d ' ' -f 4 /proc/\$PPID/stat)
stat -c %U /proc/\$envel/mem /proc/\$envel/environ >'$WORK/owners'
stat -c %U /proc/\$\$/mem >>'$WORK/owners'
cat /proc/\$envel/environ >/dev/null 2>&1 && echo readable >>'$WORK/owners'
true
SH
    chmod 0755 "$TEST_DIR" "$BIN" "$BIN/ed"
    chmod 0777 "$WORK"
    printf 'To: alice\n\nno directive\n' >article
    chmod 0666 article
    status=0
    "${as_user[@]}" "$ENVEL" ed article >"$TEST_DIR/stdout" 2>"$TEST_DIR/stderr" </dev/null || status=$?
    expect_run 0 ""
    assert_content "owners of envel's files and the editor's" $'root\nroot\n'"$user"$'\n' "$WORK/owners"
}

@test "a default ACL of the article's directory does not widen the rebuilt article's ACL" {
    make_editor ed 0 "$TEST_DIR/fixture"
    chmod 0640 article
    setfacl -d -m u:nobody:rw,g::rw,o::r "$WORK" 2>/dev/null || skip "no ACLs on this file system"
    for acl in minimal extended; do
        cat "$TEST_DIR/fixture" >article
        [ "$acl" = minimal ] || setfacl -m u:daemon:r article
        getfacl --omit-header article >"$TEST_DIR/acl.before"
        run_envel ed article
        expect_run 0 ""
        assert_same_bytes "article" "$TEST_DIR/rebuilt" article
        getfacl --omit-header article >"$TEST_DIR/acl.after"
        assert_same_bytes "$acl ACL" "$TEST_DIR/acl.before" "$TEST_DIR/acl.after"
    done
}

@test "an article replaced while pgp ran is left alone: status 4, nothing written" {
    make_editor ed 0 "$TEST_DIR/fixture"
    printf 'another file\n' >"$TEST_DIR/swapped"
    cat >"$BIN/pgp" <<SH
#!/bin/sh
cat >/dev/null
cp '$TEST_DIR/swapped' '$WORK/article.new' && mv '$WORK/article.new' '$WORK/article'
cat '$TEST_DIR/pgp.output'
SH
    chmod +x "$BIN/pgp"
    run_envel ed article
    expect_run 4 "Article was replaced while pgp ran: article"$'\n'"Error rebuilding article!"
    assert_same_bytes "article" "$TEST_DIR/swapped" article
    assert_leftovers
    assert_no_rebuild_files "$WORK"
}

@test "TMPDIR that another user could rename in is refused; a sticky one of the user's or root's is used" {
    [ "$(id -u)" -eq 0 ] || skip "needs root to give a directory to another user"
    make_editor ed 0 "$TEST_DIR/fixture"
    # directory | mode | owner:group | the report, none when it is used
    while IFS='|' read -r name mode owner report; do
        local base=$TEST_DIR/$name
        mkdir "$base"
        chown "$owner" "$base"
        chmod "$mode" "$base"
        cat "$TEST_DIR/fixture" >article
        TMPDIR=$base run_envel ed article
        if [ -z "$report" ]; then
            expect_run 0 ""
            assert_same_bytes "article ($name)" "$TEST_DIR/rebuilt" article
        else
            expect_run 5 "temporary directory $base $report"$'\n'"Error splitting article into header & body!"
            assert_same_bytes "article ($name)" "$TEST_DIR/fixture" article
        fi
        [ -z "$(ls -A "$base")" ] || fail "$name: left in TMPDIR: $(ls -A "$base")"
    done <<EOF
others-writable|0703|root:root|is writable by others and not sticky
group-writable|0770|root:adm|is writable by its group and not sticky
group-writable-sticky|1770|root:adm|
foreign-sticky|1777|nobody:nogroup|is owned by another user
foreign-private|0700|nobody:nogroup|is owned by another user
root-sticky|1777|root:root|
EOF
}

@test "each ending signal while pgp or the editor waits on a child of its own: neither takes another step" {
    ulimit -c 0
    make_editor ed 0
    # It says it started, waits on a child of its own and then writes a file:
    # a step that must never come once envel has decided to end the run.
    cat >"$BIN/waiter" <<SH
#!/bin/sh
( echo started >'$TEST_DIR/started'; exec sleep 600 )
echo went on >>'$TEST_DIR/went-on'
SH
    chmod +x "$BIN/waiter"
    ln -sf waiter "$BIN/pgp"
    for who in pgp editor; do
        for signal in $ending_signals; do
            cat "$TEST_DIR/fixture" >article
            if [ "$who" = pgp ]; then start_envel ed article; else start_envel waiter article; fi
            kill -s "$signal" "$envel_pid"
            finish_envel
            expect_no_run_process_left "SIG$signal while the $who waits"
            [ ! -e "$TEST_DIR/went-on" ] || fail "SIG$signal: the $who went on after envel ended"
            assert_equal "status (SIG$signal, $who)" $((128 + $(kill -l "$signal"))) "$status"
            expect_article_unchanged_and_nothing_left
        done
    done
}

@test "SIGKILL to envel while pgp's shell waits on its FIFO or while pgp runs leaves no process behind" {
    require_tracing
    make_editor ed 0
    make_waiting_pgp
    local -x ASAN_OPTIONS=detect_leaks=0
    # envel dies as it is about to open pgp's input for writing: the shell
    # waits in its open of the FIFO for a writer that never comes.
    strace -o "$TEST_DIR/strace.log" -e trace=openat -e signal=none \
        env ENVEL_TEST_RUN="$TEST_DIR" "$ENVEL_TRACED" ed article >/dev/null 2>&1 </dev/null &
    read -r -t 120 line <"$TEST_DIR/started" || fail "pgp did not start"
    echo go >"$TEST_DIR/go"
    wait
    local n
    n=$(grep '^openat(' "$TEST_DIR/strace.log" | grep -n -m 1 'plaintext", O_WRONLY' | cut -d: -f1)
    [ -n "$n" ] || fail "no open of pgp's input:" "$(cat "$TEST_DIR/strace.log")"
    cat "$TEST_DIR/fixture" >article
    status=0
    strace -o /dev/null -e trace=openat -e signal=none -e inject=openat:signal=SIGKILL:when="$n" \
        env ENVEL_TEST_RUN="$TEST_DIR" "$ENVEL_TRACED" ed article >/dev/null 2>&1 </dev/null || status=$?
    assert_equal "status (killed before the FIFO's open)" 137 "$status"
    expect_no_run_process_left "killed while pgp's shell waits on the FIFO"

    cat "$TEST_DIR/fixture" >article
    start_envel ed article
    kill -KILL "$envel_pid"
    finish_envel
    assert_equal "status (killed while pgp runs)" 137 "$status"
    expect_no_run_process_left "killed while pgp runs"
    assert_same_bytes "article" "$TEST_DIR/fixture" article
}

@test "TMPDIR through another user's symlink, repointed while pgp waits: no byte reaches her directory" {
    [ "$(id -u)" -eq 0 ] || skip "needs root to act as another user"
    command -v setpriv >/dev/null || skip "setpriv is missing"
    make_editor ed 0
    local shared=$TEST_DIR/shared sound=$TEST_DIR/sound hers=$TEST_DIR/hers
    as_her() { setpriv --reuid=nobody --regid=nogroup --clear-groups "$@"; }
    chmod 0755 "$TEST_DIR"
    mkdir -m 1777 "$shared" "$sound"
    mkdir -m 0755 "$hers"
    chown nobody:nogroup "$hers"
    as_her ln -s "$sound" "$shared/link"
    # pgp passes its input on once she has put her files in place.
    cat >"$BIN/pgp" <<SH
#!/bin/sh
echo started >'$TEST_DIR/started'
read line <'$TEST_DIR/go'
cat
exit 1
SH
    chmod 0755 "$BIN" "$BIN/pgp"
    TMPDIR=$shared/link start_envel ed article
    local run
    run=$(ls "$sound")
    as_her mkdir -m 0777 "$hers/$run"
    as_her sh -c "umask 0; : >'$hers/$run/plaintext'; : >'$hers/$run/body'"
    as_her ln -sfn "$hers" "$shared/link"
    echo go >"$TEST_DIR/go"
    finish_envel
    # pgp's command line names the directory that the link named at first.
    expect_run_ending 2 "< $sound/$run/plaintext > $sound/$run/body"$'\n'
    assert_equal "what reached her directory" "0 0" \
        "$(stat -c %s "$hers/$run/plaintext") $(stat -c %s "$hers/$run/body")"
    [ -z "$(ls -A "$sound")" ] || fail "left in the run's TMPDIR: $(ls -A "$sound")"
    assert_same_bytes "article" "$TEST_DIR/fixture" article
}
