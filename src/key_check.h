// SPDX-License-Identifier: MIT
// The keys that GnuPG holds for each address that pgp is to get, asked
// before pgp runs. For an address without a usable key pgp fails in words of
// its own that do not say which address lacks one; of two usable keys GnuPG
// takes one in silence. Both are refused here, with their reason.
#pragma once

#include "article.h"
#include "gpg_query.h"
#include "interrupt.h"

#include <list>
#include <optional>
#include <set>
#include <string>
#include <vector>

// Whether the pgp that the shell finds first on PATH is GnuPG's, pgpgpg
// (its real path ends in "/pgpgpg"): only then does GnuPG's answer say what
// pgp will do.
bool pgp_is_gnupgs();

// A key of the listing: its primary key's fingerprint, the mailboxes of its
// user IDs that are neither revoked nor expired (lowered), and what it can be
// used for, being neither revoked, expired, disabled nor invalid.
struct listed_key {
    std::string fingerprint;
    std::vector<std::string> mailboxes;
    bool encrypts = false;
    // It can sign, and the secret of a key that signs is at hand.
    bool signs = false;
};

// The keys of `gpg --with-colons --with-secret --list-keys` output.
std::vector<listed_key> listed_keys(std::string_view listing);

// The mailbox that a user ID names: inside its last angle brackets, or the
// whole of it when it is a bare address; lowered, empty when none.
std::string user_id_mailbox(std::string_view user_id);

// gpg's listing of the keys for the addresses among the recipients and the
// signer, `gpg --batch --with-colons --with-secret --list-keys -- <ADDRESS>...`:
// started as soon as the values are known, so that gpg runs while the run
// reads the article and makes its files, and read before pgp runs.
class key_listing {
public:
    explicit key_listing(pending_removals& pending) : pending_(pending) {}

    // Starts gpg for the addresses among values not asked for yet, when pgp
    // is GnuPG's.
    void start_for(const correspondents& values);
    // 0 when each address among names ("<ADDRESS>") has exactly one usable
    // key: one that can encrypt for a recipient, one whose secret signs for
    // the signer. Addresses not asked for yet (a group's members) are listed
    // now. 2, each such address reported, otherwise; 0 when pgp is not
    // GnuPG's or gpg cannot be asked, and pgp decides.
    int check(const correspondents& names);

private:
    // Starts a listing for the addresses not asked for yet.
    void ask(const std::vector<std::string>& addresses);
    // Takes the answers of the listings into keys_; false when gpg gave none.
    bool take_answers();

    pending_removals& pending_;
    std::optional<bool> gnupgs_;
    // gpg_query cannot move; a list keeps each where it was made.
    std::list<gpg_query> queries_;
    std::set<std::string> asked_;
    std::vector<listed_key> keys_;
};
