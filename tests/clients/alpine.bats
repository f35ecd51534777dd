#!/usr/bin/env bats
# SPDX-License-Identifier: MIT
# Real alpine, in a terminal of tmux, composing through envel: with
# enable-alternate-editor-implicitly alpine runs its editor= setting as
# soon as the cursor is in the body, which a mailto: URL with the subject
# puts it in at once. alpine hands the editor the body alone, without a
# header, so the directives name their addresses. ^X and y send the message
# to a stand-in sendmail.

load lib

setup() {
    client_setup
    mkdir -p "$work/Mail"
    : > "$work/Mail/inbox"
    # No copy of a sent message is kept, and no greeting for a new version
    # comes first; the From: line names bob, who would else be the login.
    # alpine sends the body in the smallest character set that holds it
    # unless told, which would recode a signed text after signing.
    # format=flowed would add a space to every line that begins with one.
    cat > "$work/pinerc" <<EOF_PINERC
editor=$ENVEL $clients_bin/compose
feature-list=enable-alternate-editor-implicitly,quell-flowed-text
posting-character-set=UTF-8
sendmail-path=$clients_bin/sendmail
personal-name=Bob
user-domain=example.org
customized-hdrs=From: Bob <bob@example.org>
inbox-path=$work/Mail/inbox
default-fcc=""
last-version-used=2.26
EOF_PINERC
}

teardown() {
    client_teardown
}

# Starts alpine composing a message to alice@example.org with the given
# subject, which runs the editor at once.
start_alpine_compose() {
    tmux_start env HOME="$work" TERM=screen LANG=C.UTF-8 \
        alpine -p "$work/pinerc" -P /dev/null -url "mailto:alice@example.org?subject=${1// /%20}"
}

# Composes, sends with ^X and y, waits for the stand-in sendmail to have
# saved the message and writes it, as a receiving client reads it, to
# $work/received.
send_with_alpine() {
    start_alpine_compose "$1"
    wait_for_screen "Alternate editor done"
    tmux -S "$tmux_socket" send-keys C-x
    wait_for_screen "Send message?"
    tmux -S "$tmux_socket" send-keys y
    wait_for_file "$SENT_FILE"
    received_message "$SENT_FILE" > "$work/received"
}

assert_alpine_headers() {
    [ "$(header_value "$SENT_FILE" From)" = "Bob <bob@example.org>" ]
    [ "$(header_value "$SENT_FILE" To)" = alice@example.org ]
    [ "$(header_value "$SENT_FILE" Subject)" = "$1" ]
    [ -n "$(header_value "$SENT_FILE" Message-ID)" ]
    [ -n "$(header_value "$SENT_FILE" Date)" ]
}

@test "[encrypt] alice@example.org: alpine sends a body that decrypts for alice to the typed text" {
    printf 'Hello Alice,\n[encrypt] alice@example.org\nthe meeting moved to room 4.\nGrüße, Bob\n' > "$BODY_FILE"
    send_with_alpine "Room change"
    assert_alpine_headers "Room change"
    printf 'Hello Alice,\nthe meeting moved to room 4.\nGrüße, Bob\n' > "$work/expected"
    assert_encrypted_for_alice "$work/received" "$work/expected" 'room 4'
}

# alpine sends text that is not plain ASCII quoted-printable, as the one
# part of a multipart message; the signature holds for the decoded text.
@test "[sign] bob@example.org: the text alpine sends is clearsigned and verifies as bob" {
    printf '[sign] bob@example.org\nThe build is green.\nGrüße, Bob\n' > "$BODY_FILE"
    send_with_alpine "Status"
    assert_alpine_headers "Status"
    printf 'The build is green.\nGrüße, Bob\n' > "$work/expected"
    assert_signed_by_bob "$work/received" "$work/expected"
}

@test "without a directive alpine sends the text byte for byte as the editor wrote it" {
    printf 'Hi,\n  [encrypt] not at the line start\nTo: carol@example.org\n\nsee [sign] below\nGrüße\ttab, trailing space \n' > "$BODY_FILE"
    go_on_at_near_miss='"  [encrypt] not at the line start"'
    send_with_alpine "Plain"
    assert_alpine_headers "Plain"
    message_body "$work/received" > "$work/sent-body"
    cmp "$BODY_FILE" "$work/sent-body"
}

@test "when pgp fails alpine offers the file, and answered n it keeps the body empty and sends nothing" {
    printf 'the secret\n[encrypt] nobody@example.org\nmore secret\n' > "$BODY_FILE"
    start_alpine_compose "Failed"
    wait_for_screen_past_pause "Alt editor failed, use file" "Error executing pgp!"
    tmux -S "$tmux_socket" send-keys n
    wait_for_screen "Alternate editor terminated abnormally"
    tmux -S "$tmux_socket" send-keys C-c
    wait_for_screen "Cancel message"
    tmux -S "$tmux_socket" send-keys c
    wait_for_pane_end
    [ ! -e "$SENT_FILE" ]
    # alpine keeps the cancelled message, with the body it had.
    [ -e "$work/dead.letter" ]
    run grep -c secret "$work/dead.letter"
    [ "$output" = 0 ]
}

@test "reading what envel sent: | gpg --decrypt 2>&1 in alpine's message view shows the text and bob's good signature" {
    printf 'From: bob@example.org\nTo: alice@example.org\nSubject: Secret\nDate: Sat, 26 Dec 2026 08:00:00 +0000\nMessage-ID: <1@example.org>\n\n[encrypt]\n[sign]\nthe secret text\n' \
        > "$work/message"
    "$ENVEL" true "$work/message" 2> /dev/null
    { echo "From bob@example.org Sat Dec 26 08:00:00 2026"; cat "$work/message"; echo; } > "$work/Mail/inbox"
    tmux_start env HOME="$work" TERM=screen LANG=C.UTF-8 alpine -p "$work/pinerc" -P /dev/null -i
    # A first start greets before it opens the inbox.
    wait_for_screen "E Exit this greeting"
    tmux -S "$tmux_socket" send-keys E
    wait_for_screen "MESSAGE INDEX"
    tmux -S "$tmux_socket" send-keys Enter
    wait_for_screen "-----BEGIN PGP MESSAGE-----"
    tmux -S "$tmux_socket" send-keys '|'
    wait_for_screen "Pipe message 1 to :"
    tmux -S "$tmux_socket" send-keys -l "gpg --decrypt 2>&1"
    tmux -S "$tmux_socket" send-keys Enter
    wait_for_screen 'gpg: Good signature from "bob@example.org"'
    screen_text | grep -qx "the secret text" || { show_screen; false; }
}
