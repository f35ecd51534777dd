# SPDX-License-Identifier: MIT
# Shared setup, stand-ins and assertions for the black-box runs of envel.
#
# Each test works in its own directory TEST_DIR:
#   bin/   first on PATH: scripted editors and, where a suite wants it, the
#          stand-in pgp
#   tmp/   the TMPDIR envel runs with, so that its run directory can be listed
#   work/  the current directory; articles live here
# A passing test removes TEST_DIR; a failing one keeps it and prints its path.

: "${ENVEL:?set ENVEL to the envel binary under test}"
case $ENVEL in
/*) ;;
*) ENVEL=$PWD/$ENVEL ;;
esac

# The binary that the strace-based cases run: the dumpable test build where
# one is given, since strace cannot follow a non-dumpable process's calls
# without root; else envel itself.
ENVEL_TRACED=${ENVEL_TRACEABLE:-$ENVEL}
case $ENVEL_TRACED in
/*) ;;
*) ENVEL_TRACED=$PWD/$ENVEL_TRACED ;;
esac

# require_tracing: skips the case where strace cannot trace the traced
# binary's calls.
require_tracing() {
    strace -o /dev/null true 2>/dev/null || skip "strace cannot trace here (ptrace not permitted)"
    [ "$(id -u)" -eq 0 ] || [ -n "${ENVEL_TRACEABLE:-}" ] ||
        skip "needs root or ENVEL_TRACEABLE: envel is not dumpable, and strace cannot read its calls"
}

envel_setup() {
    TEST_DIR=$(mktemp -d "${TMPDIR:-/tmp}/cli-test.XXXXXX")
    BIN=$TEST_DIR/bin
    RUN_TMP=$TEST_DIR/tmp
    WORK=$TEST_DIR/work
    mkdir "$BIN" "$RUN_TMP" "$WORK"
    export TMPDIR=$RUN_TMP
    export PATH=$BIN:$PATH
    cd "$WORK" || return
    BANNER=$(expected_banner) || return
    BANNER=${BANNER%x}
}

# The banner as it is meant to read, with the version that CMakeLists.txt
# names: written out here, so that a banner the program garbles is caught.
expected_banner() {
    local version
    version=$(sed -n 's/^project(envel VERSION \([0-9.]*\) .*/\1/p' "$BATS_TEST_DIRNAME/../../CMakeLists.txt")
    [ -n "$version" ] || fail "no version in CMakeLists.txt" || return
    printf '%s\n' \
        "envel - encryption and signing for mail and news" \
        "" \
        "envel $version, free software under the MIT licence" \
        "usage: envel EDITOR-COMMAND ARTICLE" \
        'A body line "[encrypt] [RECIPIENT]" encrypts the body, "[sign] [SIGNER]" signs it.'
    # The command substitution would drop the last line end.
    printf x
}

envel_teardown() {
    cd /
    if [ -n "${BATS_TEST_COMPLETED:-}" ]; then
        rm -rf "$TEST_DIR"
    else
        echo "# kept the failed test's directory: $TEST_DIR" >&3
    fi
}

fail() {
    printf '%s\n' "$@" >&2
    return 1
}

# read_exact VAR FILE: the file's bytes, trailing line ends included (no NULs).
read_exact() {
    local text
    text=$(cat "$2" && printf x) || return 1
    printf -v "$1" '%s' "${text%x}"
}

# run_envel ARGS...: runs envel with stdin from /dev/null; sets status, and
# leaves its streams in $TEST_DIR/stdout and $TEST_DIR/stderr.
run_envel() {
    status=0
    "$ENVEL" "$@" >"$TEST_DIR/stdout" 2>"$TEST_DIR/stderr" </dev/null || status=$?
}

# assert_same_bytes LABEL EXPECTED_FILE ACTUAL_FILE
assert_same_bytes() {
    [ -e "$3" ] || fail "$1: $3 does not exist"
    cmp -s -- "$2" "$3" && return 0
    echo "$1 differs (cat -A view: - expected, + actual):" >&2
    diff -u <(cat -A -- "$2") <(cat -A -- "$3") | tail -n +3 | head -n 40 >&2
    return 1
}

# assert_content LABEL EXPECTED_TEXT ACTUAL_FILE
assert_content() {
    printf '%s' "$2" >"$TEST_DIR/expected"
    assert_same_bytes "$1" "$TEST_DIR/expected" "$3"
}

assert_equal() {
    [ "$2" = "$3" ] || fail "$1: expected '$2', got '$3'"
}

# expect_run STATUS TAIL: the last run ended with STATUS, wrote nothing to
# stdout, and wrote exactly the banner and then TAIL to stderr.
expect_run() {
    assert_equal "exit status" "$1" "$status" || { cat -A "$TEST_DIR/stderr" >&2; return 1; }
    assert_content "stdout" "" "$TEST_DIR/stdout"
    assert_content "stderr" "$BANNER$2" "$TEST_DIR/stderr"
}

# expect_run_ending STATUS TAIL: like expect_run, but other programs' reports
# may stand between the banner and TAIL.
expect_run_ending() {
    assert_equal "exit status" "$1" "$status" || { cat -A "$TEST_DIR/stderr" >&2; return 1; }
    assert_content "stdout" "" "$TEST_DIR/stdout"
    local err
    read_exact err "$TEST_DIR/stderr"
    [[ $err == "$BANNER"* ]] || { cat -A "$TEST_DIR/stderr" >&2; fail "stderr does not begin with the banner"; }
    [[ $err == *"$2" ]] || { cat -A "$TEST_DIR/stderr" >&2; fail "stderr does not end with: $2"; }
}

# What is left under envel's TMPDIR, one entry a line with its mode, the
# run's random directory name written envel-XXXXXX.
leftovers() {
    (cd "$RUN_TMP" && find . -mindepth 1 -printf '%m %P\n') |
        sed 's/envel-[A-Za-z0-9]\{6\}/envel-XXXXXX/' | sort
}

# assert_leftovers [ENTRY...]: entries as leftovers prints them.
assert_leftovers() {
    local expected=""
    [ $# -eq 0 ] || expected=$(printf '%s\n' "$@" | sort)
    local actual
    actual=$(leftovers)
    [ "$actual" = "$expected" ] || fail "left in TMPDIR:" "${actual:-(nothing)}" "expected:" "${expected:-(nothing)}"
}

# The run directory that the last run's pgp command line names.
reported_run_dir() {
    local dir
    dir=$(sed -n 's|.* < \(.*/envel-[A-Za-z0-9]\{6\}\)/plaintext > .*|\1|p' "$TEST_DIR/stderr")
    [ -n "$dir" ] || fail "no pgp command line in the report:" "$(cat -A "$TEST_DIR/stderr")"
    printf '%s' "$dir"
}

# No rebuilt-article file stayed beside the article in DIR.
assert_no_rebuild_files() {
    local stray
    stray=$(find "$1" -maxdepth 1 -name '.envel-*')
    [ -z "$stray" ] || fail "left beside the article: $stray"
}

# make_editor NAME STATUS [FIXTURE]: a scripted editor $BIN/NAME that records
# its arguments, NUL-separated, in $TEST_DIR/NAME.argv, copies FIXTURE over
# its last argument (the article) when given, and exits with STATUS.
make_editor() {
    local name=$1 status=$2 fixture=${3-}
    {
        echo '#!/bin/sh'
        echo "printf '%s\\0' \"\$@\" >'$TEST_DIR/$name.argv'"
        if [ -n "$fixture" ]; then
            echo 'for article; do :; done'
            echo "cat '$fixture' >\"\$article\" || exit 99"
        fi
        echo "exit $status"
    } >"$BIN/$name"
    chmod +x "$BIN/$name"
}

# assert_argv LABEL FILE ARG...: FILE holds exactly ARG..., NUL-separated.
assert_argv() {
    local label=$1 file=$2
    shift 2
    [ -e "$file" ] || fail "$label: not run"
    printf '%s\0' "$@" >"$TEST_DIR/expected.argv"
    assert_same_bytes "$label" "$TEST_DIR/expected.argv" "$file"
}

# install_stand_in_pgp [STATUS]: a `pgp` first on PATH that writes each
# argument on its own line to $TEST_DIR/pgp.argv, copies its stdin to
# $TEST_DIR/pgp.stdin, writes $TEST_DIR/pgp.output to stdout and exits with
# STATUS. Each call adds a line to $TEST_DIR/pgp.calls.
install_stand_in_pgp() {
    local status=${1:-0}
    printf -- '-----BEGIN PGP MESSAGE-----\nstand-in output\n-----END PGP MESSAGE-----\n' >"$TEST_DIR/pgp.output"
    cat >"$BIN/pgp" <<EOF
#!/bin/sh
echo call >>'$TEST_DIR/pgp.calls'
printf '%s\n' "\$@" >'$TEST_DIR/pgp.argv'
cat >'$TEST_DIR/pgp.stdin'
cat '$TEST_DIR/pgp.output'
exit $status
EOF
    chmod +x "$BIN/pgp"
}

# Forgets what the stand-in recorded, for the next run.
reset_pgp_record() {
    rm -f "$TEST_DIR/pgp.calls" "$TEST_DIR/pgp.argv" "$TEST_DIR/pgp.stdin"
}

assert_pgp_not_run() {
    [ ! -e "$TEST_DIR/pgp.calls" ] || fail "pgp ran with:" "$(cat "$TEST_DIR/pgp.argv")"
}

# assert_pgp_args ARG...: the one pgp call got exactly ARG...
assert_pgp_args() {
    [ -e "$TEST_DIR/pgp.calls" ] || fail "pgp did not run"
    assert_equal "pgp calls" 1 "$(wc -l <"$TEST_DIR/pgp.calls")"
    printf '%s\n' "$@" >"$TEST_DIR/expected.pgp.argv"
    assert_same_bytes "pgp arguments" "$TEST_DIR/expected.pgp.argv" "$TEST_DIR/pgp.argv"
}

# No file named pwned* came into being anywhere under TEST_DIR.
assert_nothing_injected() {
    local made
    made=$(find "$TEST_DIR" -name 'pwned*')
    [ -z "$made" ] || fail "a shell command ran: $made"
}

# repeat CHAR N: CHAR N times.
repeat() {
    local spaces
    printf -v spaces '%*s' "$2" ''
    printf '%s' "${spaces// /$1}"
}
