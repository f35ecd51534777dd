// SPDX-License-Identifier: MIT
// The one read of the article, once it may hold a directive, that finds
// where its header ends, what the header's fields name, and where its
// directive lines stand; nothing of the article is written anywhere.
#pragma once

#include "article.h"
#include "directives.h"

#include <cstddef>
#include <functional>
#include <sys/stat.h>
#include <sys/types.h>
#include <vector>

// The longest line, its line end counted, that pgp passes on unchanged in
// text mode. Measured with pgpgpg over GnuPG 2.2.40, by clear signature, by
// encryption and by both, for lines ending in LF, in CR LF and for a last
// line without a line end: 19,994 bytes with the line end come back byte for
// byte; one more, and the clear signature cuts the line (and still exits 0)
// while encryption refuses it. A last line without a line end fails one byte
// sooner, as if it had one.
inline constexpr size_t longest_line_for_pgp = 19994;

// The parts of the article as the rebuild and pgp take them.
struct article_layout {
    // Whether the first paragraph is a header; otherwise the whole article
    // is the body.
    bool has_header = false;
    // Where the body begins: behind the header's empty line, or at 0.
    off_t body_offset = 0;
    // The bytes read, the end of the body.
    off_t size = 0;
    directives found;
    // What the header names, in place of which the directive lines' values.
    correspondents values;
    // The directive lines, in the order they stand.
    std::vector<byte_range> directive_lines;
    // The first lines of the body that look like directives but are not.
    std::vector<near_miss> near_misses;
    // The article's status as its read began, which the rebuild finds again
    // unless another program changed the article meanwhile; the caller that
    // opened the article fills it in.
    struct stat as_read {};
};

// Told while the read goes on, so that what the values need can start
// early: once when the first "[encrypt]" line is found and once when the
// first "[sign]" line is, behind the header or at the end of a first
// paragraph that is no header, with what the directive lines found so far
// ask and the values for them.
using directive_found = std::function<void(const directives& found, const correspondents& values)>;

// Reads the open article from its start to its end, once. 0; 5 when it
// cannot be read or its header holds a line that is no header field; 3 when
// a directive's keyword is glued to what follows it, or when the article
// asks for pgp and its plaintext holds a line longer than
// longest_line_for_pgp. Each is reported.
int read_layout(int article, article_layout& layout, const directive_found& found = nullptr);

// The stretches of the article that make the plaintext, in order: the body
// without its directive lines.
std::vector<byte_range> plaintext_ranges(const article_layout& layout);
