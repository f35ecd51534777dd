// SPDX-License-Identifier: MIT
#include "directives.h"

#include "article.h"
#include "copy.h"
#include "lines.h"

#include <cstdio>
#include <string_view>

namespace {

// A directive's value is the first address behind the line's first blank.
// One that names none leaves the value as the header gave it, so that an
// invisible blank at the line's end cannot change who encrypts or signs.
void take_directive_value(std::string_view line, std::string& value)
{
    size_t blank = line.find_first_of(" \t");
    if (blank >= line.find_first_of(std::string_view("\r\n\0", 3)))
        return;
    std::string address = first_address(line.substr(blank + 1));
    if (!address.empty())
        value = address;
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

// Whether a line that begins with text may still be a directive not yet
// found.
bool may_be_directive(std::string_view text, const directives& found)
{
    return (!found.encrypt && may_begin_with(text, encrypt_keyword)) ||
           (!found.sign && may_begin_with(text, sign_keyword));
}

// Takes a line as the first "[encrypt]" or the first "[sign]" directive, or
// else copies it to out; false when the copy fails.
bool take_line(std::string_view text, FILE* out, directives& found, std::string& recipient,
               std::string& signer)
{
    if (!found.encrypt && starts_with(text, encrypt_keyword)) {
        found.options += " -e ";
        take_directive_value(text, recipient);
        found.encrypt = true;
        return true;
    }
    if (!found.sign && starts_with(text, sign_keyword)) {
        found.options += " -s +clearsig=on ";
        take_directive_value(text, signer);
        found.sign = true;
        return true;
    }
    return write_text(text, out);
}

}  // namespace

int scan_directives(const std::string& body_file, const std::string& plaintext_file,
                    directives& found, std::string& recipient, std::string& signer)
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
    FILE* plaintext = out.get();
    line_handlers handlers;
    handlers.gather = [&found](std::string_view start) { return may_be_directive(start, found); };
    handlers.take = [&](std::string_view line) { return take_line(line, plaintext, found, recipient, signer); };
    handlers.pass = [plaintext](std::string_view run) { return write_text(run, plaintext); };
    if (read_line_starts(in.get(), handlers) != 0)
        return report_scan_failure();
    if (close_file(in) != 0 || close_file(out) != 0)
        return report_scan_failure();
    return 0;
}
