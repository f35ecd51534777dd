# SPDX-License-Identifier: MIT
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

# Ends the tmux server and what its pane runs. tmux hangs up on the pane's
# program when it stops, but tin outlives its terminal and spins, so a
# program still running is ended with its process group (the pane's own) as
# well. The socket goes too: a server that is still on its way out would
# take the next session's start and end it.
tmux_stop() {
    local pane_pid=""
    pane_ended || pane_pid=$(tmux -S "$tmux_socket" display-message -p '#{pane_pid}' 2>/dev/null) || pane_pid=""
    tmux -S "$tmux_socket" kill-server 2>/dev/null || true
    if [ -n "$pane_pid" ]; then
        kill -KILL -- "-$pane_pid" 2>/dev/null || true
    fi
    rm -f "$tmux_socket"
}

client_teardown() {
    if [ -n "${tmux_socket:-}" ]; then
        tmux_stop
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

# envel's prompt after a line that looks like a directive.
near_miss_pause="Press e and Enter to edit it, or Enter to go on."

# A test whose text holds a line that looks like a directive sets
# go_on_at_near_miss to the quoted line that envel reports; the next wait for
# a screen then finds that report above envel's prompt and answers Enter
# once, so that the run goes on; after the function named by
# near_miss_focus, if any, has brought the client's focus to the prompt.
go_on_at_near_miss=
near_miss_focus=

# Waits until the screen shows the fixed text; gives up at once when the
# program in the pane has ended without showing it.
wait_for_screen() {
    local text=$1 deadline=$((SECONDS + client_wait)) ended
    while [ "$SECONDS" -le "$deadline" ]; do
        if [ -n "$go_on_at_near_miss" ] && screen_text | grep -qF -- "$near_miss_pause"; then
            screen_text | grep -qF -- "looks like a directive but is not one: $go_on_at_near_miss" ||
                { echo "envel's prompt without the report of $go_on_at_near_miss" >&2; show_screen >&2; return 1; }
            [ -z "$near_miss_focus" ] || "$near_miss_focus" || return 1
            tmux -S "$tmux_socket" send-keys Enter
            go_on_at_near_miss=
        fi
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

# A failed run holds the client's terminal: the screen shows the fixed text
# (GnuPG's reason) and envel's prompt, and envel's working files are already
# gone. Enter gives the terminal back to the client.
press_enter_after_failure() {
    wait_for_screen "$failure_pause"
    screen_text | grep -qF -- "$1" || { echo "no \"$1\" above the prompt" >&2; show_screen >&2; return 1; }
    local left
    left=$(find "$TMPDIR" -maxdepth 1 -name 'envel-*')
    [ -z "$left" ] || { echo "left while envel waits: $left" >&2; return 1; }
    tmux -S "$tmux_socket" send-keys Enter
}

# Sends from mutt's or neomutt's compose menu and waits for the stand-in
# sendmail to have saved the message. When the client finds the body's file
# changed since it last looked (the editor wrote it within the same second),
# it asks "Attachment #1 modified. Update encoding for FILE?" first; the
# answer is yes, and the sending goes on.
send_from_compose_menu() {
    wait_for_screen "y:Send"
    tmux -S "$tmux_socket" send-keys y
    local deadline=$((SECONDS + client_wait))
    while [ ! -e "$SENT_FILE" ] && [ "$SECONDS" -le "$deadline" ]; do
        if screen_text | grep -qF "Update encoding for"; then
            tmux -S "$tmux_socket" send-keys y
        fi
        sleep 0.1
    done
    wait_for_file "$SENT_FILE"
}

# The body of a saved message: what follows its first empty line.
message_body() {
    sed '1,/^$/d' "$1"
}

# The value of the message's first header line of that name.
header_value() {
    sed -n "/^\$/q; s/^$2: //p" "$1" | head -n 1
}

# The body of the saved message is text clearsigned by bob's key (by its
# fingerprint, not by a name that another key could carry) that reads as
# the expected file.
assert_signed_by_bob() {
    local message=$1 expected=$2 bob
    message_body "$message" > "$work/signed"
    head -n 1 "$work/signed" | grep -qx -- '-----BEGIN PGP SIGNED MESSAGE-----'
    gpg --batch --status-fd 3 --decrypt "$work/signed" 3> "$work/status" > "$work/text" 2>/dev/null
    bob=$(gpg --batch --with-colons --fingerprint bob@example.org | awk -F: '$1 == "fpr" { print $10; exit }')
    grep -q "^\[GNUPG:\] VALIDSIG $bob " "$work/status"
    cmp "$expected" "$work/text"
}

# The body of the saved message is a PGP message that alice's key decrypts
# to the expected file, and the message holds none of the text in the clear.
assert_encrypted_for_alice() {
    local message=$1 expected=$2 clear_text=$3
    message_body "$message" > "$work/armor"
    head -n 1 "$work/armor" | grep -qx -- '-----BEGIN PGP MESSAGE-----'
    ! grep -qF -- "$clear_text" "$message"
    gpg --batch --quiet --decrypt "$work/armor" > "$work/decrypted" 2>/dev/null
    cmp "$expected" "$work/decrypted"
}

# A muttrc for mutt or neomutt with the given real name: the client's own
# crypto off, no mailbox beyond an empty local one, no copy kept, and UTF-8
# throughout, so that a signed body is not recoded after signing.
write_muttrc() {
    mkdir -p "$work/Mail"
    : > "$work/Mail/inbox"
    cat > "$work/muttrc" <<EOF_MUTTRC
set editor="$ENVEL '$clients_bin/compose'"
set edit_headers=yes
set autoedit=yes
set sendmail="$clients_bin/sendmail"
set from=bob@example.org
set realname="$1"
set use_from=yes
set hostname=example.org
set tmpdir="$TMPDIR"
set folder="$work/Mail"
set spoolfile="$work/Mail/inbox"
set record=""
set copy=no
set postpone=no
set charset=utf-8
set send_charset=utf-8
set crypt_autosign=no
set crypt_autoencrypt=no
set crypt_replyencrypt=no
set crypt_replysign=no
set crypt_replysignencrypted=no
set crypt_opportunistic_encrypt=no
EOF_MUTTRC
}

# A private INN server for the news clients: innd on a free port of
# 127.0.0.1, with every path of its inn.conf in a directory of its own and
# one group, local.test, in its own active file; innd hands each reader to
# an nnrpd of its own. For root it runs as news, so its directory lies where
# news can reach it rather than in the test's; news_server_stop ends it
# whatever state it is in and removes that directory.
inn_bin=/usr/lib/news/bin

news_server_start() {
    # innd runs only as the news group, which only root can take on.
    [ "$(id -u)" -eq 0 ] || skip "needs root: innd runs only as the news group"
    news_dir=$(mktemp -d "${BATS_TMPDIR:-/tmp}/envel-news.XXXXXX")
    chmod 755 "$news_dir"
    news_user=$(id -un)
    news_as_user=()
    if [ "$(id -u)" -eq 0 ]; then
        news_user=news
        news_as_user=(setpriv --reuid=news --regid=news --init-groups)
    fi
    mkdir -p "$news_dir"/{etc,db,log,run,http} \
        "$news_dir"/spool/{articles,overview,incoming/tmp,outgoing,archive}
    # innd wants control, control.cancel and junk besides the groups it serves.
    printf '%s 0000000000 0000000001 %s\n' control n control.cancel n junk n local.test y \
        > "$news_dir/db/active"
    : > "$news_dir/db/active.times"
    printf 'local.test\tWhere the tests post.\n' > "$news_dir/db/newsgroups"
    : > "$news_dir/db/history"
    # No peers: every connection is a reader, and readers from 127.0.0.1
    # read and post in local.*.
    : > "$news_dir/etc/incoming.conf"
    printf 'ME:*::\n' > "$news_dir/etc/newsfeeds"
    cat > "$news_dir/etc/readers.conf" <<'EOF_READERS'
auth "local" {
    hosts: "127.0.0.1"
    default: "<local>"
}
access "local" {
    users: "<local>"
    newsgroups: "local.*"
    access: RP
}
EOF_READERS
    printf 'method tradspool {\n    newsgroups: *\n    class: 0\n}\n' > "$news_dir/etc/storage.conf"
    [ "$news_user" != news ] || chown -R news:news "$news_dir"
    export INNCONF=$news_dir/etc/inn.conf
    local tries up
    # A port that something else holds makes innd end at once; then another.
    for tries in 1 2 3 4 5; do
        news_port=$((20000 + RANDOM % 40000))
        news_write_conf
        [ "$tries" -gt 1 ] ||
            "${news_as_user[@]}" "$inn_bin/makedbz" -i -o -f "$news_dir/db/history" || return 1
        "${news_as_user[@]}" "$inn_bin/innd" -f < /dev/null > "$news_dir/log/innd.out" 2>&1 3>&- &
        news_pid=$!
        up=0
        news_wait_up || up=$?
        [ "$up" -eq 0 ] && return 0
        [ "$up" -eq 2 ] || { echo "innd did not answer within $client_wait s" >&2; return 1; }
        news_pid=
    done
    echo "innd ended at once on five ports:" >&2
    cat "$news_dir/log/innd.out" "$news_dir/log/errlog" >&2
    return 1
}

# inn.conf: Debian's settings, with every path in news_dir and the server on
# news_port of 127.0.0.1 only. Articles are stored one to a file, as they
# were posted, with local line ends. nnrpd turns readers away while the load
# average is above a limit, which a busy build machine reaches; no limit.
news_write_conf() {
    local d=$news_dir
    cat > "$d/etc/inn.conf" <<EOF_CONF
domain: example.org
pathhost: news.example.org
server: 127.0.0.1
bindaddress: 127.0.0.1
port: $news_port
nnrpdpostport: $news_port
runasuser: $news_user
runasgroup: $(id -gn "$news_user")
mta: "/bin/false %s"
mailcmd: /bin/false
ovmethod: tradindexed
hismethod: hisv6
enableoverview: true
wireformat: false
pgpverify: false
doinnwatch: false
nnrpdloadlimit: 0
pathnews: /usr/lib/news
pathbin: $inn_bin
pathcontrol: $inn_bin/control
pathfilter: /etc/news/filter
pathetc: $d/etc
pathdb: $d/db
pathrun: $d/run
pathlog: $d/log
pathhttp: $d/http
pathspool: $d/spool
patharticles: $d/spool/articles
pathoverview: $d/spool/overview
pathincoming: $d/spool/incoming
pathtmp: $d/spool/incoming/tmp
pathoutgoing: $d/spool/outgoing
patharchive: $d/spool/archive
EOF_CONF
    [ "$news_user" != news ] || chown news:news "$d/etc/inn.conf"
}

# innd answers on its control socket only once it holds its port, so an
# answer there means the port is this server's. Status 2: innd has ended.
news_wait_up() {
    local deadline=$((SECONDS + client_wait))
    while [ "$SECONDS" -le "$deadline" ]; do
        "$inn_bin/ctlinnd" -s -t 1 mode > /dev/null 2>&1 && return 0
        kill -0 "$news_pid" 2>/dev/null || { wait "$news_pid" 2>/dev/null; return 2; }
        sleep 0.1
    done
    return 1
}

# innd leaves SIGTERM alone while it is idle, so it is asked to shut down on
# its control socket and killed only when it has not ended in time; the
# nnrpd of a reader that is still connected is ended too.
news_server_stop() {
    [ -n "${news_dir:-}" ] || return 0
    if [ -n "${news_pid:-}" ] && kill -0 "$news_pid" 2>/dev/null; then
        local readers reader deadline=$((SECONDS + client_wait))
        readers=$(pgrep -P "$news_pid" || true)
        "$inn_bin/ctlinnd" -s -t 5 shutdown "tests done" > /dev/null 2>&1 || true
        while kill -0 "$news_pid" 2>/dev/null && [ "$SECONDS" -le "$deadline" ]; do
            sleep 0.1
        done
        kill -KILL "$news_pid" 2>/dev/null || true
        wait "$news_pid" 2>/dev/null || true
        for reader in $readers; do
            kill -KILL "$reader" 2>/dev/null || true
        done
    fi
    rm -rf -- "$news_dir"
    news_dir=
    news_pid=
}

# The articles of local.test, one path a line, oldest first.
news_articles() {
    find "$news_dir/spool/articles/local/test" -type f -name '[0-9]*' 2>/dev/null | sort -V
}

# The header lines that tin and slrn write are in the stored article; the
# From: line is bob's bare address unless the suite sets news_from.
assert_news_headers() {
    [ "$(header_value "$article" From)" = "${news_from:-bob@example.org}" ]
    [ "$(header_value "$article" Newsgroups)" = local.test ]
    [ "$(header_value "$article" Subject)" = "$1" ]
    [ -n "$(header_value "$article" Message-ID)" ]
}

# Waits until local.test holds an article, and names its file in $article.
# innd adds an article to the group's overview with the token that storing
# it returned, so once the overview holds an entry the file is whole.
wait_for_article() {
    local deadline=$((SECONDS + client_wait))
    while [ "$SECONDS" -le "$deadline" ]; do
        if [ -s "$news_dir/spool/overview/l/t/local.test.IDX" ]; then
            article=$(news_articles | head -n 1)
            [ -z "$article" ] || return 0
        fi
        sleep 0.1
    done
    echo "nothing posted to local.test within $client_wait s" >&2
    show_screen >&2
    return 1
}

# Waits until the program in the pane has ended.
wait_for_pane_end() {
    local deadline=$((SECONDS + client_wait))
    while [ "$SECONDS" -le "$deadline" ]; do
        pane_ended && return 0
        sleep 0.1
    done
    echo "the program in the pane has not ended within $client_wait s" >&2
    show_screen >&2
    return 1
}

# envel's prompt after a failed run on a terminal, before the client comes
# back.
failure_pause="Press e and Enter to edit it again, or Enter to return to the mail client."

# Waits until the screen shows the fixed text, as wait_for_screen does; when
# envel's pause after a failed run shows first, the report above it is the
# expected one (the second argument), and Enter goes on, after the function
# named by the third argument, if any, has brought the client's focus to
# the pause.
wait_for_screen_past_pause() {
    local text=$1 report=$2 focus=${3:-} deadline=$((SECONDS + client_wait)) paused=no
    while [ "$SECONDS" -le "$deadline" ]; do
        if [ "$paused" = no ] && screen_text | grep -qF -- "$failure_pause"; then
            screen_text | grep -qF -- "$report" ||
                { echo "the pause shows without \"$report\"" >&2; show_screen >&2; return 1; }
            [ -z "$focus" ] || "$focus" || return 1
            tmux -S "$tmux_socket" send-keys Enter
            paused=yes
        fi
        screen_text | grep -qF -- "$text" && return 0
        pane_ended && break
        sleep 0.1
    done
    echo "no \"$text\" on the screen" >&2
    show_screen >&2
    return 1
}

# The message as a receiving client reads it: its header, an empty line and
# the text of its body, or of the first part of a multipart body, with
# quoted-printable undone and LF line ends. The line end before a boundary
# is the text's last line end.
received_message() {
    perl -MMIME::QuotedPrint -e '
        local $/;
        my $message = <STDIN>;
        $message =~ s/\r\n/\n/g;
        my ($header, $body) = split /\n\n/, $message, 2;
        my $text_header = $header;
        if ($header =~ /^Content-Type: multipart\/[^;]*;\s*boundary="?([^";\n]+)"?/mi) {
            ($body) = $body =~ /^--\Q$1\E\n(.*?\n)--\Q$1\E--/ms or die "no part in the multipart body\n";
            ($text_header, $body) = split /\n\n/, $body, 2;
        }
        $body = decode_qp($body) if $text_header =~ /^Content-Transfer-Encoding: quoted-printable$/mi;
        print "$header\n\n$body";
    ' < "$1"
}
