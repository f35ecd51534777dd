# Shared by the real-client suites: a private directory and keyring per
# test, and a tmux server of the test's own for the clients that want a
# terminal. Every wait is bounded, so that a client that hangs fails the
# test with its screen shown instead of stopping the run.

clients_bin=$BATS_TEST_DIRNAME/bin
repo_root=$(cd "$BATS_TEST_DIRNAME/../.." && pwd)
# Seconds a test waits for a screen or a file before it gives up.
client_wait=${CLIENT_WAIT:-20}

# Makes the test's directory with a keyring for alice@example.org and
# bob@example.org; TMPDIR points into it, so that nothing envel or a client
# leaves behind can outlive the test.
client_setup() {
    [ -x "${ENVEL:-}" ] || { echo "ENVEL must name the envel binary" >&2; return 1; }
    work=$BATS_TEST_TMPDIR
    export GNUPGHOME=$work/gnupg
    "$repo_root/scripts/make-keyring" "$GNUPGHOME"
    mkdir -p "$work/tmp"
    export TMPDIR=$work/tmp
    export SENT_FILE=$work/sent
    export BODY_FILE=$work/body
    tmux_socket=$work/tmux.sock
}

client_teardown() {
    if [ -n "${tmux_socket:-}" ]; then
        tmux -S "$tmux_socket" kill-server 2>/dev/null || true
    fi
    if [ -n "${GNUPGHOME:-}" ] && [ -d "$GNUPGHOME" ]; then
        gpgconf --kill all 2>/dev/null || true
    fi
}

# Runs the command (one argument for each word) in a detached tmux session
# with a 100x30 screen; a private socket keeps it apart from any other
# server.
tmux_start() {
    tmux -S "$tmux_socket" -f "$BATS_TEST_DIRNAME/tmux.conf" new-session -d -x 100 -y 30 -- "$@"
}

screen_text() {
    tmux -S "$tmux_socket" capture-pane -p 2>/dev/null
}

# The screen with each run of empty lines squeezed into one.
show_screen() {
    echo "--- screen ---"
    screen_text | cat -s
    echo "--------------"
}

pane_ended() {
    [ "$(tmux -S "$tmux_socket" display-message -p '#{pane_dead}' 2>/dev/null)" = 1 ]
}

# Waits until the screen shows the fixed text; gives up at once when the
# program in the pane has ended without showing it.
wait_for_screen() {
    local text=$1 deadline=$((SECONDS + client_wait)) ended
    while [ "$SECONDS" -le "$deadline" ]; do
        ended=no
        pane_ended && ended=yes
        screen_text | grep -qF -- "$text" && return 0
        if [ "$ended" = yes ]; then
            echo "no \"$text\" on the screen, and the program has ended" >&2
            show_screen >&2
            return 1
        fi
        sleep 0.1
    done
    echo "no \"$text\" on the screen within $client_wait s" >&2
    show_screen >&2
    return 1
}

# Waits until the file exists.
wait_for_file() {
    local file=$1 deadline=$((SECONDS + client_wait))
    while [ "$SECONDS" -le "$deadline" ]; do
        [ -e "$file" ] && return 0
        sleep 0.1
    done
    echo "no $file within $client_wait s" >&2
    show_screen >&2
    return 1
}

# The body of a saved message: what follows its first empty line.
message_body() {
    sed '1,/^$/d' "$1"
}

# The value of the message's first header line of that name.
header_value() {
    sed -n "/^\$/q; s/^$2: //p" "$1" | head -n 1
}
