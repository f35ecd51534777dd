#!/usr/bin/env bats
# SPDX-License-Identifier: MIT
# A failed run on a terminal holds the screen until Enter: a client repaints
# over what envel and GnuPG wrote as soon as its editor ends. envel runs in a
# tmux pane with the real pgp and a recipient that has no key.

load lib

# The two lines of the prompt after a failed run.
failure_lines="The message was NOT encrypted or signed; it is as you left it.
$failure_pause"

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
    tmux_stop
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
    wait_for_screen "$failure_pause"
    screen_text | grep -qF "gpg: 0x0123456789ABCDEF: skipped: No public key" || { show_screen; false; }
    # The working files went before the wait began.
    [ ! -e "$status_file" ]
    [ -z "$(ls -A "$TMPDIR")" ]
    # The final text has a line end of its own, and the prompt comes last.
    [ "$(screen_from '^Error executing pgp!' | tail -n 2)" = "$failure_lines" ] ||
        { show_screen; false; }
    tmux -S "$tmux_socket" send-keys Enter
    wait_for_file "$status_file"
    [ "$(cat "$status_file")" = 2 ]
    assert_nothing_left
}

@test "a ^C during the wait ends the run by SIGINT, with nothing left" {
    run_in_pane "$ENVEL" true "$article"
    wait_for_screen "$failure_pause"
    tmux -S "$tmux_socket" send-keys C-c
    wait_for_file "$status_file"
    [ "$(cat "$status_file")" = $((128 + 2)) ]
    assert_nothing_left
}

@test "a failure whose text has no line end gets one on a terminal before the prompt" {
    run_in_pane "$ENVEL" false "$article"
    wait_for_screen "$failure_pause"
    [ "$(screen_from '^Error executing editor!')" = "Error executing editor!
$failure_lines" ] || { show_screen; false; }
    tmux -S "$tmux_socket" send-keys Enter
    wait_for_file "$status_file"
    [ "$(cat "$status_file")" = 2 ]
}

# An editor that changes the article on each call after the first as the
# sed scripts named in EDITS (one a call, "-" for none) say, and counts its
# calls in $work/calls.
write_editing_editor() {
    cat > "$work/editor" <<'EOF_EDITOR'
#!/bin/sh
set -eu
calls=$(($(cat "$CALLS" 2>/dev/null || echo 0) + 1))
echo "$calls" > "$CALLS"
edit=$(printf '%s\n' "$EDITS" | sed -n "${calls}p")
[ -z "$edit" ] || [ "$edit" = - ] || sed -i "$edit" "$1"
EOF_EDITOR
    chmod +x "$work/editor"
    export CALLS=$work/calls
}

# How often the prompt after a failure stands in the pane, its history
# included.
prompts_shown() {
    tmux -S "$tmux_socket" capture-pane -p -S - | grep -cF "$failure_pause" || true
}

@test "a failed run, then e: the editor runs again on the article, and the fixed message is encrypted" {
    write_editing_editor
    export EDITS=$'-\ns/0x0123456789ABCDEF/alice@example.org/'
    run_in_pane "$ENVEL" "$work/editor" "$article"
    wait_for_screen "$failure_pause"
    tmux -S "$tmux_socket" send-keys e Enter
    wait_for_file "$status_file"
    [ "$(cat "$status_file")" = 0 ] || { show_screen; false; }
    [ "$(cat "$CALLS")" = 2 ]
    [ "$(prompts_shown)" = 1 ] || { show_screen; false; }
    printf 'the secret\n' > "$work/expected"
    assert_encrypted_for_alice "$article" "$work/expected" "the secret"
    [ -z "$(ls -A "$TMPDIR")" ]
}

@test "e twice, then Enter: three runs, each with its prompt, and the last run's status" {
    write_editing_editor
    # pgp finds no key (2), then a glued keyword (3), then a stray header line (5).
    export EDITS=$'-\ns/^\\[encrypt\\] /[encrypt]x /\n1a stray'
    run_in_pane "$ENVEL" "$work/editor" "$article"
    wait_for_screen "$failure_pause"
    tmux -S "$tmux_socket" send-keys e Enter
    wait_for_screen "Directive without a blank after its keyword"
    tmux -S "$tmux_socket" send-keys e Enter
    wait_for_screen "Line in the header that is not a header field"
    [ ! -e "$status_file" ]
    [ "$(prompts_shown)" = 3 ] || { show_screen; false; }
    tmux -S "$tmux_socket" send-keys Enter
    wait_for_file "$status_file"
    [ "$(cat "$status_file")" = 5 ] || { show_screen; false; }
    [ "$(cat "$CALLS")" = 3 ]
    [ -z "$(ls -A "$TMPDIR")" ]
}

near_miss_prompt="Press e and Enter to edit it, or Enter to go on."

@test "a line that looks like a directive at a terminal: the report and a prompt; e edits it, and the message is encrypted" {
    printf 'To: alice@example.org\nSubject: Keys\n\n[Encrypt]\nthe secret\n' > "$article"
    write_editing_editor
    export EDITS=$'-\ns/^\\[Encrypt\\]$/[encrypt]/'
    run_in_pane "$ENVEL" "$work/editor" "$article"
    wait_for_screen "$near_miss_prompt"
    [ "$(screen_from '^Line 4 looks' | head -n 3)" = 'Line 4 looks like a directive but is not one: "[Encrypt]"
The message is NOT encrypted or signed by it.
Press e and Enter to edit it, or Enter to go on.' ] || { show_screen; false; }
    tmux -S "$tmux_socket" send-keys e Enter
    wait_for_file "$status_file"
    [ "$(cat "$status_file")" = 0 ] || { show_screen; false; }
    [ "$(cat "$CALLS")" = 2 ]
    printf 'the secret\n' > "$work/expected"
    assert_encrypted_for_alice "$article" "$work/expected" "the secret"
    [ -z "$(ls -A "$TMPDIR")" ]
}

@test "a line that looks like a directive at a terminal: Enter goes on as the run would have, the message untouched" {
    printf 'To: alice@example.org\nSubject: Keys\n\n [sign]\nthe text\n' > "$article"
    cp "$article" "$work/as-written"
    run_in_pane "$ENVEL" true "$article"
    wait_for_screen "$near_miss_prompt"
    [ ! -e "$status_file" ]
    tmux -S "$tmux_socket" send-keys Enter
    wait_for_file "$status_file"
    [ "$(cat "$status_file")" = 0 ] || { show_screen; false; }
    [ "$(prompts_shown)" = 0 ] || { show_screen; false; }
    assert_nothing_left
}

# expect_no_wait STATUS COMMAND...: the command, run in the pane, ends by
# itself with STATUS and never shows the prompt.
expect_no_wait() {
    local expected=$1
    shift
    run_in_pane "$@"
    wait_for_file "$status_file"
    [ "$(cat "$status_file")" = "$expected" ] || { show_screen; false; }
    ! screen_text | grep -qF "Press e and Enter" || { show_screen; false; }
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
