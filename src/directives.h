// SPDX-License-Identifier: MIT
// The directive scan: which of encryption and signing the body asks for, the
// values its directive lines name, and the plaintext that pgp works on.
#pragma once

#include "article.h"

#include <string>

// What the directive lines of a body ask of pgp.
struct directives {
    std::string options;
    bool encrypt = false;
    bool sign = false;
};

// Where the body file begins: behind the article's header, or at the
// article's very start, where an editor may have put a byte order mark.
enum class body_start { behind_header, article_start };

// Copies the body file to the plaintext file without its first "[encrypt]"
// and first "[sign]" line, gathering their options and values: an
// "[encrypt]" value becomes the one recipient, a "[sign]" value the signer.
// 3 on failure, and when a keyword is followed by neither a blank nor the
// line's end, which it reports.
int scan_directives(const std::string& body_file, const std::string& plaintext_file, body_start start,
                    directives& found, correspondents& values);
