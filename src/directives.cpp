// SPDX-License-Identifier: MIT
#include "directives.h"

#include "lines.h"
#include "quoted.h"

#include <cstdio>

namespace {

// What an editor set to write UTF-8 with a byte order mark puts first.
constexpr std::string_view byte_order_mark = "\xEF\xBB\xBF";

// A directive's value is the first address behind the line's first blank.
// One that names none leaves the value as the header gave it, so that an
// invisible blank at the line's end cannot change who encrypts or signs.
std::string directive_value(std::string_view line)
{
    size_t blank = line.find_first_of(" \t");
    if (blank >= line.find_first_of(std::string_view("\r\n\0", 3)))
        return {};
    return first_address(line.substr(blank + 1));
}

// Whether the keyword that line begins with is followed by a blank or the
// line's end. Anything else ("[encrypt]alice@example.org", a no-break
// space) would leave the value the user meant unread.
bool keyword_stands_alone(std::string_view line, std::string_view keyword)
{
    const std::string_view rest = line.substr(keyword.size());
    return rest.empty() || rest[0] == ' ' || rest[0] == '\t' || without_line_end(rest).empty();
}

}  // namespace

// A line's start as it is to be tested for a keyword: without the byte order
// mark of the article's first line, and empty while it may still turn out
// to be one.
std::string_view directive_scan::keyword_part(std::string_view start) const
{
    if (!at_article_start_)
        return start;
    if (starts_with(start, byte_order_mark))
        return start.substr(byte_order_mark.size());
    return starts_with(byte_order_mark, start) ? std::string_view() : start;
}

bool directive_scan::may_be_directive(std::string_view start) const
{
    const std::string_view text = keyword_part(start);
    return (!found_.encrypt && may_begin_with(text, encrypt_keyword)) ||
           (!found_.sign && may_begin_with(text, sign_keyword));
}

// A line is taken while it may still begin with blanks and a bracket
// within its shown bytes; its head, one byte more than those and a CR LF,
// tells whether it looks like a directive.
bool directive_scan::may_look_like_directive(std::string_view start) const
{
    if (near_misses_.size() == most_near_misses)
        return false;
    const std::string_view text = keyword_part(start);
    const size_t first = text.find_first_not_of(" \t");
    if (first != std::string_view::npos && text[first] != '[')
        return false;
    return start.size() < shown_bytes + 2;
}

bool directive_scan::take(std::string_view line, off_t offset, size_t line_number)
{
    // The first glued line is the one to report, whatever follows it.
    if (glued_line_)
        return false;
    const std::string_view text = keyword_part(line);
    at_article_start_ = false;
    const bool encrypt = !found_.encrypt && starts_with(text, encrypt_keyword);
    const bool sign = !encrypt && !found_.sign && starts_with(text, sign_keyword);
    if (!encrypt && !sign) {
        if (near_misses_.size() < most_near_misses && looks_like_directive(without_line_end(text)))
            near_misses_.push_back({line_number, near_miss_text(text)});
        return true;
    }
    if (!keyword_stands_alone(text, encrypt ? encrypt_keyword : sign_keyword)) {
        glued_line_ = std::string(without_line_end(text));
        return false;
    }
    if (encrypt) {
        found_.options += " -e ";
        recipient_ = directive_value(text);
        found_.encrypt = true;
    } else {
        found_.options += " -s +clearsig=on ";
        signer_ = directive_value(text);
        found_.sign = true;
    }
    lines_.push_back({offset, offset + static_cast<off_t>(line.size())});
    return true;
}

void directive_scan::replace_values(correspondents& values) const
{
    if (!recipient_.empty())
        values.recipients = {recipient_};
    if (!signer_.empty())
        values.signer = signer_;
}

void report_glued_directive(const std::string& line)
{
    fprintf(stderr, "Directive without a blank after its keyword: %s\n", quoted_line(line).c_str());
}
