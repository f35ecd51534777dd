// SPDX-License-Identifier: MIT
// The names under which the recipients and the signer reach pgp. GnuPG takes
// a name it cannot match exactly for part of a user ID, so that a missing,
// expired or revoked key, or a word such as a display name or an alias,
// would otherwise pick whichever key happens to contain it.
#pragma once

#include "article.h"
#include "gpg_query.h"
#include "interrupt.h"

#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

// A group of the user's gpg.conf: its name, and its members in the order
// that gpg lists them.
struct gpg_group {
    std::string name;
    std::vector<std::string> members;
};

// The groups of the user's GnuPG, as `gpg --batch --with-colons --list-config
// group` lists them: asked for at most once a run and only when a value needs
// them, and started as soon as that is known, so that gpg runs while the run
// reads the article and makes its files. If gpg cannot be asked, no value is
// a group.
class group_listing {
public:
    explicit group_listing(pending_removals& pending) : query_(pending) {}

    // Starts gpg when a recipient among values is no key ID, and so may be
    // a group's name.
    void start_for(const correspondents& values);
    // The members of the group named value, as gpg lists them; null when
    // value names no group. gpg's listing is read, and gpg started first
    // when need be, at the first question.
    const std::vector<std::string>* members(const std::string& value);

private:
    gpg_query query_;
    std::optional<std::vector<gpg_group>> groups_;
};

// Names each value for GnuPG so that it can match one key and no other: an
// address as "<ADDRESS>" (its exact mailbox), a key ID or fingerprint bare
// with a lower-case "0x" if any, and a group of the user's gpg.conf as its
// members, each named by the same rule but for a member word that is neither,
// which goes as the user wrote it. A signer is never a group. Each name once,
// the first time it comes. 2, reported, when a value is none of these.
int name_keys(const correspondents& values, group_listing& groups, correspondents& names);

// Whether a name that name_keys made is "<ADDRESS>"; address is then set.
bool names_address(const std::string& name, std::string& address);
