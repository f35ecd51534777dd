// SPDX-License-Identifier: MIT
#include "directives.h"

#include "copy.h"
#include "lines.h"

#include <cstdio>
#include <optional>
#include <string_view>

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

int report_scan_failure()
{
    perror("envel");
    return 3;
}

bool write_text(std::string_view text, FILE* out)
{
    return fwrite(text.data(), 1, text.size(), out) == text.size();
}

// The body read line by line: a directive line is taken, every other line
// copied to the plaintext.
struct directive_scan {
    FILE* plaintext;
    directives& found;
    correspondents& values;
    // Only the article's first line may begin with a byte order mark.
    bool at_article_start;
    std::optional<std::string> glued_line;

    // A line's start as it is to be tested for a keyword: without the byte
    // order mark of the article's first line, and empty while it may still
    // turn out to be one.
    std::string_view keyword_part(std::string_view start) const
    {
        if (!at_article_start)
            return start;
        if (starts_with(start, byte_order_mark))
            return start.substr(byte_order_mark.size());
        return starts_with(byte_order_mark, start) ? std::string_view() : start;
    }

    // Whether a line that begins with start may still be a directive not
    // yet found.
    bool gather(std::string_view start) const
    {
        const std::string_view text = keyword_part(start);
        return (!found.encrypt && may_begin_with(text, encrypt_keyword)) ||
               (!found.sign && may_begin_with(text, sign_keyword));
    }

    // Takes a line as the first "[encrypt]" or the first "[sign]" directive,
    // the byte order mark before it included, or else copies it; false when
    // the copy fails or the keyword is glued to what follows.
    bool take(std::string_view line)
    {
        const std::string_view text = keyword_part(line);
        at_article_start = false;
        if (!found.encrypt && starts_with(text, encrypt_keyword)) {
            if (!keyword_stands_alone(text, encrypt_keyword))
                return glued(text);
            found.options += " -e ";
            std::string recipient = directive_value(text);
            if (!recipient.empty())
                values.recipients = {recipient};
            found.encrypt = true;
            return true;
        }
        if (!found.sign && starts_with(text, sign_keyword)) {
            if (!keyword_stands_alone(text, sign_keyword))
                return glued(text);
            found.options += " -s +clearsig=on ";
            std::string signer = directive_value(text);
            if (!signer.empty())
                values.signer = signer;
            found.sign = true;
            return true;
        }
        return write_text(line, plaintext);
    }

    bool pass(std::string_view run)
    {
        at_article_start = false;
        return write_text(run, plaintext);
    }

    bool glued(std::string_view line)
    {
        glued_line = std::string(without_line_end(line));
        return false;
    }
};

}  // namespace

int scan_directives(const std::string& body_file, const std::string& plaintext_file, body_start start,
                    directives& found, correspondents& values)
{
    file_ptr in(fopen(body_file.c_str(), "r"));
    if (!in)
        return report_scan_failure();
    file_ptr out = open_private_file(plaintext_file);
    if (!out)
        return report_scan_failure();
    found = directives{};
    // Only the start of a line can make it a directive, so the body is copied
    // in runs between the lines that begin with '['; such a line is gathered
    // whole only while it may still be one of the directives wanted.
    directive_scan scan{out.get(), found, values, start == body_start::article_start, std::nullopt};
    line_handlers handlers;
    handlers.gather = [&scan](std::string_view line_start) { return scan.gather(line_start); };
    handlers.take = [&scan](std::string_view line) { return scan.take(line); };
    handlers.pass = [&scan](std::string_view run) { return scan.pass(run); };
    if (read_line_starts(in.get(), handlers) != 0) {
        if (!scan.glued_line)
            return report_scan_failure();
        fputs("Directive without a blank after its keyword: ", stderr);
        fwrite(scan.glued_line->data(), 1, scan.glued_line->size(), stderr);
        fputc('\n', stderr);
        return 3;
    }
    if (close_file(in) != 0 || close_file(out) != 0)
        return report_scan_failure();
    return 0;
}
