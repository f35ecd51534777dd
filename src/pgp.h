// SPDX-License-Identifier: MIT
// The pgp run: the command that turns the plaintext into pgp's armored
// output, and running it.
#pragma once

#include "directives.h"
#include "interrupt.h"

#include <string>

// Text as one word for /bin/sh: bare when it is made only of characters the
// shell never treats specially, else in single quotes.
std::string shell_quote(const std::string& text);

// The pgp command line that turns the plaintext file into the body file.
std::string pgp_command(const directives& found, const std::string& recipient,
                        const std::string& signer, const std::string& plaintext_file,
                        const std::string& body_file);

// Has pgp turn the plaintext file into the body file, noted in pending as a
// writer of run files while it runs; 2 when a value would be read as an
// option, or when pgp cannot run or fails (a ^C that ends it included).
int run_pgp(const directives& found, const std::string& recipient, const std::string& signer,
            const std::string& plaintext_file, const std::string& body_file, pending_removals& pending);
