#!/usr/bin/env bats
# SPDX-License-Identifier: MIT
# Real mutt, in a terminal of tmux, composing through envel: the scripted
# editor writes the body, mutt shows its compose menu, `y` sends the message
# to a stand-in sendmail, and the saved message is read with GnuPG.

load lib

setup() {
    client_setup
    write_muttrc ""
}

teardown() {
    client_teardown
}

# Composes a message to alice@example.org with the given subject whose body
# is $BODY_FILE.
start_mutt() {
    tmux_start env HOME="$work" TERM=screen LANG=C.UTF-8 \
        mutt -n -F "$work/muttrc" -s "$1" alice@example.org
}

# Composes such a message, sends it, and waits for the stand-in to have
# saved it.
send_with_mutt() {
    start_mutt "$1"
    send_from_compose_menu
}

# mutt's own header lines are in the saved message, around the body.
assert_mutt_headers() {
    [ "$(header_value "$SENT_FILE" From)" = bob@example.org ]
    [ "$(header_value "$SENT_FILE" To)" = alice@example.org ]
    [ "$(header_value "$SENT_FILE" Subject)" = "$1" ]
    [ -n "$(header_value "$SENT_FILE" Message-ID)" ]
    [ -n "$(header_value "$SENT_FILE" Date)" ]
    [ "$(header_value "$SENT_FILE" Content-Type)" = "text/plain; charset=utf-8" ]
}

@test "[encrypt]: mutt sends its headers over a body that decrypts to the text without the directive" {
    printf 'Hello Alice,\n[encrypt]\nthe meeting moved to room 4.\nGrüße, Bob\n' > "$BODY_FILE"
    send_with_mutt "Room change"
    assert_mutt_headers "Room change"
    message_body "$SENT_FILE" > "$work/armor"
    head -n 1 "$work/armor" | grep -qx -- '-----BEGIN PGP MESSAGE-----'
    run grep -c 'room 4' "$SENT_FILE"
    [ "$output" = 0 ]
    gpg --batch --quiet --decrypt "$work/armor" > "$work/decrypted" 2>/dev/null
    printf 'Hello Alice,\nthe meeting moved to room 4.\nGrüße, Bob\n' > "$work/expected"
    cmp "$work/expected" "$work/decrypted"
}

@test "[sign]: the body mutt sends is clearsigned text that verifies as bob" {
    printf '[sign]\nThe build is green.\nGrüße, Bob\n' > "$BODY_FILE"
    send_with_mutt "Status"
    assert_mutt_headers "Status"
    message_body "$SENT_FILE" > "$work/signed"
    head -n 1 "$work/signed" | grep -qx -- '-----BEGIN PGP SIGNED MESSAGE-----'
    gpg --batch --status-fd 3 --decrypt "$work/signed" 3> "$work/status" > "$work/text" 2>/dev/null
    grep -q '^\[GNUPG:\] GOODSIG [0-9A-F]* bob@example.org$' "$work/status"
    printf 'The build is green.\nGrüße, Bob\n' > "$work/expected"
    cmp "$work/expected" "$work/text"
}

@test "without a directive mutt sends the body byte for byte as the editor wrote it" {
    # Lines that look like directives or headers but are neither, and text
    # that a careless rewrite would change.
    printf 'Hi,\n  [encrypt] not at the line start\nTo: carol@example.org\n\nsee [sign] below\nGrüße\ttab, trailing space \n' > "$BODY_FILE"
    go_on_at_near_miss='"  [encrypt] not at the line start"'
    send_with_mutt "Plain"
    assert_mutt_headers "Plain"
    message_body "$SENT_FILE" > "$work/sent-body"
    cmp "$BODY_FILE" "$work/sent-body"
}

@test "a separator line that holds a space: envel fails and mutt sends nothing in clear" {
    printf 'The launch code is 1234.\n\n[encrypt]\nmore\n' > "$BODY_FILE"
    tmux_start env HOME="$work" TERM=screen LANG=C.UTF-8 COMPOSE_SEPARATOR=" " \
        mutt -n -F "$work/muttrc" -s "Launch" alice@example.org
    press_enter_after_failure "Line in the header that is not a header field:"
    wait_for_screen 'Error running "'
    [ ! -e "$SENT_FILE" ]
}

@test "when pgp fails the reason stays on the screen until Enter, then mutt reports the failed editor" {
    printf 'the secret\n[encrypt] nobody@example.org\nmore secret\n' > "$BODY_FILE"
    start_mutt "Failed"
    press_enter_after_failure "No usable key for nobody@example.org: GnuPG has none, or only revoked or expired ones"
    wait_for_screen 'Error running "'
    wait_for_screen "y:Send"
    [ ! -e "$SENT_FILE" ]
}

@test "a missing key, then e at envel's prompt: the recipient fixed in the editor, mutt sends the message encrypted" {
    printf 'the secret\n[encrypt] nobody@example.org\nmore secret\n' > "$BODY_FILE"
    # The first call writes the body; the one after envel's prompt fixes
    # the recipient, as the user would.
    cat > "$work/fixing-editor" <<EOF_EDITOR
#!/bin/sh
if [ -e "$work/edited" ]; then
    exec sed -i 's/^\[encrypt\] nobody@/[encrypt] alice@/' "\$1"
fi
touch "$work/edited"
exec "$clients_bin/compose" "\$1"
EOF_EDITOR
    chmod +x "$work/fixing-editor"
    echo "set editor=\"$ENVEL '$work/fixing-editor'\"" >> "$work/muttrc"
    start_mutt "Retried"
    wait_for_screen "$failure_pause"
    screen_text | grep -qF "No usable key for nobody@example.org" || { show_screen; false; }
    tmux -S "$tmux_socket" send-keys e Enter
    send_from_compose_menu
    assert_mutt_headers "Retried"
    printf 'the secret\nmore secret\n' > "$work/expected"
    assert_encrypted_for_alice "$SENT_FILE" "$work/expected" "the secret"
}
