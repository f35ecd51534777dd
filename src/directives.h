// SPDX-License-Identifier: MIT
// The directive lines: which of encryption and signing the body asks for,
// the values its directive lines name, and where those lines stand, so that
// the plaintext that pgp works on is the body without them.
#pragma once

#include "article.h"
#include "near_miss.h"
#include "quoted.h"

#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

// The bytes [begin, end) of the article.
struct byte_range {
    off_t begin = 0;
    off_t end = 0;
};

// What the directive lines of a body ask of pgp.
struct directives {
    std::string options;
    bool encrypt = false;
    bool sign = false;
};

// The body, line by line as it is read: its first "[encrypt]" and first
// "[sign]" line are the directives, every other line is plaintext, and the
// first of those that look like directives are kept.
class directive_scan {
public:
    // at_article_start: the body begins at the article's very start, where an
    // editor may have put a byte order mark.
    explicit directive_scan(bool at_article_start) : at_article_start_(at_article_start) {}

    // Whether a line that begins with start may still be a directive not yet
    // found, or look like one. Asked at every line start, so the first byte
    // settles most lines here.
    bool gather(std::string_view start) const
    {
        if (glued_line_ || (!at_article_start_ && start[0] != '[' && start[0] != ' ' && start[0] != '\t'))
            return false;
        return may_be_directive(start) || may_look_like_directive(start);
    }
    // Takes a line that begins at offset in the article and is its line
    // line_number, whole when gather said yes to its end; false when its
    // keyword is followed by neither a blank nor the line's end, which would
    // leave the value the user meant unread.
    bool take(std::string_view line, off_t offset, size_t line_number);
    // Tells of bytes between the lines taken.
    void pass() { at_article_start_ = false; }

    const directives& found() const { return found_; }
    // The directive lines, the byte order mark before the first line
    // included, in the order they stand.
    const std::vector<byte_range>& lines() const { return lines_; }
    // The line whose keyword was glued to what follows it.
    const std::optional<std::string>& glued_line() const { return glued_line_; }
    // The first lines that look like directives but are not, in order.
    const std::vector<near_miss>& near_misses() const { return near_misses_; }
    // Puts the values that the directive lines name in place of what the
    // header gave: an "[encrypt]" value becomes the one recipient, a "[sign]"
    // value the signer.
    void replace_values(correspondents& values) const;

private:
    std::string_view keyword_part(std::string_view start) const;
    bool may_be_directive(std::string_view start) const;
    bool may_look_like_directive(std::string_view start) const;

    bool at_article_start_;
    directives found_;
    std::vector<byte_range> lines_;
    std::string recipient_;
    std::string signer_;
    std::optional<std::string> glued_line_;
    std::vector<near_miss> near_misses_;
};

// Reports a directive line whose keyword is glued to what follows it.
void report_glued_directive(const std::string& line);
