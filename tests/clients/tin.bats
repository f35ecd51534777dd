#!/usr/bin/env bats
# SPDX-License-Identifier: MIT
# Real tin, in a terminal of tmux, posting through envel to a private INN
# server: tin runs its editor_format through sh, the scripted editor types
# the body under the header tin wrote, and `p` posts. Each article is read
# back from the server's spool.

load lib

setup() {
    client_setup
    news_server_start
    # mail_address gives the bare address as From:, which envel signs as;
    # tin's default would be root at this host. tin recodes the body to
    # ISO-8859-15 after the edit, which breaks a signature, unless told to
    # post UTF-8.
    mkdir -p "$work/.tin"
    cat > "$work/.tin/tinrc" <<EOF
editor_format=$ENVEL $clients_bin/compose %F
mail_address=bob@example.org
mm_network_charset=UTF-8
EOF
}

teardown() {
    client_teardown
    news_server_stop
}

# Starts `tin -w`, which posts one article and ends, and answers its
# questions up to the edit: the group local.test and the given subject.
start_tin_post() {
    tmux_start env HOME="$work" TERM=screen LANG=C.UTF-8 NNTPSERVER=127.0.0.1 \
        tin -r -w -p "$news_port"
    wait_for_screen "Post to newsgroup(s)"
    tmux -S "$tmux_socket" send-keys local.test Enter
    wait_for_screen "Post subject"
    tmux -S "$tmux_socket" send-keys -l "$1"
    tmux -S "$tmux_socket" send-keys Enter
}

# Posts an article with the given subject whose typed body is $BODY_FILE,
# and names the article the server stored in $article. tin takes some
# seconds more to end, which the test need not wait for.
post_with_tin() {
    start_tin_post "$1"
    wait_for_screen "p=post"
    tmux -S "$tmux_socket" send-keys p
    wait_for_article
}

# What the body holds when envel leaves it alone: the empty line that tin
# hands over as the body, and the typed text under it.
tin_body() {
    printf '\n'
    cat "$1"
}

@test "[sign]: tin posts clearsigned text that verifies as bob" {
    printf '[sign]\nThe build is green.\nGrüße, Bob\n' > "$BODY_FILE"
    post_with_tin "Status"
    assert_news_headers "Status"
    printf 'The build is green.\nGrüße, Bob\n' > "$work/typed"
    tin_body "$work/typed" > "$work/expected"
    assert_signed_by_bob "$article" "$work/expected"
}

@test "[encrypt]: tin posts an article that decrypts for alice to the typed text" {
    printf 'Hello Alice,\n[encrypt] alice@example.org\nthe meeting moved to room 4.\nGrüße, Bob\n' > "$BODY_FILE"
    post_with_tin "Room change"
    assert_news_headers "Room change"
    printf 'Hello Alice,\nthe meeting moved to room 4.\nGrüße, Bob\n' > "$work/typed"
    tin_body "$work/typed" > "$work/expected"
    assert_encrypted_for_alice "$article" "$work/expected" 'room 4'
}

@test "without a directive tin posts the body byte for byte as the editor wrote it" {
    printf 'Hi,\n  [encrypt] not at the line start\nTo: carol@example.org\n\nsee [sign] below\nGrüße\ttab, trailing space \n' > "$BODY_FILE"
    go_on_at_near_miss='"  [encrypt] not at the line start"'
    post_with_tin "Plain"
    assert_news_headers "Plain"
    message_body "$article" > "$work/stored-body"
    tin_body "$BODY_FILE" > "$work/expected"
    cmp "$work/expected" "$work/stored-body"
}

@test "when pgp fails the reason stays on the screen until Enter, then tin reports the failed command and posts nothing" {
    printf 'the secret\n[encrypt] nobody@example.org\nmore secret\n' > "$BODY_FILE"
    start_tin_post "Failed"
    press_enter_after_failure "No usable key for nobody@example.org: GnuPG has none, or only revoked or expired ones"
    wait_for_screen "Command failed"
    wait_for_pane_end
    [ -z "$(news_articles)" ]
    # tin keeps the article as envel left it, so nothing typed is lost.
    message_body "$work/dead.article" > "$work/kept-body"
    tin_body "$BODY_FILE" > "$work/expected"
    cmp "$work/expected" "$work/kept-body"
}

@test "reading what envel posted: with an empty pubring.gpg beside GnuPG's keybox, ^G in tin's pager checks the signature" {
    printf '[sign]\nThe build is green.\n' > "$BODY_FILE"
    post_with_tin "Status"
    tmux_stop
    # tin looks for the file that GnuPG 1 kept its keys in before it runs
    # gpg; GnuPG 2.2 goes on using its keybox beside an empty one.
    touch "$GNUPGHOME/pubring.gpg"
    tmux_start env HOME="$work" TERM=screen LANG=C.UTF-8 NNTPSERVER=127.0.0.1 \
        tin -r -p "$news_port" local.test
    wait_for_screen "Status"
    tmux -S "$tmux_socket" send-keys Enter
    wait_for_screen "-----BEGIN PGP SIGNED MESSAGE-----"
    tmux -S "$tmux_socket" send-keys C-g
    wait_for_screen 'gpg: Good signature from "bob@example.org"'
}
