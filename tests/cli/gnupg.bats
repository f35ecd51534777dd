#!/usr/bin/env bats
# SPDX-License-Identifier: MIT
# Round trips through the real pgp (pgpgpg on GnuPG) with a throwaway
# keyring holding alice@example.org, bob@example.org and carol@example.org.

load helpers

# One keyring for the suite whose lookalikes come first, so that a search
# for part of a user ID finds them before the key meant, or in its place;
# a test that uses it takes a copy of its own (use_lookalikes).
setup_file() {
    export LOOKALIKES=$BATS_FILE_TMPDIR/lookalikes
    GNUPGHOME=$LOOKALIKES make_lookalikes
    GNUPGHOME=$LOOKALIKES gpgconf --kill all
}

setup() {
    envel_setup
    export GNUPGHOME=$TEST_DIR/gnupg
    "$BATS_TEST_DIRNAME/../../scripts/make-keyring" "$GNUPGHOME" \
        alice@example.org bob@example.org carol@example.org
    printf 'To: alice@example.org\nFrom: bob@example.org\nSubject: round trip\n\n' >"$TEST_DIR/header"
    # A dash line, which clearsigning escapes, must come back as it was.
    printf 'Hello Alice,\n- a dash line\n\nthe end\n' >"$TEST_DIR/plaintext"
}

teardown() {
    local home
    for home in "$GNUPGHOME" "$TEST_DIR"/home-*; do
        [ ! -d "$home" ] || GNUPGHOME=$home gpgconf --kill all || true
    done
    envel_teardown
}

# run_mail DIRECTIVE...: envel on the header above and a body with the
# directive lines in its second line.
run_mail() {
    {
        cat "$TEST_DIR/header"
        head -n 1 "$TEST_DIR/plaintext"
        printf '%s\n' "$@"
        tail -n +2 "$TEST_DIR/plaintext"
    } >"$TEST_DIR/fixture"
    make_editor ed 0 "$TEST_DIR/fixture"
    run_envel ed article
}

# run_mail_guarded DIRECTIVE...: run_mail, a hang ended by timeout (status
# 124) rather than waited for.
run_mail_guarded() {
    printf '#!/bin/sh\nexec timeout 30 "%s" "$@"\n' "$ENVEL" >"$BIN/guarded-envel"
    chmod +x "$BIN/guarded-envel"
    ENVEL=$BIN/guarded-envel run_mail "$@"
}

# The part of the article under its header, which must be unchanged.
pgp_part() {
    local size
    size=$(stat -c %s "$TEST_DIR/header")
    head -c "$size" article >"$TEST_DIR/article.header"
    assert_same_bytes "article's header" "$TEST_DIR/header" "$TEST_DIR/article.header"
    tail -c +$((size + 1)) article >"$TEST_DIR/pgp.part"
}

# gpg_read ARGS...: gpg on the pgp part, its status lines in gpg.status and
# its output in gpg.out.
gpg_read() {
    rm -f "$TEST_DIR/gpg.out"
    gpg --batch --status-file "$TEST_DIR/gpg.status" -o "$TEST_DIR/gpg.out" "$@" "$TEST_DIR/pgp.part" ||
        fail "gpg $* failed:" "$(cat "$TEST_DIR/gpg.status")"
}

# key_id EMAIL CAPABILITY: the long id of EMAIL's key that can CAPABILITY
# (e: encrypt, s: sign); key_fingerprint EMAIL: its primary key's. EMAIL
# is matched as the whole address, never as part of another.
key_id() {
    gpg --with-colons --list-keys "<$1>" | awk -F: -v cap="$2" '($1 == "pub" || $1 == "sub") && $12 ~ cap { print $5; exit }'
}

key_fingerprint() {
    gpg --with-colons --list-keys "<$1>" | awk -F: '$1 == "fpr" { print $10; exit }'
}

# single_key_home DIR EMAIL: a GnuPG home DIR with every public key but only
# EMAIL's secret key, so that what it decrypts EMAIL alone can.
single_key_home() {
    mkdir -m 700 "$1"
    gpg --export >"$TEST_DIR/public.keys"
    gpg --batch --export-secret-keys "<$2>" >"$TEST_DIR/secret.key"
    GNUPGHOME=$1 gpg --batch --quiet --import "$TEST_DIR/public.keys" "$TEST_DIR/secret.key" 2>/dev/null
    assert_equal "secret keys in $1" "$(key_fingerprint "$2")" \
        "$(GNUPGHOME=$1 gpg --with-colons --list-secret-keys |
            awk -F: '$1 == "sec" { primary = 1; next } primary && $1 == "fpr" { print $10; primary = 0 }')"
}

assert_status_line() {
    grep -qx -- "\[GNUPG:\] $1" "$TEST_DIR/gpg.status" ||
        fail "no status line '$1' in:" "$(cat "$TEST_DIR/gpg.status")"
}

assert_encrypted_to_alice() {
    assert_status_line "ENC_TO $(key_id alice@example.org e) .*"
    assert_status_line "DECRYPTION_OKAY"
}

assert_signed_by_bob() {
    local fpr
    fpr=$(key_fingerprint bob@example.org)
    assert_status_line "GOODSIG ${fpr: -16} bob@example.org"
    assert_status_line "VALIDSIG .* $fpr"
}

# expect_for_alice_from_bob TEXT_FILE: the last run succeeded, left nothing,
# and its pgp part decrypts for alice to TEXT_FILE, signed by bob.
expect_for_alice_from_bob() {
    expect_run_ending 0 ""
    assert_leftovers
    pgp_part
    gpg_read -d
    assert_encrypted_to_alice
    assert_signed_by_bob
    assert_same_bytes "decrypted text" "$1" "$TEST_DIR/gpg.out"
}

@test "[encrypt] gives a message for alice that decrypts to the body without the directive" {
    run_mail "[encrypt]"
    expect_run_ending 0 ""
    assert_leftovers
    pgp_part
    head -n 1 "$TEST_DIR/pgp.part" | grep -qx -- "-----BEGIN PGP MESSAGE-----"
    gpg_read -d
    assert_encrypted_to_alice
    assert_same_bytes "decrypted text" "$TEST_DIR/plaintext" "$TEST_DIR/gpg.out"
}

@test "[sign] gives clearsigned text that verifies as bob's" {
    run_mail "[sign]"
    expect_run_ending 0 ""
    assert_leftovers
    pgp_part
    head -n 1 "$TEST_DIR/pgp.part" | grep -qx -- "-----BEGIN PGP SIGNED MESSAGE-----"
    gpg_read --verify
    assert_signed_by_bob
    gpg_read -d
    assert_same_bytes "signed text" "$TEST_DIR/plaintext" "$TEST_DIR/gpg.out"
}

@test "[encrypt] and [sign] together decrypt for alice and verify as bob's" {
    for order in "[encrypt] [sign]" "[sign] [encrypt]"; do
        # shellcheck disable=SC2086 # one directive a word
        run_mail $order
        expect_for_alice_from_bob "$TEST_DIR/plaintext"
    done
}

@test "an article without a header becomes a message for the directive's recipient alone" {
    printf '[encrypt] alice@example.org\nno header here\n' >"$TEST_DIR/fixture"
    make_editor ed 0 "$TEST_DIR/fixture"
    run_envel ed article
    expect_run_ending 0 ""
    cp article "$TEST_DIR/pgp.part"
    gpg_read -d
    assert_encrypted_to_alice
    assert_content "decrypted text" $'no header here\n' "$TEST_DIR/gpg.out"
}

@test "an unknown recipient: refused before pgp runs, status 2, article unchanged, nothing left" {
    sed -i 's/^To: alice@example.org$/To: nobody@example.org/' "$TEST_DIR/header"
    run_mail "[encrypt]"
    expect_run_ending 2 "No usable key for nobody@example.org: GnuPG has none, or only revoked or expired ones"$'\n'"Error executing pgp!"
    assert_same_bytes "article" "$TEST_DIR/fixture" article
    assert_leftovers
    assert_no_rebuild_files "$WORK"
}

@test "[encrypt] to a gpg.conf group, with a copy to the sender: each member and the sender read it alone" {
    cp "$GNUPGHOME/gpg.conf" "$TEST_DIR/gpg.conf.base"
    local -A sender_key_id=([encrypt-to]=$(key_id bob@example.org e) [hidden-encrypt-to]=0000000000000000)
    for copy in encrypt-to hidden-encrypt-to; do
        {
            cat "$TEST_DIR/gpg.conf.base"
            echo "group team = alice@example.org carol@example.org"
            echo "$copy bob@example.org"
        } >"$GNUPGHOME/gpg.conf"
        run_mail "[encrypt] team" "[sign]"
        expect_run_ending 0 ""
        assert_leftovers
        pgp_part
        for user in alice@example.org carol@example.org bob@example.org; do
            home=$TEST_DIR/home-$copy-$user
            single_key_home "$home" "$user"
            GNUPGHOME=$home gpg_read -d
            assert_status_line "ENC_TO $(key_id alice@example.org e) .*"
            assert_status_line "ENC_TO $(key_id carol@example.org e) .*"
            assert_status_line "ENC_TO ${sender_key_id[$copy]} .*"
            assert_status_line "DECRYPTION_KEY [0-9A-F]* $(key_fingerprint "$user") .*"
            assert_status_line "DECRYPTION_OKAY"
            assert_signed_by_bob
            assert_same_bytes "text $user decrypted ($copy)" "$TEST_DIR/plaintext" "$TEST_DIR/gpg.out"
        done
    done
}

@test "a CR LF article: the header kept byte for byte, the body encrypted and signed" {
    printf 'To: alice@example.org\r\nFrom: bob@example.org\r\nSubject: dos\r\n\r\n' >"$TEST_DIR/header"
    printf 'Hello Alice,\r\n- a dash line\r\n\r\nthe end\r\n' >"$TEST_DIR/plaintext"
    run_mail $'[encrypt]\r' $'[sign]\r'
    # pgp's text mode stores every line end as CR LF and gpg writes the
    # text back with LF, so the decrypted text is the body in that form.
    tr -d '\r' <"$TEST_DIR/plaintext" >"$TEST_DIR/plaintext.lf"
    expect_for_alice_from_bob "$TEST_DIR/plaintext.lf"

    # Clearsigned text keeps its bytes, so there the CR LF text comes back.
    run_mail $'[sign]\r'
    expect_run_ending 0 ""
    pgp_part
    gpg_read --verify
    assert_signed_by_bob
    gpg_read -d
    assert_same_bytes "signed text" "$TEST_DIR/plaintext" "$TEST_DIR/gpg.out"
}

@test "display names in To: and From: pick the address's key, not a lookalike's" {
    # Keys whose user IDs hold "alice" and "Bob" as substrings come first in
    # the keyring, so asking GnuPG for a name finds them.
    gpgconf --kill all
    rm -rf "$GNUPGHOME"
    mkdir -m 700 "$GNUPGHOME"
    for user in "Mallory <malice@evil.example>" "Bobby Work <bobby@corp.example>"; do
        gpg --batch --quiet --passphrase '' --quick-gen-key "$user" future-default default never 2>/dev/null
    done
    "$BATS_TEST_DIRNAME/../../scripts/make-keyring" "$GNUPGHOME"
    printf 'To: Alice <alice@example.org>\nFrom: Bob <bob@example.org>\nSubject: names\n\n' >"$TEST_DIR/header"
    run_mail "[encrypt]" "[sign]"
    expect_for_alice_from_bob "$TEST_DIR/plaintext"
    gpg --batch --list-packets "$TEST_DIR/pgp.part" >"$TEST_DIR/packets" 2>/dev/null || true
    keyids=$(sed -n 's/^:pubkey enc packet: .* keyid \([0-9A-F]*\)$/\1/p' "$TEST_DIR/packets")
    assert_equal "encrypted to" "$(key_id alice@example.org e)" "$keyids"
}

@test "[sign] with a blank behind it signs as the From: address, not GnuPG's default key" {
    # alice's key, made first, is GnuPG's default.
    run_mail "[sign] "
    expect_run_ending 0 ""
    pgp_part
    gpg_read --verify
    assert_signed_by_bob
}

# new_key EMAIL [WHEN]: a key without passphrase for EMAIL, made at WHEN
# (gpg's --faked-system-time) with a day to live, else now for ever.
new_key() {
    if [ -n "${2:-}" ]; then
        gpg --batch --quiet --faked-system-time "$2" --passphrase '' \
            --quick-gen-key "$1" future-default default 1d 2>/dev/null
    else
        gpg --batch --quiet --yes --passphrase '' --quick-gen-key "$1" future-default default never 2>/dev/null
    fi
}

# revoke EMAIL: imports the revocation that gpg made with EMAIL's key.
revoke() {
    local fpr
    fpr=$(key_fingerprint "$1")
    sed 's/^:-----BEGIN/-----BEGIN/' "$GNUPGHOME/openpgp-revocs.d/$fpr.rev" | gpg --batch --quiet --import 2>/dev/null
}

# The key IDs that the pgp part is encrypted to, sorted, one a line.
encrypted_to() {
    gpg --batch --list-packets "$TEST_DIR/pgp.part" 2>/dev/null |
        sed -n 's/^:pubkey enc packet: .* keyid \([0-9A-F]*\)$/\1/p' | sort
}

# make_lookalikes: in GNUPGHOME, keys for addresses that hold alice, bob,
# dora, rev and exp, made first, then alice's, bob's, carol's, a revoked key
# for rev and an expired one for exp.
make_lookalikes() {
    mkdir -m 700 "$GNUPGHOME"
    printf 'auto-key-locate local\nno-auto-key-retrieve\n' >"$GNUPGHOME/gpg.conf"
    for user in malice@example.org jimbob@example.org adora@example.org xrev@example.org xexp@example.org \
        alice@example.org bob@example.org carol@example.org rev@example.org; do
        new_key "$user"
    done
    new_key exp@example.org 20200101T000000
    revoke rev@example.org
}

# use_lookalikes: GNUPGHOME becomes a copy of the suite's lookalike keyring.
use_lookalikes() {
    gpgconf --kill all
    rm -rf "$GNUPGHOME"
    cp -r "$LOOKALIKES" "$GNUPGHOME"
}

@test "GnuPG uses exactly the keys named, never one whose user ID only contains the name" {
    use_lookalikes
    printf 'group team = alice@example.org carol@example.org\ngroup list@example.org = carol@example.org\n' \
        >>"$GNUPGHOME/gpg.conf"
    carol_fpr=$(key_fingerprint carol@example.org)
    printf 'secret\n' >"$TEST_DIR/plaintext"
    # header (\n between lines) | directive lines (; between) | status |
    # encrypted to (, between) | signed by | the report of a refusal
    while IFS='|' read -r header directives expected_status to signer report; do
        printf '%b\nSubject: keys\n\n' "$header" >"$TEST_DIR/header"
        IFS=';' read -r -a lines <<<"${directives//CAROL_FPR/$carol_fpr}"
        run_mail "${lines[@]}"
        status_seen=$status
        status=$expected_status
        if [ "$status" != 0 ]; then
            assert_equal "status of $header, $directives" "$status" "$status_seen"
            expect_run_ending "$status" "$report"$'\n'"Error executing pgp!"
            assert_same_bytes "article ($header, $directives)" "$TEST_DIR/fixture" article
            assert_leftovers
            continue
        fi
        status=$status_seen
        expect_run_ending 0 ""
        assert_leftovers
        pgp_part
        expected=""
        IFS=',' read -r -a names <<<"$to"
        for name in "${names[@]}"; do
            expected+=$(key_id "$name@example.org" e)$'\n'
        done
        assert_equal "keys of $header, $directives" "$(printf '%s' "$expected" | sort)" "$(encrypted_to)"
        if [ -n "$to" ]; then gpg_read -d; else gpg_read --verify; fi
        [ -z "$signer" ] || assert_status_line "VALIDSIG .* $(key_fingerprint "$signer@example.org")"
        [ -n "$signer" ] || ! grep -q VALIDSIG "$TEST_DIR/gpg.status" || fail "signed: $header, $directives"
    done <<'EOF'
To: alice@example.org|[encrypt]|0|alice|
To: Alice@Example.ORG\nFrom: BOB@example.org|[encrypt];[sign]|0|alice|bob
To: dora@example.org|[encrypt]|2|||No usable key for dora@example.org: GnuPG has none, or only revoked or expired ones
To: rev@example.org|[encrypt]|2|||No usable key for rev@example.org: GnuPG has none, or only revoked or expired ones
To: exp@example.org|[encrypt]|2|||No usable key for exp@example.org: GnuPG has none, or only revoked or expired ones
To: al|[encrypt]|2|||Recipient or signer is not an address, a key ID or a group: al
To: Alice|[encrypt]|2|||Recipient or signer is not an address, a key ID or a group: Alice
To: alice@example.org\nFrom: Bob <bob@example.org>|[sign]|0||bob
to:Alice\n <alice@example.org>\nfrom:bob@example.org|[encrypt];[sign]|0|alice|bob
To: Alice <alice@example.org>, "Smith, Carol" <carol@example.org>|[encrypt]|0|alice,carol|
To: alice@example.org\nCc: carol@example.org, Alice@Example.org|[encrypt]|0|alice,carol|
To: alice@example.org\nCc: dora@example.org|[encrypt]|2|||No usable key for dora@example.org: GnuPG has none, or only revoked or expired ones
To: alice@example.org|[encrypt] carol@example.org|0|carol|
To: alice@example.org|[encrypt] CAROL_FPR|0|carol|
To: bob@example.org\nFrom: bob@example.org|[encrypt] team;[sign]|0|alice,carol|bob
To: list@example.org|[encrypt]|0|carol|
Subject: s|[encrypt]|2|||No recipient for [encrypt]: name one after the keyword
EOF
}

# primary_id EMAIL: the long key ID of EMAIL's primary key.
primary_id() {
    gpg --with-colons --list-keys "<$1>" | awk -F: '$1 == "pub" { print $5; exit }'
}

# fingerprints EMAIL: the fingerprint of each of EMAIL's keys, in GnuPG's
# order, on one line.
fingerprints() {
    gpg --with-colons --list-keys "<$1>" | awk -F: '$1 == "pub" { primary = 1; next }
        primary && $1 == "fpr" { printf "%s%s", sep, $10; sep = " "; primary = 0 }'
}

@test "a group that only the gpg first on PATH knows reaches pgp as its members, never bare" {
    use_lookalikes
    # pgp runs /usr/bin/gpg, which knows no such group and would take
    # "alice" for part of malice's user ID.
    { cat "$GNUPGHOME/gpg.conf" && echo "group alice = bob@example.org"; } >"$TEST_DIR/other.conf"
    printf '#!/bin/sh\nexec /usr/bin/gpg --options "%s" "$@"\n' "$TEST_DIR/other.conf" >"$BIN/gpg"
    chmod +x "$BIN/gpg"
    run_mail "[encrypt] alice"
    expect_run_ending 0 ""
    pgp_part
    assert_equal "encrypted to" "$(key_id bob@example.org e)" "$(encrypted_to)"
}

@test "0X and a key ID encrypt to that key, not to one whose user ID holds the text" {
    use_lookalikes
    alice_id=$(primary_id alice@example.org)
    new_key "Mallory 0X$alice_id <mallory@evil.example>"
    for value in "0X$alice_id" "0x$alice_id" "$alice_id"; do
        run_mail "[encrypt] $value"
        expect_run_ending 0 ""
        pgp_part
        assert_equal "encrypted to, for $value" "$(key_id alice@example.org e)" "$(encrypted_to)"
    done
}

@test "two usable keys for one address: refused, naming both, until one is named or disabled" {
    use_lookalikes
    new_key alice@example.org
    new_key bob@example.org
    read -r old_alice new_alice <<<"$(fingerprints alice@example.org)"
    read -r old_bob new_bob <<<"$(fingerprints bob@example.org)"
    [ -n "$new_alice" ] && [ -n "$new_bob" ] || fail "no second keys"
    several="Several keys for alice@example.org: $old_alice $new_alice: name one by its fingerprint after the keyword, or disable the other in GnuPG"
    several_secret="Several secret keys for bob@example.org: $old_bob $new_bob: name one after [sign]"
    # directive lines (; between) | the report of a refusal, or the keys
    # encrypted to and signed with
    while IFS='|' read -r directives report encrypted signed; do
        IFS=';' read -r -a lines <<<"$directives"
        run_mail "${lines[@]}"
        if [ -n "$report" ]; then
            expect_run_ending 2 "$report"$'\n'"Error executing pgp!"
            assert_same_bytes "article" "$TEST_DIR/fixture" article
            assert_leftovers
            continue
        fi
        expect_run_ending 0 ""
        pgp_part
        if [ -n "$encrypted" ]; then
            assert_equal "encrypted to" "$(gpg --with-colons --list-keys "$encrypted" |
                awk -F: '$1 == "sub" { print $5; exit }')" "$(encrypted_to)"
            gpg_read -d
        else
            gpg_read --verify
        fi
        [ -z "$signed" ] || assert_status_line "VALIDSIG .* $signed"
    done <<EOF
[encrypt]|$several
[sign]|$several_secret
[encrypt];[sign] $new_bob|$several
[encrypt] $new_alice||$new_alice|
[sign] $old_bob|||$old_bob
EOF
    # A key disabled in GnuPG counts no more.
    printf 'disable\nsave\n' | gpg --batch --command-fd 0 --edit-key "$old_alice" 2>/dev/null
    run_mail "[encrypt]"
    expect_run_ending 0 ""
    pgp_part
    assert_equal "encrypted to" "$(gpg --with-colons --list-keys "$new_alice" | awk -F: '$1 == "sub" { print $5; exit }')" \
        "$(encrypted_to)"
}

@test "a signer without a secret key, or with an expired, revoked or disabled one: refused before pgp runs" {
    use_lookalikes
    gpg --batch --yes --delete-secret-keys "$(key_fingerprint carol@example.org)" 2>/dev/null
    printf 'disable\nsave\n' | gpg --batch --command-fd 0 --edit-key "$(key_fingerprint xrev@example.org)" 2>/dev/null
    for signer in carol@example.org rev@example.org exp@example.org xrev@example.org dora@example.org; do
        printf 'To: alice@example.org\nFrom: %s\nSubject: s\n\n' "$signer" >"$TEST_DIR/header"
        run_mail "[sign]"
        expect_run_ending 2 "No secret key to sign as $signer"$'\n'"Error executing pgp!"
        assert_same_bytes "article" "$TEST_DIR/fixture" article
        assert_leftovers
    done
}

@test "a gpg that never lists the keys: after the bound the run goes on as without the listing" {
    {
        echo '#!/bin/sh'
        echo 'case " $* " in'
        echo "*' --list-keys '*) echo \"\$*\" >>'$TEST_DIR/listing.asked'; exec sleep 60 ;;"
        echo '*) exec /usr/bin/gpg "$@" ;;'
        echo 'esac'
    } >"$BIN/gpg"
    chmod +x "$BIN/gpg"
    run_mail_guarded "[encrypt]" "[sign]"
    # One listing, at the first directive, for the recipients and the signer.
    assert_content "the listing asked for" \
        $'--batch --with-colons --with-secret --list-keys -- <alice@example.org> <bob@example.org>\n' \
        "$TEST_DIR/listing.asked"
    rm "$BIN/gpg"
    expect_for_alice_from_bob "$TEST_DIR/plaintext"
}

@test "a line as long as pgp keeps comes back byte for byte under each directive; one byte more is refused before pgp runs" {
    # The real pgp, behind a wrapper that notes each call.
    real_pgp=$(type -P pgp)
    printf '#!/bin/sh\necho call >>"%s/pgp.calls"\nexec %s "$@"\n' "$TEST_DIR" "$real_pgp" >"$BIN/pgp"
    chmod +x "$BIN/pgp"
    local most=19994
    { printf 'Hello Alice,\n'; repeat x $((most - 1)); printf '\nthe end\n'; } >"$TEST_DIR/plaintext"
    run_mail "[sign]"
    expect_run_ending 0 ""
    pgp_part
    gpg_read --verify
    assert_signed_by_bob
    gpg_read -d
    assert_same_bytes "signed text" "$TEST_DIR/plaintext" "$TEST_DIR/gpg.out"
    run_mail "[encrypt]"
    expect_run_ending 0 ""
    pgp_part
    gpg_read -d
    assert_encrypted_to_alice
    assert_same_bytes "decrypted text" "$TEST_DIR/plaintext" "$TEST_DIR/gpg.out"
    run_mail "[encrypt]" "[sign]"
    expect_for_alice_from_bob "$TEST_DIR/plaintext"
    # CR LF counts as the line end, and a clear signature keeps it.
    { printf 'Hello Alice,\r\n'; repeat x $((most - 2)); printf '\r\nthe end\r\n'; } >"$TEST_DIR/plaintext"
    run_mail $'[sign]\r'
    expect_run_ending 0 ""
    pgp_part
    gpg_read -d
    assert_same_bytes "signed CR LF text" "$TEST_DIR/plaintext" "$TEST_DIR/gpg.out"

    rm "$TEST_DIR/pgp.calls"
    { printf 'Hello Alice,\n'; repeat x "$most"; printf '\nthe end\n'; } >"$TEST_DIR/plaintext"
    # directive lines | the long line's number
    for row in "[sign]|7" "[encrypt]|7" "[encrypt] [sign]|8"; do
        IFS='|' read -r directives line <<<"$row"
        # shellcheck disable=SC2086 # one directive a word
        run_mail $directives
        expect_run 3 "Line $line of the message is too long for pgp (at most 19994 bytes with its line end)"$'\n'
        assert_same_bytes "article" "$TEST_DIR/fixture" article
        assert_leftovers
        assert_no_rebuild_files "$WORK"
        [ ! -e "$TEST_DIR/pgp.calls" ] || fail "pgp ran for $directives"
    done
}
