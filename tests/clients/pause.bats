#!/usr/bin/env bats
# SPDX-License-Identifier: MIT
# A failed run on a terminal holds the screen until Enter: a client repaints
# over what envel and GnuPG wrote as soon as its editor ends. envel runs in a
# tmux pane with the real pgp and a recipient that has no key.

load lib

setup() {
    client_setup
    article=$work/article
    status_file=$work/status
    # Only the header and the directive: the editor is `true`. A key ID
    # goes to pgp unasked, so that GnuPG itself fails on it.
    printf 'To: nobody@example.org\nFrom: bob@example.org\nSubject: Keys\n\n[encrypt] 0x0123456789ABCDEF\nthe secret\n' \
        > "$article"
    cp "$article" "$work/as-written"
}

teardown() {
    client_teardown
}

# Runs envel with the given arguments in the tmux pane, with the pane's
# terminal as its controlling terminal and error stream, and its status in
# $status_file when it ends. The shell around it catches SIGINT rather than
# die of a ^C meant for envel, and envel starts with SIGINT at its default.
# A pane of an earlier run goes first, so that the screen is this run's.
run_in_pane() {
    rm -f "$status_file"
    tmux -S "$tmux_socket" kill-server 2>/dev/null || true
    tmux_start sh -c 'trap : INT; "$@" < /dev/null > /dev/null; echo $? > "$0.part"; mv "$0.part" "$0"' \
        "$status_file" "$@"
}

assert_nothing_left() {
    [ -z "$(ls -A "$TMPDIR")" ] || { ls -lA "$TMPDIR"; false; }
    cmp "$work/as-written" "$article"
}

# The screen's lines from the one that holds the fixed text on, up to the
# prompt, empty lines left out.
screen_from() {
    screen_text | sed -n "/$1/,\$p" | sed '/^$/d'
}

@test "a failing pgp on a terminal: GnuPG's reason and the prompt stay until Enter, with nothing left meanwhile" {
    run_in_pane "$ENVEL" true "$article"
    wait_for_screen "Press Enter to return to the mail client."
    screen_text | grep -qF "gpg: 0x0123456789ABCDEF: skipped: No public key" || { show_screen; false; }
    # The working files went before the wait began.
    [ ! -e "$status_file" ]
    [ -z "$(ls -A "$TMPDIR")" ]
    # The final text has a line end of its own, and the prompt comes last.
    [ "$(screen_from '^Error executing pgp!' | tail -n 1)" = "Press Enter to return to the mail client." ] ||
        { show_screen; false; }
    tmux -S "$tmux_socket" send-keys Enter
    wait_for_file "$status_file"
    [ "$(cat "$status_file")" = 2 ]
    assert_nothing_left
}

@test "a ^C during the wait ends the run by SIGINT, with nothing left" {
    run_in_pane "$ENVEL" true "$article"
    wait_for_screen "Press Enter to return to the mail client."
    tmux -S "$tmux_socket" send-keys C-c
    wait_for_file "$status_file"
    [ "$(cat "$status_file")" = $((128 + 2)) ]
    assert_nothing_left
}

@test "a failure whose text has no line end gets one on a terminal before the prompt" {
    run_in_pane "$ENVEL" false "$article"
    wait_for_screen "Press Enter to return to the mail client."
    [ "$(screen_from '^Error executing editor!')" = "Error executing editor!
Press Enter to return to the mail client." ] || { show_screen; false; }
    tmux -S "$tmux_socket" send-keys Enter
    wait_for_file "$status_file"
    [ "$(cat "$status_file")" = 2 ]
}

# expect_no_wait STATUS COMMAND...: the command, run in the pane, ends by
# itself with STATUS and never shows the prompt.
expect_no_wait() {
    local expected=$1
    shift
    run_in_pane "$@"
    wait_for_file "$status_file"
    [ "$(cat "$status_file")" = "$expected" ] || { show_screen; false; }
    ! screen_text | grep -qF "Press Enter" || { show_screen; false; }
}

@test "no wait on success, for the argument count, without a controlling terminal, or with the error stream in a file" {
    expect_no_wait 1 "$ENVEL" true
    # setsid takes the controlling terminal away; the error stream stays on
    # the pane's terminal.
    expect_no_wait 2 setsid -w "$ENVEL" true "$article"
    assert_nothing_left
    # In a file the run's texts are what they are without a terminal: the
    # command line's own line end comes last.
    expect_no_wait 2 sh -c '"$0" true "$1" 2> "$2"' "$ENVEL" "$article" "$work/stderr"
    grep -qxF "gpg: 0x0123456789ABCDEF: skipped: No public key" "$work/stderr"
    [[ "$(tail -n 1 "$work/stderr")" == "Error executing pgp!Command-line: pgp "*"/body" ]] ||
        { cat -A "$work/stderr"; false; }
    assert_nothing_left
    printf 'Subject: Plain\n\nno directive\n' > "$article"
    expect_no_wait 0 "$ENVEL" true "$article"
}
