#!/bin/bash
# SPDX-License-Identifier: MIT
# Hostile headers and directives: recipients, signers and directive values
# made of shell metacharacters and quoting tricks, values of 100,000
# characters, NUL bytes, CR LF line ends, a header of 100,000 lines, bodies
# without a line end. Each run goes under strace -f, which lists every
# program started: only the editor's, pgp's and the shell that starts them,
# and the gpg that envel asks for its groups, may appear. The recording pgp shows that each value came as one argument,
# and no file may appear beside the article or in the run's directory.
#
# What each case wants:
#   ok:      status 0, pgp got exactly the arguments in "args", the article is
#            the header followed by pgp's output for "plaintext";
#   plain:   status 0, pgp not started, the article byte for byte unchanged;
#   refused: a non-zero status, pgp not started, the article unchanged.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
require_envel

allowed_programs="$(basename "$ENVEL") sh dash editor cp mv pgp gpg base64 sha256sum"

run_case() {
    local root=$1 dir=$2 status=0 want why=
    want=$(cat "$dir/want")
    mkdir -p "$dir/run/tmp" "$dir/run/mail"
    cp "$dir/written" "$dir/run/mail/article"
    (
        cd "$dir/run"
        PATH=$root/bin:$PATH TMPDIR=$dir/run/tmp PGP_RECORD=$dir/record \
            strace -f -qq -s 256 -e trace=execve -e signal=none -o "$dir/execs" \
            "$ENVEL" "$root/bin/editor $dir/written" "$dir/run/mail/article" > "$dir/out" 2>&1
    ) || status=$?
    local article=$dir/run/mail/article started
    started=$(sed -n 's/^[0-9]* *execve("\([^"]*\)".* = 0$/\1/p' "$dir/execs" | xargs -r -n 1 basename | sort -u | tr '\n' ' ')
    for program in $started; do
        case " $allowed_programs " in
        *" $program "*) ;;
        *) why="$why started $program;" ;;
        esac
    done
    # No run leaves a working file, a refused one no more than another.
    local strays exposed
    strays=$(cd "$dir/run" && find . -mindepth 1 ! -path ./tmp ! -path ./mail ! -path ./mail/article -printf '%P ')
    [ -z "$strays" ] || why="$why left or made: $strays;"
    exposed=$(find "$dir/run/tmp" -mindepth 1 \( -type d ! -perm 700 -o -type f ! -perm 600 \) -printf '%P ')
    [ -z "$exposed" ] || why="$why not private: $exposed;"
    case $want in
    ok)
        [ "$status" -eq 0 ] || why="$why status $status;"
        if [ ! -e "$dir/record" ]; then
            why="$why pgp not started;"
        elif ! cmp -s "$dir/record" "$dir/args"; then
            why="$why pgp got [$(head -c 200 "$dir/record" | tr '\0\n' ' |')];"
        fi
        cmp -s "$article" "$dir/expected" || why="$why article is not the rebuilt one;"
        ;;
    plain | refused)
        if [ "$want" = plain ]; then
            [ "$status" -eq 0 ] || why="$why status $status;"
        else
            [ "$status" -ne 0 ] || why="$why status 0;"
        fi
        [ ! -e "$dir/record" ] || why="$why pgp started;"
        cmp -s "$article" "$dir/written" || why="$why article changed;"
        ;;
    esac
    if [ -z "$why" ]; then
        echo "PASS $(basename "$dir")"
        rm -rf "$dir"
    else
        echo "FAIL $(basename "$dir") (want $want):$why envel said: $(tail -c 200 "$dir/out" | tr '\n' '|')"
    fi
}

if [ "${1:-}" = --case ]; then
    shift
    run_case "$@"
    exit 0
fi

make_root hostile
make_stand_ins "$root"
pgp=$root/bin/pgp

# A case is a directory holding "written" (what the editor writes) and
# "want"; an ok case also holds "header" (unless the article has none),
# "plaintext" and "args", from which "expected" follows.
new_case() {
    dir=$root/case/$1
    mkdir -p "$dir"
    echo "$2" > "$dir/want"
}
write_article() {
    cat "$dir/header" "$dir/body" > "$dir/written" 2> /dev/null || cat "$dir/body" > "$dir/written"
}
expect_args() {
    printf '%s\0' "$@" > "$dir/args"
    {
        [ ! -e "$dir/header" ] || cat "$dir/header"
        "$pgp" "$@" < "$dir/plaintext"
    } > "$dir/expected"
}
header_of() { printf 'From: %s\nTo: %s\nSubject: hostile\n\n' "$1" "$2" > "$dir/header"; }

values=(
    'alice;touch${IFS}pwned' '$(touch${IFS}pwned)' '`touch${IFS}pwned`'
    'a|touch${IFS}pwned' 'a&&touch${IFS}pwned' 'a&touch${IFS}pwned' 'a||touch${IFS}pwned'
    '>pwned' 'a>pwned' 'a>>pwned' '<pwned' '2>pwned' 'a<<pwned'
    "'" "'\\''" "a'\$(touch\${IFS}pwned)'b" "a'b" '"$(touch${IFS}pwned)"' '"' '\' 'a\' "\\'"
    '*' '?' '[a-z]*' '~' '~root' '{a,b}' '$HOME' '${IFS}' '$((6*7))' '!!' '#hash' 'a#b'
    '(' ')' '&' ';' '|' '$' "\$'\\x41'" $'a\tb;touch\tpwned' $'\x01\x1b[31m\x7f' $'\xff\xfe\xc3\xa4'
    '%s%n%x' 'alice@example.org,bob@example.org' '<alice@example.org>'
    '-o/tmp/pwned' '--output=pwned' '-' '+batchmode' '+force'
)
# Each value is made an address, so that it may reach pgp, unless it holds
# an "@" already. What the address rule leaves of the values that it cuts:
# at a blank or a comma, inside angle brackets, behind a '<' that nothing
# closes; a value cut to a word without "@" names no key and is refused.
# Every other value reaches pgp whole, as "<VALUE>".
declare -A taken=(
    ['<pwned']='pwned@example.org'
    ['a<<pwned']='<pwned@example.org'
    ['{a,b}']=''
    [$'a\tb;touch\tpwned']=''
    ['alice@example.org,bob@example.org']='alice@example.org'
    ['<alice@example.org>']='alice@example.org'
)
i=0
for value in "${values[@]}"; do
    i=$((i + 1))
    case $value in *@*) ;; *) value+=@example.org ;; esac
    original=${values[i - 1]}
    arg=${taken[$original]-$value}
    want=ok
    [ -n "$arg" ] || want=refused
    case $value in -* | +*) want=refused ;; esac
    arg="<$arg>"

    # The value in the header's "From: ", bare directives.
    new_case "value$i-header" "$want"
    header_of "$value" alice@example.org
    printf '[encrypt]\n[sign]\nText.\n' > "$dir/body"
    printf 'Text.\n' > "$dir/plaintext"
    write_article
    [ "$want" = refused ] || expect_args -waft -e -s +clearsig=on '<alice@example.org>' -u "$arg"

    # The value in the directives, an ordinary header.
    new_case "value$i-directive" "$want"
    header_of bob@example.org alice@example.org
    printf 'Text.\n[encrypt] %s\n[sign] %s\nMore.\n' "$value" "$value" > "$dir/body"
    printf 'Text.\nMore.\n' > "$dir/plaintext"
    write_article
    [ "$want" = refused ] || expect_args -waft -e -s +clearsig=on "$arg" -u "$arg"

    # The value as the signer alone.
    new_case "value$i-signer" "$want"
    header_of bob@example.org alice@example.org
    printf '[sign] %s\nText.\n' "$value" > "$dir/body"
    printf 'Text.\n' > "$dir/plaintext"
    write_article
    [ "$want" = refused ] || expect_args -waft -s +clearsig=on -u "$arg"

    # No header: the value in an "[encrypt]" line of the whole article.
    new_case "value$i-bare" "$want"
    printf '[encrypt] %s\nText.\n' "$value" > "$dir/body"
    printf 'Text.\n' > "$dir/plaintext"
    write_article
    [ "$want" = refused ] || expect_args -waft -e "$arg"

    # No directive: nothing may happen at all.
    new_case "value$i-plain" plain
    header_of "$value" "$value"
    printf 'Text with %s in it.\n' "$value" > "$dir/body"
    write_article
done

long_a=$(printf 'a%.0s' {1..100000})
long_meta=$(for ((n = 0; n < 5000; n++)); do printf ';$(touch${IFS}pwned)'; done)
long_meta=${long_meta:0:100000}
long_quotes=$(printf "'%.0s" {1..100000})

new_case long-recipient ok
header_of bob@example.org "$long_a@example.org"
printf '[encrypt]\nText.\n' > "$dir/body"
printf 'Text.\n' > "$dir/plaintext"
write_article
expect_args -waft -e "<$long_a@example.org>"

new_case long-signer ok
header_of bob@example.org alice@example.org
printf '[sign] %s@example.org\nText.\n' "$long_meta" > "$dir/body"
printf 'Text.\n' > "$dir/plaintext"
write_article
expect_args -waft -s +clearsig=on -u "<$long_meta@example.org>"

# Quoted, 100,000 quotes grow past what one argument of a program may hold,
# so the shell that would start pgp cannot start: a clean failure.
new_case long-quotes refused
header_of bob@example.org alice@example.org
printf '[encrypt] %s\nText.\n' "$long_quotes" > "$dir/body"
write_article

new_case long-plain plain
header_of "$long_meta" "$long_quotes"
printf 'Text.\n%s\n' "$long_a" > "$dir/body"
write_article

# A body line longer than pgp keeps whole is refused before pgp runs; one
# as long as it keeps goes through.
new_case long-body-line refused
header_of bob@example.org alice@example.org
printf '%s\n[encrypt]\n%s' "$long_a" "$long_meta" > "$dir/body"
write_article

new_case longest-body-lines ok
header_of bob@example.org alice@example.org
printf '%s\n[encrypt]\n%s' "${long_a:0:19993}" "${long_meta:0:19993}" > "$dir/body"
printf '%s\n%s' "${long_a:0:19993}" "${long_meta:0:19993}" > "$dir/plaintext"
write_article
expect_args -waft -e '<alice@example.org>'

# NUL bytes: a value ends at one, the text around passes unchanged.
new_case nul-header ok
printf 'From: bob@example.org\0$(touch${IFS}pwned)\nTo: alice@example.org\0;touch${IFS}pwned\nSubject: \0\n\n' > "$dir/header"
printf '[encrypt]\n[sign]\nText.\n' > "$dir/body"
printf 'Text.\n' > "$dir/plaintext"
write_article
expect_args -waft -e -s +clearsig=on '<alice@example.org>' -u '<bob@example.org>'

new_case nul-directive ok
header_of bob@example.org alice@example.org
printf '[encrypt] carol@example.org\0$(touch${IFS}pwned)\n[sign] dave@example.org\0;touch${IFS}pwned\nA\0B\n' > "$dir/body"
printf 'A\0B\n' > "$dir/plaintext"
write_article
expect_args -waft -e -s +clearsig=on '<carol@example.org>' -u '<dave@example.org>'

new_case nul-plain plain
printf 'To: alice\0x\nSubject: \0\n\n\0[encrypt]\n\0\0\n[encrypt\0]\n' > "$dir/body"
write_article

# CR LF line ends: a value ends at the CR, and the lines reach pgp with
# their CR LF.
new_case crlf-bare ok
printf '[encrypt] alice@example.org\r\nText.\r\n' > "$dir/body"
printf 'Text.\r\n' > "$dir/plaintext"
write_article
expect_args -waft -e '<alice@example.org>'

new_case crlf-directive ok
header_of bob@example.org alice@example.org
printf '[sign] dave@example.org\r\n[encrypt]\r\nText.\r\n' > "$dir/body"
printf 'Text.\r\n' > "$dir/plaintext"
write_article
expect_args -waft -s +clearsig=on -e '<alice@example.org>' -u '<dave@example.org>'

new_case crlf-article ok
printf 'From: Bob <bob@example.org>\r\nTo: alice@example.org\r\nSubject: s\r\n\r\n' > "$dir/header"
printf '[encrypt]\r\n[sign] \r\nText.\r\n\r\n' > "$dir/body"
printf 'Text.\r\n\r\n' > "$dir/plaintext"
write_article
expect_args -waft -e -s +clearsig=on '<alice@example.org>' -u '<bob@example.org>'

# A directive above the empty line fails the run.
new_case header-directive refused
printf 'To: alice@example.org\n[encrypt] $(touch${IFS}pwned)\nSubject: s\n\nText.\n' > "$dir/body"
write_article

new_case crlf-plain plain
printf 'From: bob@example.org\r\nTo: alice@example.org\r\nSubject: s\r\n\r\nText.\r\n\r\n' > "$dir/body"
write_article

# A header of 100,000 lines, with and without a directive after it.
filler=$(for ((n = 1; n <= 100000; n++)); do printf 'X-Filler-%d: v\n' "$n"; done)
new_case huge-header ok
{ printf '%s\n' "$filler"; printf 'From: bob@example.org\nTo: alice@example.org\n\n'; } > "$dir/header"
printf '[encrypt]\nText.\n' > "$dir/body"
printf 'Text.\n' > "$dir/plaintext"
write_article
expect_args -waft -e '<alice@example.org>'

new_case huge-header-plain plain
{ printf '%s\n' "$filler"; printf 'To: alice@example.org\n\n'; } > "$dir/header"
printf 'Text.\n' > "$dir/body"
write_article

# Bodies whose last line has no line end.
new_case no-line-end-encrypt ok
header_of bob@example.org alice@example.org
printf 'Text.\n[encrypt] carol@example.org' > "$dir/body"
printf 'Text.\n' > "$dir/plaintext"
write_article
expect_args -waft -e '<carol@example.org>'

new_case no-line-end-sign ok
header_of bob@example.org alice@example.org
printf '[sign] dave@example.org\nText.' > "$dir/body"
printf 'Text.' > "$dir/plaintext"
write_article
expect_args -waft -s +clearsig=on -u '<dave@example.org>'

new_case no-line-end-plain plain
header_of bob@example.org alice@example.org
printf 'Text without a line end' > "$dir/body"
write_article

new_case header-without-line-end plain
printf 'To: alice@example.org' > "$dir/body"
write_article

new_case empty-article plain
: > "$dir/body"
write_article

find "$root/case" -mindepth 1 -maxdepth 1 -type d | sed "s|^|$root |" > "$root/cases"
xargs -P "$(workers)" -L 1 "$0" --case < "$root/cases" > "$root/results" || :
if [ -n "$(find "$root" -name pwned)" ]; then
    echo "FAIL a command from a value ran: $(find "$root" -name pwned)" >> "$root/results"
fi
summarize "hostile values" "$root/results" "$(wc -l < "$root/cases")"
