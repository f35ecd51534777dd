#!/usr/bin/env bats
# SPDX-License-Identifier: MIT
# Real bsd-mailx, in a terminal of tmux, composing through envel: `~v` runs
# VISUAL and `~e` runs EDITOR on the body typed so far, which mailx hands
# over alone, without a header; so the directives name their addresses.
# The message goes to a stand-in sendmail. `mailx` is an alternative that
# other packages provide too, so this one is called by its own name.

load lib

setup() {
    client_setup
    # Debian's /etc/mail.rc asks for Cc: at the end of every message.
    cat > "$work/.mailrc" <<EOF_MAILRC
set VISUAL="$ENVEL $clients_bin/compose"
set EDITOR="$ENVEL $clients_bin/compose"
set sendmail=$clients_bin/sendmail
unset askcc
EOF_MAILRC
}

teardown() {
    client_teardown
}

# Starts mailx on a message to alice@example.org with the given subject and
# runs the editor with the given escape (~v or ~e) on the empty body.
start_mailx_edit() {
    tmux_start env HOME="$work" TERM=screen LANG=C.UTF-8 \
        /usr/bin/bsd-mailx -r bob@example.org -s "$1" alice@example.org
    tmux -S "$tmux_socket" send-keys "$2" Enter
}

# Composes with the escape, ends the message with ^D and waits for the
# stand-in sendmail to have saved it.
send_with_mailx() {
    start_mailx_edit "$1" "$2"
    wait_for_screen "(continue)"
    tmux -S "$tmux_socket" send-keys C-d
    wait_for_file "$SENT_FILE"
}

assert_mailx_headers() {
    [ "$(header_value "$SENT_FILE" From)" = bob@example.org ]
    [ "$(header_value "$SENT_FILE" To)" = alice@example.org ]
    [ "$(header_value "$SENT_FILE" Subject)" = "$1" ]
    [ "$(header_value "$SENT_FILE" Content-Type)" = 'text/plain; charset="UTF-8"' ]
    [ "$(header_value "$SENT_FILE" Content-Transfer-Encoding)" = 8bit ]
}

@test "[encrypt] alice@example.org under ~v: mailx sends a body that decrypts for alice to the typed text" {
    printf 'Hello Alice,\n[encrypt] alice@example.org\nthe meeting moved to room 4.\nGrüße, Bob\n' > "$BODY_FILE"
    send_with_mailx "Room change" "~v"
    assert_mailx_headers "Room change"
    printf 'Hello Alice,\nthe meeting moved to room 4.\nGrüße, Bob\n' > "$work/expected"
    assert_encrypted_for_alice "$SENT_FILE" "$work/expected" 'room 4'
}

@test "[sign] bob@example.org under ~e: the body mailx sends is clearsigned text that verifies as bob" {
    printf '[sign] bob@example.org\nThe build is green.\nGrüße, Bob\n' > "$BODY_FILE"
    send_with_mailx "Status" "~e"
    assert_mailx_headers "Status"
    printf 'The build is green.\nGrüße, Bob\n' > "$work/expected"
    assert_signed_by_bob "$SENT_FILE" "$work/expected"
}

@test "without a directive mailx sends the body byte for byte as the editor wrote it" {
    printf 'Hi,\n  [encrypt] not at the line start\nTo: carol@example.org\n\nsee [sign] below\nGrüße\ttab, trailing space \n' > "$BODY_FILE"
    go_on_at_near_miss='"  [encrypt] not at the line start"'
    send_with_mailx "Plain" "~v"
    assert_mailx_headers "Plain"
    message_body "$SENT_FILE" > "$work/sent-body"
    cmp "$BODY_FILE" "$work/sent-body"
}

@test "when pgp fails mailx keeps the text in the clear under envel's report, and ~x sends nothing" {
    printf 'the secret\n[encrypt] nobody@example.org\nmore secret\n' > "$BODY_FILE"
    start_mailx_edit "Failed" "~v"
    # mailx has no report of its own: it takes the file back whatever the
    # editor's status, and envel's report stays above its prompt.
    wait_for_screen_past_pause "(continue)" "Error executing pgp!"
    screen_text | grep -qF "Error executing pgp!"
    tmux -S "$tmux_socket" send-keys "~p" Enter
    wait_for_screen "[encrypt] nobody@example.org"
    tmux -S "$tmux_socket" send-keys "~x" Enter
    wait_for_pane_end
    [ ! -e "$SENT_FILE" ]
    [ ! -e "$work/dead.letter" ]
}
