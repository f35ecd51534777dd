#!/usr/bin/env bats
# SPDX-License-Identifier: MIT
# The pgp command that envel builds, seen through a stand-in pgp that
# records its arguments and its input; and the article it rebuilds.

load helpers

setup() {
    envel_setup
    install_stand_in_pgp
    # The groups that envel asks gpg for, in a keyring of the test's own.
    export GNUPGHOME=$TEST_DIR/gnupg
    mkdir -m 700 "$GNUPGHOME"
    printf 'group team = a@x b@x\ngroup list@lists.x = a@x b@x\ngroup mixed = 0XDEADBEEF Name <C@x> a@x\n' \
        >"$GNUPGHOME/gpg.conf"
}

teardown() {
    envel_teardown
}

# run_article FORMAT [ARG...]: an editor writes printf FORMAT ARG... as the
# article, and envel runs on it.
run_article() {
    # shellcheck disable=SC2059 # the format is the fixture
    printf "$@" >"$TEST_DIR/fixture"
    make_editor ed 0 "$TEST_DIR/fixture"
    run_envel ed article
}

expect_rebuilt() {
    cat "$1" "$TEST_DIR/pgp.output" >"$TEST_DIR/rebuilt"
    assert_same_bytes "rebuilt article" "$TEST_DIR/rebuilt" "${2:-article}"
}

@test "pgp gets the options in body order, each recipient's exact name, then -u and the signer's" {
    p254=$(repeat x 249)
    p255=$(repeat x 250)
    # article | pgp's arguments (\t for a tab)
    rows=(
        'To: alice@x\nFrom: bob@x\nSubject: s\n\nhi\n[encrypt]\nbye\n|-waft|-e|<alice@x>'
        'To: alice@x\nFrom: bob@x\n\n[sign]\nhi\n|-waft|-s|+clearsig=on|-u|<bob@x>'
        'To: alice@x\nFrom: bob@x\n\n[encrypt]\n[sign]\nhi\n|-waft|-e|-s|+clearsig=on|<alice@x>|-u|<bob@x>'
        'To: alice@x\nFrom: bob@x\n\n[sign]\nhi\n[encrypt]\n|-waft|-s|+clearsig=on|-e|<alice@x>|-u|<bob@x>'
        '[encrypt] alice@x\nhi\n|-waft|-e|<alice@x>'
        'Subject: s\n\n[sign]\nhi\n|-waft|-s|+clearsig=on'
        'To: alice@x\nFrom: bob@x\n\n[encrypt]  carol@x\n[sign] \nhi\n|-waft|-e|-s|+clearsig=on|<carol@x>|-u|<bob@x>'
        'To: alice@x\nFrom: bob@x\n\n[encrypt] \t\n[sign]\tdave@x\nhi\n|-waft|-e|-s|+clearsig=on|<alice@x>|-u|<dave@x>'
        'To: alice@x\n\n[encrypt]\tcarol@x\tdave@x and more\n|-waft|-e|<carol@x>'
        'To: alice@x\n\n[encrypt] carol@x|-waft|-e|<carol@x>'
        # Every mailbox of every To: and Cc:, in order and each once; never Bcc:.
        'To: Alice Smith <a@x>, "Smith, B" <b@x>\nCc: c@x (C, at work), A@X\nBcc: eve@x\nTo: d@x\nFrom: Bob <bob@x>\n\n[encrypt]\n|-waft|-e|<a@x>|<b@x>|<c@x>|<d@x>'
        'To: team: a@x, b@x;\nCc: undisclosed-recipients:;\n\n[encrypt]\n|-waft|-e|<a@x>|<b@x>'
        'To: a@x\nCc: b@x\n\n[encrypt] "Carol" <carol@x>, dave@x\n|-waft|-e|<carol@x>'
        # Field names in any case, no blank behind the colon, folded values.
        'to:Alice\n <alice@x>\nFROM:\tBob\n\t<bob@x>\n\n[encrypt]\n[sign]\n|-waft|-e|-s|+clearsig=on|<alice@x>|-u|<bob@x>'
        'To: alice@x\r\nFrom: bob@x\r\n\r\n[encrypt]\r\n[sign] dave@x\r\nhi\r\n|-waft|-e|-s|+clearsig=on|<alice@x>|-u|<dave@x>'
        # Key IDs and fingerprints go as they are, "0X" as the "0x" that
        # GnuPG reads; a group, as recipients, as its members in gpg's order,
        # each named by the same rule but for a word, which goes as written.
        '[encrypt] 0xDEADBEEF\n[sign] 0123456789abcdef0123456789ABCDEF01234567\n|-waft|-e|-s|+clearsig=on|0xDEADBEEF|-u|0123456789abcdef0123456789ABCDEF01234567'
        '[encrypt] 89ABCDEF01234567\n|-waft|-e|89ABCDEF01234567'
        '[encrypt] 0X89ABCDEF01234567\n[sign] 0XDEADBEEF\n|-waft|-e|-s|+clearsig=on|0x89ABCDEF01234567|-u|0xDEADBEEF'
        'From: bob@x\n\n[encrypt] team\n[sign]\n|-waft|-e|-s|+clearsig=on|<b@x>|<a@x>|-u|<bob@x>'
        'To: list@lists.x\nCc: carol@x\n\n[encrypt]\n|-waft|-e|<b@x>|<a@x>|<carol@x>'
        'To: A@X, mixed, c@x, 0xdeadbeef\n\n[encrypt]\n|-waft|-e|<A@X>|<C@x>|Name|0xDEADBEEF'
        # What only one of the two would use does not matter to the other.
        'To: al\nFrom: bob@x\n\n[sign]\nhi\n|-waft|-s|+clearsig=on|-u|<bob@x>'
        'To: alice@x\nFrom: root\n\n[encrypt]\nhi\n|-waft|-e|<alice@x>'
        # Later pieces of a long header line are no header fields.
        "To: alice@x\nX-A: ${p254}To: mallory@x\nX-B: ${p255}From: mallory@x\n\n[encrypt]\n|-waft|-e|<alice@x>"
    )
    for row in "${rows[@]}"; do
        IFS='|' read -r -a fields <<<"$row"
        args=()
        for field in "${fields[@]:1}"; do
            printf -v field '%b' "$field"
            args+=("$field")
        done
        reset_pgp_record
        run_article "${fields[0]}"
        expect_run 0 ""
        assert_pgp_args "${args[@]}"
    done
}

@test "a value that names no key exactly, or no recipient at all, is refused before pgp runs" {
    not_a_key="Recipient or signer is not an address, a key ID or a group: "
    no_recipient="No recipient for [encrypt]: name one after the keyword"
    # article | the report before the ending
    while IFS='|' read -r article report; do
        reset_pgp_record
        run_article "$article"
        expect_run 2 "$report"$'\n'"Error executing pgp!"
        assert_pgp_not_run
        assert_same_bytes "article" "$TEST_DIR/fixture" article
        assert_leftovers
        assert_no_rebuild_files "$WORK"
    done <<EOF
To: al\nFrom: bob@x\n\n[encrypt]\nhi\n|${not_a_key}al
To: alice@x, Carol Jones\n\n[encrypt]\nhi\n|${not_a_key}Carol
To: alice@x\nFrom: Bob\n\n[sign]\nhi\n|${not_a_key}Bob
To: alice@x\n\n[encrypt] 0xDEADBEE\nhi\n|${not_a_key}0xDEADBEE
To: alice@x\n\n[encrypt]\n[sign] team\nhi\n|${not_a_key}team
[encrypt]\nhi\n|$no_recipient
Subject: s\n\n[encrypt]\n[sign]\nhi\n|$no_recipient
To: undisclosed-recipients:;\nFrom: bob@x\n\n[encrypt]\nhi\n|$no_recipient
EOF
}

@test "a pgp that fails or exits 0 without output: status 2 with the command line, article unchanged, nothing left" {
    # article | the command up to the redirections
    while IFS='|' read -r article command; do
        for failure in "exit status 1" "no output"; do
            case $failure in
            "exit status 1") install_stand_in_pgp 1 ;;
            "no output") install_stand_in_pgp 0 && : >"$TEST_DIR/pgp.output" ;;
            esac
            reset_pgp_record
            run_article "$article"
            rd=$(reported_run_dir)
            expect_run 2 "Error executing pgp!Command-line: $command < $rd/plaintext > $rd/body"$'\n' ||
                fail "pgp with $failure"
            assert_same_bytes "article" "$TEST_DIR/fixture" article
            assert_leftovers
            assert_content "plaintext" $'hi\n' "$TEST_DIR/pgp.stdin"
            assert_no_rebuild_files "$WORK"
        done
    done <<'EOF'
To: alice@x\nFrom: bob@x\n\n[encrypt]\nhi\n|pgp  -waft  -e  '<alice@x>'
To: alice@x\nFrom: bob@x\n\n[sign]\nhi\n|pgp  -waft  -s +clearsig=on   -u '<bob@x>'
To: alice@x\nCc: carol@x\nFrom: bob@x\n\n[encrypt]\n[sign]\nhi\n|pgp  -waft  -e  -s +clearsig=on  '<alice@x>' '<carol@x>' -u '<bob@x>'
[sign]\nhi\n|pgp  -waft  -s +clearsig=on  
To: team\n\n[encrypt]\nhi\n|pgp  -waft  -e  '<b@x>' '<a@x>'
EOF
}

@test "pgp that the shell cannot find or run: a line that says what to do before the ending" {
    local not_found="pgp was not found: install it (on Debian: apt-get install pgpgpg)"
    local not_run="pgp could not be executed: reinstall it (on Debian: apt-get install --reinstall pgpgpg)"
    local row shell_status hint
    # The status that the shell reports for pgp, and the line that comes of it.
    for row in "127|$not_found" "126|$not_run" "125|" "128|"; do
        IFS='|' read -r shell_status hint <<<"$row"
        install_stand_in_pgp "$shell_status"
        run_article 'To: alice@x\nFrom: bob@x\n\n[encrypt]\nhi\n'
        rd=$(reported_run_dir)
        expect_run 2 "${hint:+$hint$'\n'}Error executing pgp!Command-line: pgp  -waft  -e  '<alice@x>' < $rd/plaintext > $rd/body"$'\n'
    done
    # No pgp on PATH at all: the shell says so, then envel says what to do.
    rm "$BIN/pgp"
    ln -s "$(command -v cat)" "$BIN/cat"
    PATH=$BIN run_envel ed article
    rd=$(reported_run_dir)
    expect_run_ending 2 "pgp: not found"$'\n'"$not_found"$'\n'"Error executing pgp!Command-line: pgp  -waft  -e  '<alice@x>' < $rd/plaintext > $rd/body"$'\n'
    assert_same_bytes "article" "$TEST_DIR/fixture" article
    assert_leftovers
}

@test "recipients and signers with shell characters reach pgp as one argument each" {
    # No value holds a space, so ${IFS} stands in for one in the commands.
    values=(
        "it's"
        'say"hi"'
        'a`touch${IFS}pwned1`b'
        '$(touch${IFS}pwned2)'
        'a;touch${IFS}pwned3'
        'a|touch${IFS}pwned4'
        'a&touch${IFS}pwned5&'
        'a"<"nofile'
        '>pwned6'
        '*'
        'a\b\\c\'
        $'\'"`touch${IFS}pwned7`$(touch${IFS}pwned8);|&>*\\$HOME${x}\'\''
    )
    # Values that the address rule cuts, and what is left of them.
    cut_values=('<nofile' $'a@y\tb')
    cut_to=('nofile@x' 'a@y')
    all=("${values[@]}" "${cut_values[@]}")
    reaching=("${values[@]/%/@x}" "${cut_to[@]}")
    touch file-for-a-glob
    for i in "${!all[@]}"; do
        value=${all[i]}@x reached="<${reaching[i]}>"
        for form in header directive; do
            reset_pgp_record
            if [ $form = header ]; then
                run_article 'To: x@x\nFrom: %s\n\n[encrypt] %s\n[sign]\nhi\n' "$value" "$value"
            else
                run_article 'To: x@x\n\n[encrypt] %s\n[sign] %s\nhi\n' "$value" "$value"
            fi
            expect_run 0 ""
            assert_pgp_args -waft -e -s +clearsig=on "$reached" -u "$reached"
            assert_content "pgp's input" $'hi\n' "$TEST_DIR/pgp.stdin"
            assert_leftovers
        done
    done
    assert_nothing_injected
}

@test "a recipient or signer that pgp would read as an option never reaches it" {
    values=("-o$TEST_DIR/pwned-output" "--output=pwned-x" "+secring=pwned-ring" "-")
    formats=(
        'To: %s\nFrom: bob@x\n\n[encrypt]\nhi\n'
        'To: alice@x\nCc: %s\n\n[encrypt]\nhi\n'
        'To: alice@x\n\n[sign] bob@x\n[encrypt] %s\nhi\n'
        'To: alice@x\nFrom: %s\n\n[sign]\nhi\n'
        'To: alice@x\nFrom: bob@x\n\n[encrypt]\n[sign] %s\nhi\n'
        'To: Eve <%s>, alice@x\nFrom: bob@x\n\n[encrypt]\nhi\n'
        'To: alice@x\nFrom: bob@x\n\n[sign] \t"Eve" <%s>\nhi\n'
    )
    for value in "${values[@]}"; do
        for format in "${formats[@]}"; do
            run_article "$format" "$value"
            expect_run 2 "Refusing recipient or signer that looks like an option: $value"$'\n'"Error executing pgp!"
            assert_pgp_not_run
            assert_same_bytes "article" "$TEST_DIR/fixture" article
            assert_leftovers
        done
        # A group's member goes as gpg.conf writes it.
        printf 'group opts = a@x %s\n' "$value" >"$GNUPGHOME/gpg.conf"
        run_article 'To: opts\n\n[encrypt]\nhi\n'
        expect_run 2 "Refusing recipient or signer that looks like an option: $value"$'\n'"Error executing pgp!"
        assert_pgp_not_run
        assert_leftovers
    done
    assert_nothing_injected
}

@test "pgp reads the body without its directive lines" {
    long=$(repeat x 10000)
    # The lines that look like directives are reported, and pgp reads them.
    near_misses='Line 9 looks like a directive but is not one: "  [encrypt]"
Line 10 looks like a directive but is not one: "[Encrypt]"
'
    # article format | what pgp reads
    rows=(
        'To: a@x\n\nline1\n[encrypt]\nline2\n[sign] x@x\n[encrypt] second\n[sign]\n  [encrypt]\n[Encrypt]\n[encryptx y\n\nlast'
        'line1\nline2\n[encrypt] second\n[sign]\n  [encrypt]\n[Encrypt]\n[encryptx y\n\nlast'
        'intro\n\n[encrypt] alice@x\nsecret\n'
        'intro\n\nsecret\n'
        "Subject: s\n\n$long\n[sign]\na\\0b\n\\0[encrypt]\n\\0"
        "$long\na\\0b\n\\0[encrypt]\n\\0"
        '\n[encrypt] a@x\n\nhi\n'
        '\n\nhi\n'
        'To: a@x\r\n\r\nline1\r\n[encrypt]\r\n\r\nline2\r\n[sign] x@x\r\n[sign]\r\nlast'
        'line1\r\n\r\nline2\r\n[sign]\r\nlast'
    )
    for ((i = 0; i < ${#rows[@]}; i += 2)); do
        run_article "${rows[i]}"
        if [ "$i" -eq 0 ]; then expect_run 0 "$near_misses"; else expect_run 0 ""; fi
        # shellcheck disable=SC2059 # the format is the fixture
        printf "${rows[i + 1]}" >"$TEST_DIR/expected.stdin"
        assert_same_bytes "pgp's input" "$TEST_DIR/expected.stdin" "$TEST_DIR/pgp.stdin"
    done
}

@test "a good run puts pgp's output under the header, in place, nothing left" {
    odd_dir="$WORK/dir 'q' \"dq\" \$(touch pwned1);|&\`touch pwned2\`"
    odd_tmp="$TEST_DIR/tmp 'q' \$(touch pwned3);|&<>*"
    mkdir "$odd_dir" "$odd_tmp"
    modes=(640 604)
    dirs=("$WORK" "$odd_dir")
    tmps=("$TEST_DIR/tmp" "$odd_tmp")
    for i in 0 1; do
        mode=${modes[i]} dir=${dirs[i]} RUN_TMP=${tmps[i]}
        printf 'old\n' >"$dir/article"
        chmod "$mode" "$dir/article"
        printf 'To: alice@x\nFrom: bob@x\n\nhi\n[encrypt]\nbye\n' >"$TEST_DIR/fixture"
        make_editor ed 0 "$TEST_DIR/fixture"
        TMPDIR=$RUN_TMP run_envel ed "$dir/article"
        expect_run 0 ""
        printf 'To: alice@x\nFrom: bob@x\n\n' >"$TEST_DIR/header"
        expect_rebuilt "$TEST_DIR/header" "$dir/article"
        assert_content "pgp's input" $'hi\nbye\n' "$TEST_DIR/pgp.stdin"
        assert_equal "article's mode" "$mode" "$(stat -c %a "$dir/article")"
        assert_leftovers
        assert_no_rebuild_files "$dir"
    done
    assert_nothing_injected
}

@test "an article without a header becomes pgp's output alone" {
    run_article '[encrypt] alice@x\nhi\n'
    expect_run 0 ""
    assert_same_bytes "rebuilt article" "$TEST_DIR/pgp.output" article
    assert_content "pgp's input" $'hi\n' "$TEST_DIR/pgp.stdin"
    assert_leftovers
    assert_no_rebuild_files "$WORK"
}

# run_envel_ignoring_sigpipe ARGS...: run_envel, started with SIGPIPE
# ignored, as a client that ignores it starts its editor.
run_envel_ignoring_sigpipe() {
    status=0
    (trap '' PIPE && exec "$ENVEL" "$@") >"$TEST_DIR/stdout" 2>"$TEST_DIR/stderr" </dev/null || status=$?
}

# stand_in_pgp SCRIPT: a `pgp` first on PATH that runs the shell text SCRIPT.
stand_in_pgp() {
    printf '#!/bin/sh\necho call >>"%s/pgp.calls"\n%s\n' "$TEST_DIR" "$1" >"$BIN/pgp"
    chmod +x "$BIN/pgp"
}

@test "a pgp that ends before it has read the whole message: status 2, not SIGPIPE, nothing left" {
    # A body larger than any pipe holds, so that pgp's end comes before the
    # feed's.
    { printf 'To: alice@x\n\n[encrypt]\n'; repeat 'a line of the body' 100000 | fold -w 72; echo; } >"$TEST_DIR/fixture"
    make_editor ed 0 "$TEST_DIR/fixture"
    local unread="pgp ended before it had read the whole message"$'\n'
    # pgp's script | SIGPIPE ignored by the caller | the report before the ending
    while IFS='|' read -r script ignore_sigpipe report; do
        stand_in_pgp "$script"
        reset_pgp_record
        if [ "$ignore_sigpipe" = yes ]; then
            run_envel_ignoring_sigpipe ed article
        else
            run_envel ed article
        fi
        rd=$(reported_run_dir)
        expect_run 2 "${report:+$unread}Error executing pgp!Command-line: pgp  -waft  -e  '<alice@x>' < $rd/plaintext > $rd/body"$'\n' ||
            fail "pgp: $script"
        assert_same_bytes "article" "$TEST_DIR/fixture" article
        assert_leftovers
        assert_no_rebuild_files "$WORK"
    done <<'EOF'
head -c 10 >/dev/null; echo output; exit 0|no|unread
exec <&-; echo output; exit 0|no|unread
exec <&-; echo output; exit 0|yes|unread
head -c 10 >/dev/null; echo output; exit 1|no|
EOF
}

@test "a pgp that writes much more than it reads, or writes before it reads: the whole output, in order" {
    printf 'To: alice@x\n\n[encrypt]\nhi\n' >"$TEST_DIR/fixture"
    make_editor ed 0 "$TEST_DIR/fixture"
    # pgp's script | its output, as a command that writes it again
    while IFS='|' read -r script output; do
        stand_in_pgp "$script"
        run_envel ed article
        expect_run 0 ""
        { printf 'To: alice@x\n\n'; eval "$output"; } >"$TEST_DIR/expected"
        assert_same_bytes "rebuilt article" "$TEST_DIR/expected" article
        cp "$TEST_DIR/fixture" article
    done <<'EOF'
cat; seq 1 400000|printf 'hi\n'; seq 1 400000
seq 1 400000; cat|seq 1 400000; printf 'hi\n'
EOF
}

# stand_in_gpg SCRIPT: a `gpg` first on PATH that notes its pid in
# $TEST_DIR/gpg.pid and runs the shell text SCRIPT.
stand_in_gpg() {
    printf '#!/bin/sh\necho $$ >"%s/gpg.pid"\n%s\n' "$TEST_DIR" "$1" >"$BIN/gpg"
    chmod +x "$BIN/gpg"
}

# Whether the process PID has ended: gone, or a zombie that nobody reaped.
has_ended() {
    local state
    state=$(sed 's/.*) \(.\).*/\1/' "/proc/$1/stat" 2>/dev/null) || return 0
    [ "$state" = Z ]
}

# run_envel_guarded ARGS...: run_envel, a hang ended by timeout (status
# 124) rather than waited for.
run_envel_guarded() {
    status=0
    timeout 30 "$ENVEL" "$@" >"$TEST_DIR/stdout" 2>"$TEST_DIR/stderr" </dev/null || status=$?
}

@test "a gpg that never lists its groups: after the bound the run goes on as with no groups" {
    # A time of its own, which no other case's sleep has, so that the check
    # below finds this gpg alone while other suites run beside this one.
    stand_in_gpg 'exec sleep 59.25'
    # article | pgp's arguments, or the report of a refusal
    while IFS='|' read -r article expected; do
        reset_pgp_record
        # shellcheck disable=SC2059 # the format is the fixture
        printf "$article" >"$TEST_DIR/fixture"
        make_editor ed 0 "$TEST_DIR/fixture"
        run_envel_guarded ed article
        if [ "$status" = 0 ]; then
            expect_run 0 ""
            IFS=' ' read -r -a args <<<"$expected"
            assert_pgp_args "${args[@]}"
        else
            expect_run 2 "$expected"$'\n'"Error executing pgp!"
            assert_pgp_not_run
        fi
        assert_leftovers
        ! pgrep -f "sleep 59.25" -s 0 >/dev/null || fail "gpg outlived the run"
    done <<'EOF2'
To: a@x\n\n[encrypt]\nhi\n|-waft -e <a@x>
To: a@x\n\n[encrypt] team\nhi\n|Recipient or signer is not an address, a key ID or a group: team
EOF2
}

@test "a signal that ends the run while gpg lists its groups leaves no gpg behind" {
    printf 'To: a@x\n\n[encrypt] team\nhi\n' >"$TEST_DIR/fixture"
    make_editor ed 0 "$TEST_DIR/fixture"
    # signal | the gpg: one that outlives its parent unless stopped, or
    # one that keeps what envel set for it
    while IFS='|' read -r signal script; do
        rm -f "$TEST_DIR/gpg.pid"
        stand_in_gpg "$script"
        "$ENVEL" ed article </dev/null >"$TEST_DIR/stdout" 2>"$TEST_DIR/stderr" &
        envel_pid=$!
        for _ in $(seq 100); do
            [ ! -s "$TEST_DIR/gpg.pid" ] || break
            sleep 0.1
        done
        [ -s "$TEST_DIR/gpg.pid" ] || fail "gpg was not asked"
        gpg_pid=$(cat "$TEST_DIR/gpg.pid")
        kill -"$signal" "$envel_pid"
        status=0
        wait "$envel_pid" || status=$?
        if [ "$signal" = TERM ]; then
            assert_equal "status" 143 "$status"
            # envel reaped it before it died.
            [ ! -e "/proc/$gpg_pid" ] || { kill -KILL "$gpg_pid"; fail "gpg outlived a SIGTERM to envel"; }
        else
            for _ in $(seq 50); do
                ! has_ended "$gpg_pid" || break
                sleep 0.1
            done
            has_ended "$gpg_pid" || { kill -KILL "$gpg_pid"; fail "gpg outlived a SIGKILL to envel"; }
            # What envel had made stays, as after any SIGKILL.
            rm -rf "${RUN_TMP:?}"/*
        fi
        assert_same_bytes "article" "$TEST_DIR/fixture" article
        assert_leftovers
    done <<'EOF2'
TERM|exec setpriv --pdeathsig clear sleep 60
KILL|exec sleep 60
EOF2
}
