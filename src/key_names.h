// SPDX-License-Identifier: MIT
// The names under which the recipients and the signer reach pgp. GnuPG takes
// a name it cannot match exactly for part of a user ID, so that a missing,
// expired or revoked key, or a word such as a display name or an alias,
// would otherwise pick whichever key happens to contain it.
#pragma once

#include "article.h"

// Names each value for GnuPG so that it can match one key, or one group of
// the user's gpg.conf, and no other: an address as "<ADDRESS>" (its exact
// mailbox), a key ID or fingerprint as it is, a group's name as it is. A
// signer is never a group. 2, reported, when a value is none of these.
int name_keys(const correspondents& values, correspondents& names);
