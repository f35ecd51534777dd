// SPDX-License-Identifier: MIT
// The article's header: the fields of its first paragraph, and the
// addresses that they and the directive lines name.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

// The keywords that begin a directive line.
inline constexpr std::string_view encrypt_keyword = "[encrypt]";
inline constexpr std::string_view sign_keyword = "[sign]";

// Whom a message is encrypted to and who signs it, as its header names them
// or a directive line replaces them.
struct correspondents {
    std::vector<std::string> recipients;
    std::string signer;
};

// The first paragraph of an article, line by line as it is read: whether it
// is a header, that is holds a To:, From: or Subject: field (the names in any
// case), what its fields name, and its first line that is no header field.
class header_scan {
public:
    // Whether a line that begins with start is to be taken whole. Asked at
    // every line start of a paragraph that may be a whole article, so the
    // first byte settles most lines here.
    bool gather(std::string_view start) const
    {
        if (!stray_line_)
            return true;
        const char first = static_cast<char>(start[0] | 0x20);
        return (first == 't' || first == 'f' || first == 's') && may_begin_test_field(start);
    }
    // Takes a line of the paragraph before the empty line that ends it: whole
    // when gather said yes to its end, else as much of it as had been read.
    void take(std::string_view line);
    // Ends the paragraph, and with it the field being read.
    void finish();

    bool is_header() const { return header_; }
    // A header with a stray line is known to fail, whatever follows.
    bool settled() const { return header_ && stray_line_; }
    // The first line that is neither a field, nor the continuation of one,
    // nor an mbox "From " line at the very start, nor a comment line: one
    // that begins with '#' before the first field, or behind a field in a
    // header that began with one.
    const std::optional<std::string>& stray_line() const { return stray_line_; }
    // The address of every mailbox of the To: and Cc: fields, in order and
    // each once, and the first address of the last From: field; whole once
    // finish has been called.
    const correspondents& found() const { return found_; }

private:
    enum class field_kind { to, cc, from, other };
    // Whether start may still begin a To:, From: or Subject: field.
    static bool may_begin_test_field(std::string_view start);
    static field_kind kind_of(std::string_view name);
    void end_field();
    void take_field_line(std::string_view text);

    correspondents found_;
    // The recipients found so far, lowered: an address named twice, in any
    // case, counts once.
    std::set<std::string> recipients_seen_;
    bool first_line_ = true;
    bool field_seen_ = false;
    // Whether a comment line came before the first field, as s-nail writes
    // them; only then are comment lines behind a field comments too.
    bool comments_lead_ = false;
    bool header_ = false;
    field_kind field_ = field_kind::other;
    std::string value_;
    std::optional<std::string> stray_line_;
};

// A line in the header that is no field would otherwise be sent as it is,
// above the encrypted text; a directive line there would be dropped in
// silence. Reports it, a directive line as such.
void report_stray_line(const std::string& line);

// Whether line begins with key.
bool starts_with(std::string_view line, std::string_view key);

// text with its ASCII capitals made small, as mail reads field names and
// GnuPG compares addresses.
std::string lowered(std::string_view text);

// The line without its LF or its CR LF.
std::string_view without_line_end(std::string_view line);

// The address that text names first: inside the angle brackets of its first
// mailbox, or else that mailbox's first word; empty when it names none.
std::string first_address(std::string_view text);

// The address of every mailbox that a field's value names, in order: the
// members of a group ("team: a@x, b@x;") among them, and nothing for an
// empty group ("undisclosed-recipients:;").
std::vector<std::string> mailbox_addresses(std::string_view value);
