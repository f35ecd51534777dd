#!/usr/bin/env bats
# SPDX-License-Identifier: MIT
# Real neomutt, in a terminal of tmux, composing through envel as mutt does:
# the scripted editor writes the body, neomutt shows its compose menu, `y`
# sends the message to a stand-in sendmail, and the saved message is read
# with GnuPG.

load lib

setup() {
    client_setup
    # neomutt puts the passwd name in place of an empty realname, so From:
    # always begins with a name; envel signs as the address behind it.
    write_muttrc Bob
}

teardown() {
    client_teardown
}

# Composes a message to alice@example.org with the given subject whose body
# is $BODY_FILE.
start_neomutt() {
    tmux_start env HOME="$work" TERM=screen LANG=C.UTF-8 \
        neomutt -n -F "$work/muttrc" -s "$1" alice@example.org
}

# Composes such a message, sends it, and waits for the stand-in to have
# saved it.
send_with_neomutt() {
    start_neomutt "$1"
    send_from_compose_menu
}

assert_neomutt_headers() {
    [ "$(header_value "$SENT_FILE" From)" = "Bob <bob@example.org>" ]
    [ "$(header_value "$SENT_FILE" To)" = alice@example.org ]
    [ "$(header_value "$SENT_FILE" Subject)" = "$1" ]
    [ -n "$(header_value "$SENT_FILE" Message-ID)" ]
    [ -n "$(header_value "$SENT_FILE" Date)" ]
    [ "$(header_value "$SENT_FILE" Content-Type)" = "text/plain; charset=utf-8" ]
}

@test "[encrypt]: neomutt sends its headers over a body that decrypts for the To: address" {
    printf 'Hello Alice,\n[encrypt]\nthe meeting moved to room 4.\nGrüße, Bob\n' > "$BODY_FILE"
    send_with_neomutt "Room change"
    assert_neomutt_headers "Room change"
    printf 'Hello Alice,\nthe meeting moved to room 4.\nGrüße, Bob\n' > "$work/expected"
    assert_encrypted_for_alice "$SENT_FILE" "$work/expected" 'room 4'
}

@test "[sign]: the body neomutt sends is clearsigned text that verifies as bob" {
    printf '[sign]\nThe build is green.\nGrüße, Bob\n' > "$BODY_FILE"
    send_with_neomutt "Status"
    assert_neomutt_headers "Status"
    printf 'The build is green.\nGrüße, Bob\n' > "$work/expected"
    assert_signed_by_bob "$SENT_FILE" "$work/expected"
}

@test "without a directive neomutt sends the body byte for byte as the editor wrote it" {
    printf 'Hi,\n  [encrypt] not at the line start\nTo: carol@example.org\n\nsee [sign] below\nGrüße\ttab, trailing space \n' > "$BODY_FILE"
    send_with_neomutt "Plain"
    assert_neomutt_headers "Plain"
    message_body "$SENT_FILE" > "$work/sent-body"
    cmp "$BODY_FILE" "$work/sent-body"
}

@test "when pgp fails the reason stays on the screen until Enter, then neomutt reports the failed editor" {
    printf 'the secret\n[encrypt] nobody@example.org\nmore secret\n' > "$BODY_FILE"
    start_neomutt "Failed"
    press_enter_after_failure "No usable key for nobody@example.org: GnuPG has none, or only revoked or expired ones"
    wait_for_screen 'Error running "'
    wait_for_screen "y:Send"
    [ ! -e "$SENT_FILE" ]
}
