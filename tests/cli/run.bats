#!/usr/bin/env bats
# SPDX-License-Identifier: MIT
# The run of envel without encryption: arguments, editor, split, directive
# scan failures, and the article coming back untouched.

load helpers

setup() {
    envel_setup
    install_stand_in_pgp
    printf 'To: alice\nFrom: bob\nSubject: hello\n\nHello Alice,\nsee you.\n' >"$TEST_DIR/mail"
}

teardown() {
    envel_teardown
}

split_failure="Error splitting article into header & body!"

@test "the banner's first line names the program" {
    run_envel
    assert_equal "banner's first line" "envel - encryption and signing for mail and news" \
        "$(head -n 1 "$TEST_DIR/stderr")"
}

@test "not exactly two arguments: status 1, the editor not run, no directory made" {
    make_editor ed 0 "$TEST_DIR/mail"
    for args in "" "ed" "ed article extra"; do
        # shellcheck disable=SC2086 # the words are the arguments
        run_envel $args
        expect_run 1 "Incorrect number of command-line args!"
        [ ! -e "$TEST_DIR/ed.argv" ] || fail "the editor ran for: $args"
        [ ! -e article ] || fail "article made for: $args"
        assert_leftovers
    done
}

@test "a failing editor: status 2, article as the editor left it, no directory made" {
    printf 'left by the client\n' >article
    for code in 1 7 255; do
        make_editor ed "$code"
        run_envel ed article
        expect_run 2 "Error executing editor!"
        assert_content "article" "left by the client"$'\n' article
        assert_leftovers
    done

    # An editor that wrote the article and then failed: envel leaves it be.
    make_editor ed 3 "$TEST_DIR/mail"
    run_envel ed article
    expect_run 2 "Error executing editor!"
    assert_same_bytes "article" "$TEST_DIR/mail" article
    assert_leftovers
    assert_pgp_not_run
}

@test "an editor command that does not exist: status 2 and nothing left" {
    printf 'left by the client\n' >article
    run_envel no-such-editor-here article
    expect_run_ending 2 "Error executing editor!"
    grep -q 'no-such-editor-here' "$TEST_DIR/stderr"
    assert_content "article" "left by the client"$'\n' article
    assert_leftovers
}

@test "a failed split: status 5 with its report, article unchanged, nothing left" {
    make_editor ed 0
    touch "$TEST_DIR/regular-file"
    mkdir -m 0777 "$TEST_DIR/open"
    # Only a run with a directive makes working files.
    printf '[sign]\nkeep me\n' >article
    # article | TMPDIR | report of the split
    while IFS='|' read -r name tmpdir report; do
        TMPDIR=$tmpdir run_envel ed "$name"
        expect_run 5 "$report"$'\n'"$split_failure"
        assert_content "article" $'[sign]\nkeep me\n' article
        assert_leftovers
        assert_no_rebuild_files "$WORK"
    done <<EOF
missing|$RUN_TMP|open article file: No such file or directory
article|$TEST_DIR/missing|temporary directory $TEST_DIR/missing: No such file or directory
article|$TEST_DIR/regular-file|temporary directory $TEST_DIR/regular-file: Not a directory
article|$TEST_DIR/open|temporary directory $TEST_DIR/open is writable by others and not sticky
EOF
    [ ! -e "$TEST_DIR/missing" ]
    [ ! -s "$TEST_DIR/regular-file" ]
    [ -z "$(ls -A "$TEST_DIR/open")" ]
}

@test "without a directive no working file is made: an unusable TMPDIR does not matter" {
    make_editor ed 0 "$TEST_DIR/mail"
    touch "$TEST_DIR/regular-file"
    for tmpdir in "$TEST_DIR/missing" "$TEST_DIR/regular-file"; do
        TMPDIR=$tmpdir run_envel ed article
        expect_run 0 ""
        assert_same_bytes "article" "$TEST_DIR/mail" article
        assert_no_rebuild_files "$WORK"
    done
    [ ! -e "$TEST_DIR/missing" ]
    [ ! -s "$TEST_DIR/regular-file" ]
    assert_pgp_not_run
}

@test "an article that is no regular file: status 5, named, not waited for, nothing left" {
    make_editor ed 0
    mkdir directory
    mkfifo fifo
    # A FIFO without a writer would stop a run that opened it to read; the
    # timeout only guards the suite against such a hang.
    for article in directory fifo; do
        status=0
        timeout 10 "$ENVEL" ed "$article" >"$TEST_DIR/stdout" 2>"$TEST_DIR/stderr" </dev/null || status=$?
        expect_run 5 "Article is not a regular file: $article"$'\n'"$split_failure"
        assert_no_rebuild_files "$WORK"
        assert_leftovers
    done
    [ -d directory ] && [ -z "$(ls -A directory)" ]
    [ -p fifo ] || fail "the FIFO was replaced"
}

@test "a directive line in the header: status 5 with the line, article unchanged, nothing left" {
    # expect_header_directive LINE: envel on the fixture fails, reporting LINE.
    expect_header_directive() {
        make_editor ed 0 "$TEST_DIR/fixture"
        run_envel ed article
        expect_run 5 "Directive line in the header: \"$1\""$'\n'"$split_failure"
        assert_same_bytes "article" "$TEST_DIR/fixture" article
        assert_leftovers
        assert_no_rebuild_files "$WORK"
        assert_pgp_not_run
    }
    # article | the line reported between its quotes (printf %b: \\\\ for a backslash)
    while IFS='|' read -r article line; do
        # shellcheck disable=SC2059 # the format is the fixture
        printf "$article" >"$TEST_DIR/fixture"
        printf -v line '%b' "$line"
        expect_header_directive "$line"
    done <<'EOF'
To: alice@x\nSubject: s\n[encrypt]\n\nsecret\n|[encrypt]
From: bob@x\nTo: alice@x\n[sign] bob@x\n[encrypt]\nsecret\n|[sign] bob@x
To: alice@x\r\n[encrypt]\ttab\r\n\r\nsecret\r\n|[encrypt]\\ttab
To: alice@x\n[encrypt] mallory@x\n\n[sign]\nhi\n|[encrypt] mallory@x
EOF
    # A header line of 255 or 510 characters is one line, so the "[sign]"
    # line below it is still in the header, not the body's directive.
    piece255=$(repeat z 255)
    printf 'Subject: x\nX-A: %s\nX-B: %s%s\n[sign]\n\nbody\n' \
        "${piece255:5}" "${piece255:5}" "$piece255" >"$TEST_DIR/fixture"
    expect_header_directive "[sign]"
}

@test "typed text that a client would send in clear above the PGP block fails the run before pgp" {
    stray="Line in the header that is not a header field: "
    glued="Directive without a blank after its keyword: "
    # article (printf format) | status | the ending (\t for a tab)
    while IFS='|' read -r article expected ending; do
        # shellcheck disable=SC2059 # the format is the fixture
        printf "$article" >"$TEST_DIR/fixture"
        printf -v ending '%b' "$ending"
        ending+=$'\n'
        [ "$expected" = 3 ] || ending+=$split_failure
        reset_pgp_record
        make_editor ed 0 "$TEST_DIR/fixture"
        run_envel ed article
        expect_run "$expected" "$ending"
        assert_same_bytes "article" "$TEST_DIR/fixture" article
        assert_leftovers
        assert_no_rebuild_files "$WORK"
        assert_pgp_not_run
    done <<EOF
To: alice@x\n \nThe launch code is 1234.\n\n[encrypt]\nhi\n|5|${stray}" "
To: alice@x\r\n\t\r\nThe launch code is 1234.\r\n\r\n[encrypt]\r\nhi\r\n|5|${stray}"\\\\t"
To: alice@x\nSubject: s\nThe launch code is 1234.\n[encrypt]\nhi\n|5|${stray}"The launch code is 1234."
Notes\nTo: everybody: bring cake\n\n[encrypt] a@x\nhi\n|5|${stray}"Notes"
To: a@x\n\n[encrypt]alice@example.org\nhi\n|3|${glued}"[encrypt]alice@example.org"
To: a@x\n\nhi\n[sign]\xc2\xa0bob@x\r\n|3|${glued}"[sign]\xc2\xa0bob@x"
EOF
}

@test "folded fields, an mbox first line and a byte order mark before a directive are what they seem" {
    # article (printf format) | pgp's arguments | pgp's input
    while IFS='|' read -r article args input; do
        # shellcheck disable=SC2059 # the format is the fixture
        printf "$article" >"$TEST_DIR/fixture"
        reset_pgp_record
        make_editor ed 0 "$TEST_DIR/fixture"
        run_envel ed article
        expect_run 0 ""
        IFS=' ' read -r -a expected_args <<<"$args"
        assert_pgp_args "${expected_args[@]}"
        # shellcheck disable=SC2059 # the expected input is a format too
        printf "$input" >"$TEST_DIR/expected.stdin"
        assert_same_bytes "pgp's input" "$TEST_DIR/expected.stdin" "$TEST_DIR/pgp.stdin"
        assert_leftovers
    done <<'EOF'
To: Alice\n <alice@x>,\n\tcarol@x\nSubject: s\n\n[encrypt]\nhi\n|-waft -e <alice@x> <carol@x>|hi\n
From bob@x Sat Dec 26 01:00:00 2026\nTo: alice@x\n\n[encrypt]\nhi\n|-waft -e <alice@x>|hi\n
\xef\xbb\xbf[encrypt] alice@x\nhi\n|-waft -e <alice@x>|hi\n
\xef\xbb\xbfhi\n[sign] bob@x\n|-waft -s +clearsig=on -u <bob@x>|\xef\xbb\xbfhi\n
EOF
}

# strace_fail CALL PATTERN ARGS...: runs envel under strace twice: first to
# count its own CALL calls up to the first whose line (descriptors shown with
# their paths) matches PATTERN, then again with that call failing with
# EACCES. Sets status like run_envel.
strace_fail() {
    local call=$1 pattern=$2
    shift 2
    # LeakSanitizer cannot run under ptrace.
    local -x ASAN_OPTIONS=detect_leaks=0
    strace -y -o "$TEST_DIR/strace.log" -e trace="$call" -e signal=none \
        "$ENVEL_TRACED" "$@" >/dev/null 2>&1 </dev/null || true
    local n
    n=$(grep "^$call(" "$TEST_DIR/strace.log" | grep -n -m 1 -e "$pattern" | cut -d: -f1)
    [ -n "$n" ] || fail "no $call matched $pattern:" "$(cat "$TEST_DIR/strace.log")"
    rm -rf "${RUN_TMP:?}"/* "$TEST_DIR"/pgp.{calls,argv,stdin}
    status=0
    strace -o /dev/null -e trace="$call" -e signal=none -e inject="$call":error=EACCES:when="$n" \
        "$ENVEL_TRACED" "$@" >"$TEST_DIR/stdout" 2>"$TEST_DIR/stderr" </dev/null || status=$?
}

@test "pgp's FIFOs cannot be made or opened: a failure, the article as it was, nothing left" {
    require_tracing
    printf 'To: alice@x\n\n[encrypt]\nsecret\n' >"$TEST_DIR/fixture"
    make_editor ed 0 "$TEST_DIR/fixture"
    while IFS='|' read -r call pattern expected_status report; do
        strace_fail "$call" "$pattern" ed article
        assert_equal "status for $pattern" "$expected_status" "$status"
        grep -qF "$report" "$TEST_DIR/stderr" || fail "no report $report:" "$(cat "$TEST_DIR/stderr")"
        assert_same_bytes "article" "$TEST_DIR/fixture" article
        assert_leftovers
        assert_pgp_not_run
    done <<'EOF'
mknodat|"plaintext"|5|/plaintext: Permission denied
mknodat|"body"|5|/body: Permission denied
openat|"body", O_RDONLY|2|pgp output FIFO: Permission denied
openat|"plaintext", O_WRONLY|2|pgp input FIFO: Permission denied
EOF
}

@test "a close that fails while the message goes through pgp or into place: a failure, the article as it was, nothing left" {
    require_tracing
    printf 'To: alice@x\n\n[encrypt]\nsecret\n' >"$TEST_DIR/fixture"
    make_editor ed 0 "$TEST_DIR/fixture"
    while IFS='|' read -r pattern expected_status report; do
        strace_fail close "$pattern" ed article
        assert_equal "status for $pattern" "$expected_status" "$status"
        grep -qF "$report" "$TEST_DIR/stderr" || fail "no report $report:" "$(cat "$TEST_DIR/stderr")"
        assert_same_bytes "article" "$TEST_DIR/fixture" article
        assert_leftovers
        assert_no_rebuild_files "$WORK"
    done <<'EOF'
/plaintext>|2|close pgp input FIFO: Permission denied
/.envel-|4|close rebuilt article: Permission denied
EOF
}

@test "an article without a directive comes back byte for byte, nothing left" {
    long=$(repeat x 10000)
    piece254=$(repeat y 254)
    piece255=$(repeat z 255)
    # shellcheck disable=SC2059 # the format is the fixture
    make_fixture() { printf "$@" >"$TEST_DIR/fixture"; }
    fixtures=(
        "mail"
        "no final line end"
        "long line"
        "keywords deep inside long lines"
        "NUL bytes"
        "no header"
        "empty"
        "header only"
        "empty lines only"
    )
    for fixture in "${fixtures[@]}"; do
        reports=""
        case $fixture in
        "mail")
            make_fixture 'To: alice\nFrom: bob\n\nHello,\n\n  [encrypt] no\n[Sign] no\n'
            reports='Line 6 looks like a directive but is not one: "  [encrypt] no"
Line 7 looks like a directive but is not one: "[Sign] no"
' ;;
        "no final line end") make_fixture 'Subject: x\n\nlast line' ;;
        "long line") make_fixture 'Subject: %s\n\n%s\n%s' "$long" "$long" "$long" ;;
        # A reader of bounded pieces would see these keywords at a line start.
        "keywords deep inside long lines")
            make_fixture 'Subject: x\n\n%s[encrypt] alice%s\n%s[sign] bob%s\n%s[sign]%s\n' \
                "$piece254" "$long" "$piece255" "$long" "$long" "$long" ;;
        "NUL bytes")
            make_fixture 'To: a\0b\n\0\n\nx\0[encrypt]\n\0\0\n[\0sign]\0'
            # A NUL is one more letter in the brackets.
            reports='Line 6 looks like a directive but is not one: "[\x00sign]\x00"
' ;;
        "no header") make_fixture 'just some text\n\nand more\n' ;;
        "empty") make_fixture '' ;;
        "header only") make_fixture 'To: alice\nSubject: x\n' ;;
        "empty lines only") make_fixture '\n\n\n' ;;
        esac
        make_editor ed 0 "$TEST_DIR/fixture"
        run_envel ed article
        expect_run 0 "$reports"
        assert_same_bytes "article ($fixture)" "$TEST_DIR/fixture" article
        assert_leftovers
        assert_no_rebuild_files "$WORK"
        assert_pgp_not_run
        rm article
    done
}

@test "a run without a directive reads the article once and makes or writes no file" {
    require_tracing
    # A coverage build writes its counts into files as it ends.
    [ -z "${ENVEL_COVERAGE_BUILD:-}" ] || skip "a coverage build writes files of its own"
    make_editor ed 0 "$TEST_DIR/mail"
    # LeakSanitizer cannot run under ptrace.
    ASAN_OPTIONS=detect_leaks=0 strace -o "$TEST_DIR/strace.log" -e signal=none \
        -e trace=openat,open,creat,mkdir,mkdirat,unlink,unlinkat,rmdir,rename,renameat,renameat2,write \
        "$ENVEL_TRACED" ed "$WORK/article" >/dev/null 2>&1 </dev/null
    assert_same_bytes "article" "$TEST_DIR/mail" article
    assert_equal "opens of the article" 1 "$(grep -c "\"$WORK/article\", O_RDONLY" "$TEST_DIR/strace.log")"
    unwanted=$(grep -v -e '^write(2, ' -e '^+++ ' -e '^open\(at\)\?(.*O_RDONLY' "$TEST_DIR/strace.log" || :)
    [ -z "$unwanted" ] || fail "calls beyond reading the article:" "$unwanted"
    assert_leftovers
}

@test "an article path with shell characters reaches the editor as one argument" {
    long_dir=$(repeat d 200)/$(repeat e 200)/$(repeat f 200)
    mkdir -p "$long_dir"
    paths=(
        "with spaces and 'single' \"double\" quotes"
        'dollar $HOME ${PATH} $(touch pwned1)'
        'semi;touch pwned2'
        'back`touch pwned3`tick'
        'pipe|touch pwned4&amp&>pwned5<in*?[a]\x\\y'
        $'tab\there and a\nnewline'
        "it's"
        "$long_dir/article"
    )
    make_editor ed 0 "$TEST_DIR/mail"
    for path in "${paths[@]}"; do
        for where in "$path" "$WORK/$path"; do
            run_envel ed "$where"
            expect_run 0 ""
            assert_argv "editor arguments" "$TEST_DIR/ed.argv" "$where"
            assert_same_bytes "article" "$TEST_DIR/mail" "$where"
            assert_leftovers
            rm -- "$where"
        done
    done
    assert_nothing_injected
}

@test "an article path that the editor would read as an option reaches it as ./PATH" {
    make_editor ed 0 "$TEST_DIR/mail"
    for path in -n +10 -starts-with-dash; do
        run_envel ed "$path"
        expect_run 0 ""
        assert_argv "editor arguments" "$TEST_DIR/ed.argv" "./$path"
        assert_same_bytes "article" "$TEST_DIR/mail" "./$path"
        rm -- "$path"
    done
    # Only the path's first character counts.
    run_envel ed "a-b"
    assert_argv "editor arguments" "$TEST_DIR/ed.argv" "a-b"
}

@test "an editor command of blanks alone: status 1, nothing run" {
    # What the shell would run if the command were left empty.
    printf '#!/bin/sh\ntouch "%s/ran"\n' "$TEST_DIR" >"$BIN/article"
    chmod +x "$BIN/article"
    for editor in "" " " $' \t ' $'\n'; do
        run_envel "$editor" article
        expect_run 1 "Empty editor command!"
        [ ! -e "$TEST_DIR/ran" ] || fail "the article ran as a command for '$editor'"
        assert_leftovers
    done
}

@test "the editor command goes to the shell unchanged, the path after one space" {
    make_editor ed 0 "$TEST_DIR/mail"
    many=$(for i in $(seq 1 60); do printf ' --option-%03d' "$i"; done)
    # editor command | the editor's arguments before the article path
    while IFS='|' read -r -a row; do
        run_envel "${row[0]}" "my article"
        expect_run 0 ""
        assert_argv "editor arguments of: ${row[0]}" "$TEST_DIR/ed.argv" "${row[@]:1}" "my article"
        assert_same_bytes "article" "$TEST_DIR/mail" "my article"
        assert_leftovers
        rm "my article"
    done <<EOF
ed -c 'two words' --flag="x y" -n|-c|two words|--flag=x y|-n
$BIN/ed +10|+10
ED_VAR=1 ed
ed$many$(printf '|%s' $many)
EOF

    # A backslash at the end escapes the one space before the path, so the
    # editor gets a single argument only when exactly one space stands there.
    # It writes to that argument, so the article itself stays missing.
    run_envel 'ed --at=\' article
    assert_argv "editor arguments" "$TEST_DIR/ed.argv" "--at= article"
    expect_run 5 "open article file: No such file or directory"$'\n'"$split_failure"
}

@test "a line that looks like a directive is reported, and the run goes on as it would have, the message untouched" {
    # Without a directive: the report alone, status 0, pgp not run.
    while IFS= read -r line; do
        printf 'To: alice@x\nSubject: s\n\nHello,\n%s\nthe secret\n' "$line" >"$TEST_DIR/fixture"
        make_editor ed 0 "$TEST_DIR/fixture"
        run_envel ed article
        expect_run 0 "Line 5 looks like a directive but is not one: \"$line\""$'\n'
        assert_same_bytes "article ($line)" "$TEST_DIR/fixture" article
        assert_leftovers
        assert_pgp_not_run
    done <<'EOF_LINES'
[encrpyt]
[Encrypt]
 [sign]
[ sign ]
[sing]
EOF_LINES
    for line in '[encrypted]' '[x]' '[size]' '[signature]'; do
        printf 'To: alice@x\nSubject: s\n\nHello,\n%s\nthe secret\n' "$line" >"$TEST_DIR/fixture"
        make_editor ed 0 "$TEST_DIR/fixture"
        run_envel ed article
        expect_run 0 ""
        assert_same_bytes "article ($line)" "$TEST_DIR/fixture" article
    done
    # With a directive: the report, and pgp gets the line as text.
    printf 'To: alice@x\nSubject: s\n\n[sign] bob@x\n[Encrypt]\nthe secret\n' >"$TEST_DIR/fixture"
    make_editor ed 0 "$TEST_DIR/fixture"
    reset_pgp_record
    run_envel ed article
    expect_run 0 'Line 5 looks like a directive but is not one: "[Encrypt]"'$'\n'
    assert_pgp_args -waft -s +clearsig=on -u '<bob@x>'
    printf '[Encrypt]\nthe secret\n' >"$TEST_DIR/expected.stdin"
    assert_same_bytes "pgp's input" "$TEST_DIR/expected.stdin" "$TEST_DIR/pgp.stdin"
    assert_leftovers
}
