#!/usr/bin/env bats
# SPDX-License-Identifier: MIT
# Real aerc, in a terminal of tmux, composing through envel: :compose runs
# the editor of aerc.conf in aerc's own terminal at once, on the body alone
# (aerc keeps the header in its composer), so the directives name their
# addresses. y on the review screen sends the message to the account's
# outgoing command, a stand-in sendmail.

load lib

setup() {
    client_setup
    local config=$work/.config/aerc
    mkdir -p "$config" "$work/Mail/INBOX"/{cur,new,tmp}
    # The README's set-up: aerc's own defaults, which it no longer writes once
    # the file is there, with the editor set in them.
    cp /usr/share/aerc/aerc.conf "$config/aerc.conf"
    sed -i "s|^#editor=\$|editor=$ENVEL $clients_bin/compose|" "$config/aerc.conf"
    grep -qx "editor=$ENVEL $clients_bin/compose" "$config/aerc.conf"
    # aerc reads accounts.conf only when no one else may read it.
    cat > "$config/accounts.conf" <<EOF_ACCOUNTS
[Test]
source = maildir://$work/Mail
default = INBOX
outgoing = $clients_bin/sendmail
from = Bob <bob@example.org>
EOF_ACCOUNTS
    chmod 600 "$config/accounts.conf"
}

teardown() {
    client_teardown
}

# Starts aerc on its account and composes a message to alice@example.org
# with the given subject, which runs the editor. aerc listens on a socket in
# XDG_RUNTIME_DIR, which is the test's own.
start_aerc_compose() {
    tmux_start env HOME="$work" XDG_RUNTIME_DIR="$work" TERM=screen LANG=C.UTF-8 aerc
    wait_for_screen "(no messages)"
    tmux -S "$tmux_socket" send-keys -l ":compose -H \"To: alice@example.org\" -H \"Subject: $1\""
    tmux -S "$tmux_socket" send-keys Enter
}

# Composes, sends with y, waits for the stand-in sendmail to have saved the
# message and writes it, as a receiving client reads it, to $work/received.
send_with_aerc() {
    start_aerc_compose "$1"
    wait_for_screen "Send this email?"
    tmux -S "$tmux_socket" send-keys y
    wait_for_file "$SENT_FILE"
    received_message "$SENT_FILE" > "$work/received"
}

assert_aerc_headers() {
    [ "$(header_value "$work/received" From)" = '"Bob" <bob@example.org>' ]
    [ "$(header_value "$work/received" To)" = "<alice@example.org>" ]
    [ "$(header_value "$work/received" Subject)" = "$1" ]
    [ -n "$(header_value "$work/received" Message-Id)" ]
    [ "$(header_value "$work/received" Content-Type)" = "text/plain; charset=UTF-8" ]
}

# aerc puts the focus on the To: field, and keys reach the editor only when
# its terminal, below the tab bar and the header (rows 0 to 3), has the
# focus: C-j moves it from field to field, and each move shows in the
# cursor's place.
focus_aerc_editor() {
    local moves before deadline
    for moves in 1 2 3 4 5; do
        before=$(tmux -S "$tmux_socket" display-message -p '#{cursor_x},#{cursor_y}')
        [ "${before#*,}" -lt 4 ] || return 0
        tmux -S "$tmux_socket" send-keys C-j
        deadline=$((SECONDS + client_wait))
        while [ "$(tmux -S "$tmux_socket" display-message -p '#{cursor_x},#{cursor_y}')" = "$before" ]; do
            [ "$SECONDS" -le "$deadline" ] || { echo "C-j did not move aerc's focus" >&2; show_screen >&2; return 1; }
            sleep 0.1
        done
    done
    echo "the focus did not reach aerc's editor" >&2
    show_screen >&2
    return 1
}

# What aerc's text holds when envel leaves it alone: the empty line that
# aerc hands over as the body, and the typed text under it.
aerc_body() {
    printf '\n'
    cat "$1"
}

@test "[encrypt] alice@example.org: aerc sends a body that decrypts for alice to the typed text" {
    printf 'Hello Alice,\n[encrypt] alice@example.org\nthe meeting moved to room 4.\nGrüße, Bob\n' > "$BODY_FILE"
    send_with_aerc "Room change"
    assert_aerc_headers "Room change"
    [ "$(cat "$SENT_FILE.args")" = alice@example.org ]
    printf 'Hello Alice,\nthe meeting moved to room 4.\nGrüße, Bob\n' > "$work/typed"
    aerc_body "$work/typed" > "$work/expected"
    assert_encrypted_for_alice "$work/received" "$work/expected" 'room 4'
}

# aerc sends every text quoted-printable, with CR LF line ends; the
# signature holds for the decoded text.
@test "[sign] bob@example.org: the text aerc sends is clearsigned and verifies as bob" {
    printf '[sign] bob@example.org\nThe build is green.\nGrüße, Bob\n' > "$BODY_FILE"
    send_with_aerc "Status"
    assert_aerc_headers "Status"
    printf 'The build is green.\nGrüße, Bob\n' > "$work/typed"
    aerc_body "$work/typed" > "$work/expected"
    assert_signed_by_bob "$work/received" "$work/expected"
}

@test "without a directive aerc sends the text byte for byte as the editor wrote it" {
    printf 'Hi,\n  [encrypt] not at the line start\nTo: carol@example.org\n\nsee [sign] below\nGrüße\ttab, trailing space \n' > "$BODY_FILE"
    go_on_at_near_miss='"  [encrypt] not at the line start"'
    near_miss_focus=focus_aerc_editor
    send_with_aerc "Plain"
    assert_aerc_headers "Plain"
    message_body "$work/received" > "$work/sent-body"
    aerc_body "$BODY_FILE" > "$work/expected"
    cmp "$work/expected" "$work/sent-body"
}

@test "when pgp fails aerc reviews the text as the editor left it, and answered n sends nothing" {
    printf 'the secret\n[encrypt] nobody@example.org\nmore secret\n' > "$BODY_FILE"
    start_aerc_compose "Failed"
    # aerc takes no notice of the editor's status and closes its terminal,
    # envel's report with it, unless envel waits there.
    wait_for_screen_past_pause "Send this email?" "Error executing pgp!" focus_aerc_editor
    aerc_body "$BODY_FILE" > "$work/expected"
    cmp "$work/expected" "$TMPDIR"/aerc-compose-*.eml
    tmux -S "$tmux_socket" send-keys n
    wait_for_screen "(no messages)"
    [ ! -e "$SENT_FILE" ]
}

@test "reading what envel sent: :pipe gpg --decrypt in aerc's viewer shows the text and bob's good signature" {
    printf 'From: bob@example.org\nTo: alice@example.org\nSubject: Secret\nDate: Sat, 26 Dec 2026 08:00:00 +0000\nMessage-ID: <1@example.org>\n\n[encrypt]\n[sign]\nthe secret text\n' \
        > "$work/Mail/INBOX/new/1:2,"
    "$ENVEL" true "$work/Mail/INBOX/new/1:2," 2> /dev/null
    tmux_start env HOME="$work" XDG_RUNTIME_DIR="$work" TERM=screen LANG=C.UTF-8 aerc
    wait_for_screen "Secret"
    tmux -S "$tmux_socket" send-keys Enter
    wait_for_screen "-----BEGIN PGP MESSAGE-----"
    tmux -S "$tmux_socket" send-keys -l ":pipe gpg --decrypt"
    tmux -S "$tmux_socket" send-keys Enter
    wait_for_screen 'gpg: Good signature from "bob@example.org"'
    screen_text | grep -qx "the secret text" || { show_screen; false; }
}
