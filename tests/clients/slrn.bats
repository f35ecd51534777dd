#!/usr/bin/env bats
# SPDX-License-Identifier: MIT
# Real slrn, in a terminal of tmux, posting through envel to a private INN
# server: slrn runs its editor_command through sh, the scripted editor types
# the body under the header slrn wrote, and `y` posts. Each article is read
# back from the server's spool.

load lib

setup() {
    client_setup
    news_server_start
    # slrn writes From: as "Name <address>"; envel signs as the address.
    news_from="Bob <bob@example.org>"
    cat > "$work/slrnrc" <<EOF
set editor_command "$ENVEL $clients_bin/compose '%s'"
set username "bob"
set hostname "example.org"
set realname "Bob"
set save_posts ""
EOF
    printf 'local.test:\n' > "$work/newsrc"
}

teardown() {
    client_teardown
    news_server_stop
}

# Starts slrn on the group list and asks it to post to local.test with the
# given subject, which runs the editor.
start_slrn_post() {
    tmux_start env HOME="$work" TERM=screen LANG=C.UTF-8 \
        slrn -h 127.0.0.1 -p "$news_port" -i "$work/slrnrc" -f "$work/newsrc"
    wait_for_screen "p:Post"
    tmux -S "$tmux_socket" send-keys p
    wait_for_screen "want to post?"
    tmux -S "$tmux_socket" send-keys y
    # The list shows no group while local.test is empty, so slrn offers none.
    wait_for_screen "Newsgroup:"
    tmux -S "$tmux_socket" send-keys local.test Enter
    wait_for_screen "Subject:"
    tmux -S "$tmux_socket" send-keys -l "$1"
    tmux -S "$tmux_socket" send-keys Enter
}

# Posts an article with the given subject whose typed body is $BODY_FILE,
# and names the article the server stored in $article.
post_with_slrn() {
    start_slrn_post "$1"
    wait_for_screen "Post the message?"
    tmux -S "$tmux_socket" send-keys y
    wait_for_article
}

@test "[sign]: slrn posts clearsigned text that verifies as bob" {
    printf '[sign]\nThe build is green.\nGrüße, Bob\n' > "$BODY_FILE"
    post_with_slrn "Status"
    assert_news_headers "Status"
    printf 'The build is green.\nGrüße, Bob\n' > "$work/expected"
    assert_signed_by_bob "$article" "$work/expected"
}

@test "[encrypt]: slrn posts an article that decrypts for alice to the typed text" {
    printf 'Hello Alice,\n[encrypt] alice@example.org\nthe meeting moved to room 4.\nGrüße, Bob\n' > "$BODY_FILE"
    post_with_slrn "Room change"
    assert_news_headers "Room change"
    printf 'Hello Alice,\nthe meeting moved to room 4.\nGrüße, Bob\n' > "$work/expected"
    assert_encrypted_for_alice "$article" "$work/expected" 'room 4'
}

@test "without a directive slrn posts the body byte for byte as the editor wrote it" {
    printf 'Hi,\n  [encrypt] not at the line start\nTo: carol@example.org\n\nsee [sign] below\nGrüße\ttab, trailing space \n' > "$BODY_FILE"
    post_with_slrn "Plain"
    assert_news_headers "Plain"
    message_body "$article" > "$work/stored-body"
    cmp "$BODY_FILE" "$work/stored-body"
}

@test "when pgp fails the reason stays on the screen until Enter, then slrn warns, and answered n it posts nothing" {
    printf 'the secret\n[encrypt] nobody@example.org\nmore secret\n' > "$BODY_FILE"
    start_slrn_post "Failed"
    press_enter_after_failure "No usable key for nobody@example.org: GnuPG has none, or only revoked or expired ones"
    wait_for_screen "The editor returned a non-zero status."
    # slrn still offers to post, and `y` would post the text with its
    # directive line in the clear.
    wait_for_screen "Post the message?"
    tmux -S "$tmux_socket" send-keys n
    wait_for_screen "p:Post"
    [ -z "$(news_articles)" ]
}
