#!/usr/bin/env bats
# SPDX-License-Identifier: MIT
# What goes into pgp and what comes back is exactly the user's message, or
# the run fails: stand-in pgps that read part of their input or leave their
# output open behind them, an article that another program changes while pgp
# runs, and the descriptors that the editor and pgp are given.

load helpers

setup() {
    envel_setup
    # The groups that envel asks gpg for, in a keyring of the test's own.
    export GNUPGHOME=$TEST_DIR/gnupg
    mkdir -m 700 "$GNUPGHOME"
    printf -- '-----BEGIN PGP MESSAGE-----\nstand-in output\n-----END PGP MESSAGE-----\n' >"$TEST_DIR/pgp.output"
    printf 'To: alice@x\n\n' >"$TEST_DIR/header"
}

teardown() {
    if [ -e "$TEST_DIR/lingering.pid" ]; then
        kill "$(cat "$TEST_DIR/lingering.pid")" 2>/dev/null || true
    fi
    envel_teardown
}

# stand_in_pgp SCRIPT: a pgp first on PATH that runs SCRIPT; $OUTPUT names
# the stand-in's armored output, and $TEST_DIR is the test's.
stand_in_pgp() {
    printf '#!/bin/sh\nTEST_DIR=%s\nOUTPUT=%s\n%s\n' "$TEST_DIR" "$TEST_DIR/pgp.output" "$1" >"$BIN/pgp"
    chmod +x "$BIN/pgp"
}

# article_with_body SIZE: the fixture, an [encrypt] article whose plaintext
# is SIZE bytes of short lines; PLAINTEXT_SIZE tells the stand-in its size.
article_with_body() {
    {
        cat "$TEST_DIR/header"
        echo "[encrypt]"
        yes 'a line of the body, short enough for pgp' | head -c "$(($1 - 1))"
        echo
    } >"$TEST_DIR/fixture"
    export PLAINTEXT_SIZE=$1
    make_editor ed 0 "$TEST_DIR/fixture"
}

# Runs envel like run_envel; a run that hangs is killed, and fails on its
# status.
run_envel_guarded() {
    status=0
    timeout -s KILL 60 "$ENVEL" "$@" >"$TEST_DIR/stdout" 2>"$TEST_DIR/stderr" </dev/null || status=$?
}

@test "a pgp that reads part of its input, or whose output another process holds: the whole output or a failure" {
    # what pgp does | status | the report before the command line, or the
    # command that writes the article's body
    local rows=(
        'IFS= read -r line; printf "%s\n" "$line"; exit 0|2|pgp ended before it had read the whole message'
        'dd bs=$((PLAINTEXT_SIZE - 1)) count=1 iflag=fullblock status=none of=/dev/null; cat "$OUTPUT"|2|pgp ended before it had read the whole message'
        'cat >/dev/null; head -n 1 "$OUTPUT"; { sleep 0.5; tail -n +2 "$OUTPUT"; } & exit 0|0|cat "$TEST_DIR/pgp.output"'
        'cat >/dev/null; cat "$OUTPUT"; sleep 60 & echo $! >"$TEST_DIR/lingering.pid"; exit 0|2|pgp'"'"'s output was still open after pgp ended'
        'cat "$OUTPUT"; seq 1 20000; cat >/dev/null|0|cat "$TEST_DIR/pgp.output"; seq 1 20000'
    )
    for row in "${rows[@]}"; do
        IFS='|' read -r script expected_status tail <<<"$row"
        stand_in_pgp "$script"
        for size in 100 61440 204800; do
            article_with_body "$size"
            run_envel_guarded ed article
            if [ -e "$TEST_DIR/lingering.pid" ]; then
                kill "$(cat "$TEST_DIR/lingering.pid")"
                rm "$TEST_DIR/lingering.pid"
            fi
            assert_leftovers
            assert_no_rebuild_files "$WORK"
            if [ "$expected_status" = 0 ]; then
                expect_run 0 "" || fail "pgp: $script, $size bytes"
                { cat "$TEST_DIR/header"; eval "$tail"; } >"$TEST_DIR/expected"
                assert_same_bytes "rebuilt article ($script, $size bytes)" "$TEST_DIR/expected" article
                continue
            fi
            rd=$(reported_run_dir)
            expect_run "$expected_status" "$tail"$'\n'"Error executing pgp!Command-line: pgp  -waft  -e  '<alice@x>' < $rd/plaintext > $rd/body"$'\n' ||
                fail "pgp: $script, $size bytes"
            assert_same_bytes "article ($script, $size bytes)" "$TEST_DIR/fixture" article
        done
    done
}

@test "an article that another program changes while pgp runs is left as it now is: status 4, no rename" {
    # What the other program does to the article once pgp has read it.
    local changes=(
        'printf XY | dd of="$ARTICLE" bs=1 seek=20 conv=notrunc status=none'
        'touch -r "$ARTICLE" "$ARTICLE.time"; printf XY | dd of="$ARTICLE" bs=1 seek=20 conv=notrunc status=none; touch -m -r "$ARTICLE.time" "$ARTICLE"; rm "$ARTICLE.time"'
        'printf "more\n" >>"$ARTICLE"'
        'truncate -s 30 "$ARTICLE"'
    )
    article_with_body 1000
    for change in "${changes[@]}"; do
        cp "$TEST_DIR/fixture" "$TEST_DIR/changed"
        ARTICLE=$TEST_DIR/changed sh -c "$change"
        stand_in_pgp "cat >/dev/null; ARTICLE='$WORK/article'; $change; cat \"\$OUTPUT\""
        run_envel_guarded ed article
        expect_run 4 "Article was changed while pgp ran: article"$'\n'"Error rebuilding article!" ||
            fail "change: $change"
        assert_same_bytes "article ($change)" "$TEST_DIR/changed" article
        assert_leftovers
        assert_no_rebuild_files "$WORK"
    done
}

@test "the editor and pgp get the standard descriptors and no other" {
    article_with_body 100
    # Each lists its descriptors by ls, whose own reading of the list is the
    # lowest descriptor free: 3, when nothing else was handed on.
    cat >"$BIN/ed" <<EOF
#!/bin/sh
ls /proc/self/fd >'$TEST_DIR/editor.fds'
for article; do :; done
cp '$TEST_DIR/fixture' "\$article"
EOF
    chmod +x "$BIN/ed"
    stand_in_pgp "ls /proc/self/fd >'$TEST_DIR/pgp.fds'; cat >/dev/null; cat \"\$OUTPUT\""
    # Started as a client starts it, with nothing open but the standard
    # streams; what bats holds open would be handed on untouched.
    status=0
    (
        for fd in /proc/$BASHPID/fd/*; do
            fd=${fd##*/}
            [ "$fd" -le 2 ] || eval "exec $fd>&-"
        done
        exec timeout -s KILL 60 "$ENVEL" ed article
    ) >"$TEST_DIR/stdout" 2>"$TEST_DIR/stderr" </dev/null || status=$?
    expect_run 0 ""
    for program in editor pgp; do
        assert_content "$program's descriptors" $'0\n1\n2\n3\n' "$TEST_DIR/$program.fds"
    done
}
