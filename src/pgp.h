// SPDX-License-Identifier: MIT
// The pgp run: the command that turns the plaintext into pgp's armored
// output, and running it.
#pragma once

#include "article.h"
#include "directives.h"
#include "interrupt.h"

#include <string>

// Text as one word for /bin/sh: bare when it is made only of characters the
// shell never treats specially, else in single quotes.
std::string shell_quote(const std::string& text);

// The pgp command line that turns the plaintext file into the body file,
// naming each recipient, and the signer when there is one, as names holds.
std::string pgp_command(const directives& found, const correspondents& names,
                        const std::string& plaintext_file, const std::string& body_file);

// Has pgp turn the plaintext file into the body file, noted in pending as a
// writer of run files while it runs. Only encryption takes recipients and
// only signing a signer. 2 when encryption has no recipient, when a value
// would be read as an option or names no key exactly, and when pgp cannot
// run or fails (a ^C that ends it included).
int run_pgp(const directives& found, const correspondents& values, const std::string& plaintext_file,
            const std::string& body_file, pending_removals& pending);
