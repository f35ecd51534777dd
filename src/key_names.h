// SPDX-License-Identifier: MIT
// The names under which the recipients and the signer reach pgp. GnuPG takes
// a name it cannot match exactly for part of a user ID, so that a missing,
// expired or revoked key, or a word such as a display name or an alias,
// would otherwise pick whichever key happens to contain it.
#pragma once

#include "article.h"
#include "copy.h"

#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

// The groups of the user's GnuPG, as `gpg --batch --with-colons --list-config
// group` lists them: asked for at most once a run and only when a value needs
// them, and started as soon as that is known, so that gpg runs while the run
// makes its files. If gpg cannot be asked, no value is a group.
class group_listing {
public:
    group_listing() = default;
    group_listing(const group_listing&) = delete;
    group_listing& operator=(const group_listing&) = delete;
    ~group_listing();

    // Starts gpg when a recipient among values is no key ID, and so may be
    // a group's name.
    void start_for(const correspondents& values);
    // Whether value is the name of a group; gpg's listing is read, and gpg
    // started first when need be, at the first question.
    bool holds(const std::string& value);

private:
    void start();
    std::optional<std::string> read_listing();

    bool started_ = false;
    pid_t child_ = -1;
    descriptor read_end_;
    std::optional<std::vector<std::string>> names_;
};

// Names each value for GnuPG so that it can match one key, or one group of
// the user's gpg.conf, and no other: an address as "<ADDRESS>" (its exact
// mailbox), a key ID or fingerprint as it is, a group's name as it is. A
// signer is never a group. 2, reported, when a value is none of these.
int name_keys(const correspondents& values, group_listing& groups, correspondents& names);
