// SPDX-License-Identifier: MIT
// The pgp run: the command that turns the plaintext into pgp's armored
// output, and running it.
#pragma once

#include "article.h"
#include "directives.h"
#include "interrupt.h"
#include "key_check.h"
#include "key_names.h"
#include "pgp_streams.h"

#include <string>

// Text as one word for /bin/sh: bare when it is made only of characters the
// shell never treats specially, else in single quotes.
std::string shell_quote(const std::string& text);

// The pgp command line that turns the plaintext file into the body file,
// naming each recipient, and the signer when there is one, as names holds.
std::string pgp_command(const directives& found, const correspondents& names,
                        const std::string& plaintext_file, const std::string& body_file);

// The values that the run uses: only encryption takes recipients and only
// signing a signer. 2, reported, when encryption has no recipient or a value
// would be read as an option.
int values_in_use(const directives& found, const correspondents& values, correspondents& used);

// The names that pgp is to get for the values in use, each checked against
// GnuPG's keys; 2, reported, when one names no key exactly, a group's member
// would be read as an option, or an address has no usable key or more than
// one.
int choose_key_names(const correspondents& used, group_listing& groups, key_listing& keys, correspondents& names);

// Has pgp turn the plaintext into its armored output behind what the rebuilt
// article holds, with the command text that pgp_command makes for the
// streams' FIFOs; pgp is noted in pending as a writer while it runs. 2 when
// pgp cannot run, fails (a ^C that ends it included), ends before it has read
// the whole plaintext, leaves its output open behind it or writes nothing; 4
// when its output cannot be written into the rebuilt article. Each is
// reported.
int run_pgp(const directives& found, const correspondents& names, const pgp_streams& streams,
            pending_removals& pending);
