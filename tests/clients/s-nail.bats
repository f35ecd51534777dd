#!/usr/bin/env bats
# SPDX-License-Identifier: MIT
# Real s-nail composing through envel without a terminal: `-~` lets its
# standard input carry the `~e` escape that runs the editor on the message,
# headers included (editheaders). s-nail splits EDITOR into words itself, with
# no shell, so "envel EDITOR" is the whole setting, as a user would write it.

load lib

setup() {
    client_setup
    # What s-nail reads on its standard input: only the escape that runs the
    # editor.
    printf '~e\n' > "$work/commands"
}

teardown() {
    client_teardown
}

# Composes a message to alice@example.org with the given subject whose body
# is $BODY_FILE and sends it to the stand-in; s-nail's status is $status and
# what it and envel wrote is $output. The body goes out in 8bit, as the
# editor left it, instead of the quoted-printable s-nail would choose for
# text that is not plain ASCII.
send_with_snail() {
    run env HOME="$work" EDITOR="$ENVEL $clients_bin/compose" \
        timeout "$client_wait" s-nail -n -~ -Snosave -Seditheaders \
        -Sttycharset=utf-8 -Ssendcharsets=utf-8 -Smime-encoding=8bit \
        -Smta="$clients_bin/sendmail" -Shostname=example.org \
        -r bob@example.org -s "$1" alice@example.org \
        < "$work/commands"
}

assert_snail_headers() {
    [ "$(header_value "$SENT_FILE" From)" = bob@example.org ]
    [ "$(header_value "$SENT_FILE" To)" = alice@example.org ]
    [ "$(header_value "$SENT_FILE" Subject)" = "$1" ]
    [ -n "$(header_value "$SENT_FILE" Message-ID)" ]
    [ -n "$(header_value "$SENT_FILE" Date)" ]
}

@test "[encrypt]: s-nail sends its headers over a body that decrypts to the text without the directive" {
    printf 'Hello Alice,\n[encrypt]\nthe meeting moved to room 4.\nGrüße, Bob\n' > "$BODY_FILE"
    send_with_snail "Room change"
    [ "$status" -eq 0 ]
    assert_snail_headers "Room change"
    message_body "$SENT_FILE" > "$work/armor"
    head -n 1 "$work/armor" | grep -qx -- '-----BEGIN PGP MESSAGE-----'
    gpg --batch --quiet --decrypt "$work/armor" > "$work/decrypted" 2>/dev/null
    printf 'Hello Alice,\nthe meeting moved to room 4.\nGrüße, Bob\n' > "$work/expected"
    cmp "$work/expected" "$work/decrypted"
}

@test "[sign]: the body s-nail sends is clearsigned text that verifies as bob" {
    printf '[sign]\nThe build is green.\nGrüße, Bob\n' > "$BODY_FILE"
    send_with_snail "Status"
    [ "$status" -eq 0 ]
    assert_snail_headers "Status"
    message_body "$SENT_FILE" > "$work/signed"
    gpg --batch --status-fd 3 --decrypt "$work/signed" 3> "$work/status" > "$work/text" 2>/dev/null
    grep -q '^\[GNUPG:\] GOODSIG [0-9A-F]* bob@example.org$' "$work/status"
    printf 'The build is green.\nGrüße, Bob\n' > "$work/expected"
    cmp "$work/expected" "$work/text"
}

@test "without a directive s-nail sends the body byte for byte as the editor wrote it" {
    printf 'Hi,\n  [encrypt] not at the line start\nTo: carol@example.org\n\nsee [sign] below\nGrüße\ttab, trailing space \n' > "$BODY_FILE"
    send_with_snail "Plain"
    [ "$status" -eq 0 ]
    assert_snail_headers "Plain"
    message_body "$SENT_FILE" > "$work/sent-body"
    cmp "$BODY_FILE" "$work/sent-body"
}

@test "when pgp fails s-nail drops the edit, so none of the edited text goes out" {
    printf 'typed before the edit\n~e\n' > "$work/commands"
    printf 'the secret\n[encrypt] nobody@example.org\nmore secret\n' > "$BODY_FILE"
    send_with_snail "Failed"
    # envel finds no key for the recipient and refuses before pgp runs.
    [[ $output == *"No usable key for nobody@example.org: GnuPG has none, or only revoked or expired ones"$'\n'"Error executing pgp!"* ]]
    [ "$(message_body "$SENT_FILE")" = "typed before the edit" ]
    run grep -c secret "$SENT_FILE"
    [ "$output" = 0 ]
}
