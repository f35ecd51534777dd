#!/usr/bin/env bats
# SPDX-License-Identifier: MIT
# GnuPG's passphrase prompt through envel. pgp reads the message from a file,
# so GnuPG finds no terminal on its standard input; envel names the terminal
# of its error stream in GPG_TTY when the caller has not set it.

load lib

# A space and a quote, so that it has to be typed literally.
passphrase="carol's secret"

setup() {
    client_setup
    # carol's key asks for a passphrase. Loopback entry is needed to make it
    # and is switched off afterwards, so that only a terminal pinentry can
    # unlock it. A small fixed S2K count spares the agent the second or so
    # that it takes for each use of a passphrase by default.
    gpgconf --kill gpg-agent
    echo 's2k-count 65536' > "$GNUPGHOME/gpg-agent.conf"
    gpg --batch --quiet --pinentry-mode loopback --passphrase "$passphrase" \
        --quick-gen-key carol@example.org future-default default never 2>/dev/null
    gpgconf --kill gpg-agent
    printf 's2k-count 65536\npinentry-program /usr/bin/pinentry-tty\nno-allow-loopback-pinentry\n' \
        > "$GNUPGHOME/gpg-agent.conf"
    article=$work/article
    status_file=$work/status
}

teardown() {
    client_teardown
}

# Runs `envel true ARTICLE` in the tmux pane with the environment changes
# given (arguments of env) and only its error stream on the pane's terminal;
# its status appears in $status_file when it ends.
run_in_pane() {
    rm -f "$status_file"
    tmux_start env "$@" sh -c \
        '"$0" true "$1" < /dev/null > /dev/null; echo $? > "$2.part"; mv "$2.part" "$2"' \
        "$ENVEL" "$article" "$status_file"
}

@test "with GPG_TTY unset the passphrase prompt comes to envel's terminal and the run succeeds once it is typed" {
    printf 'From: carol@example.org\nTo: alice@example.org\nSubject: Keys\n\n[sign]\n[encrypt]\nMeet at noon.\n' \
        > "$article"
    run_in_pane -u GPG_TTY
    wait_for_screen "Passphrase:"
    screen_text | grep -qF carol@example.org
    tmux -S "$tmux_socket" send-keys -l "$passphrase"
    tmux -S "$tmux_socket" send-keys Enter
    wait_for_file "$status_file"
    [ "$(cat "$status_file")" = 0 ] || { show_screen; false; }
    message_body "$article" > "$work/armor"
    gpg --batch --status-fd 3 --decrypt "$work/armor" 3> "$work/gpg-status" > "$work/text" 2>/dev/null
    grep -q '^\[GNUPG:\] GOODSIG [0-9A-F]* carol@example.org$' "$work/gpg-status"
    [ "$(cat "$work/text")" = "Meet at noon." ]
}

# Runs envel with GPG_TTY as given ("unset" for none) and its error stream on
# a terminal or in a file, and checks the GPG_TTY that pgp saw: the expected
# value, "unset", or "pane" for the terminal of the tmux pane.
check_gpg_tty() {
    local before=$1 stream=$2 expected=$3
    local settings=(-u GPG_TTY)
    [ "$before" = unset ] || settings=(GPG_TTY="$before")
    settings+=(PATH="$BATS_TEST_DIRNAME/stand-in:$PATH" PGP_RECORD="$work/gpg-tty")
    rm -f "$work/gpg-tty"
    printf 'Subject: Terminal\n\n[sign]\ntext\n' > "$article"
    if [ "$stream" = terminal ]; then
        run_in_pane "${settings[@]}"
        wait_for_file "$status_file"
        [ "$(cat "$status_file")" = 0 ]
        if [ "$expected" = pane ]; then
            expected=$(tmux -S "$tmux_socket" display-message -p '#{pane_tty}')
        fi
        tmux_stop
    else
        env "${settings[@]}" "$ENVEL" true "$article" 2> "$work/stderr"
    fi
    [ "$(cat "$work/gpg-tty")" = "$expected" ] ||
        { echo "GPG_TTY $before, $stream: pgp saw $(cat "$work/gpg-tty"), not $expected"; false; }
}

@test "GPG_TTY names envel's terminal only when it was unset, and stays unset without a terminal" {
    #             GPG_TTY before   error stream   GPG_TTY pgp sees
    check_gpg_tty unset            terminal       pane
    check_gpg_tty /dev/tty-of-user terminal       /dev/tty-of-user
    check_gpg_tty unset            file           unset
}
