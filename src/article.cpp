// SPDX-License-Identifier: MIT
#include "article.h"

#include <algorithm>
#include <cstdio>

bool starts_with(std::string_view line, std::string_view key)
{
    return line.substr(0, key.size()) == key;
}

std::string lowered(std::string_view text)
{
    std::string small(text);
    for (char& c : small)
        c = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    return small;
}

std::string_view without_line_end(std::string_view line)
{
    if (!line.empty() && line.back() == '\n')
        line.remove_suffix(1);
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    return line;
}

namespace {

constexpr size_t none = std::string_view::npos;

// A value ends where its line does, at a CR as at an LF, which keeps the CR
// of a CR LF line out of it; and at a NUL, which no argument of a command
// can hold.
std::string_view up_to_line_end(std::string_view text)
{
    return text.substr(0, text.find_first_of(std::string_view("\r\n\0", 3)));
}

// The word that text begins with once its blanks are skipped, ending at a
// blank or a comma.
std::string_view leading_word(std::string_view text)
{
    size_t start = text.find_first_not_of(" \t");
    if (start == none)
        return {};
    text.remove_prefix(start);
    return text.substr(0, text.find_first_of(" \t,"));
}

// Where the quote, comment or angle bracket that opens at text[open] closes,
// or none. A backslash takes the next character into a quote or a comment;
// an angle bracket that meets another before its '>' is not closed, so that
// a stray '<' does not swallow the address behind it.
size_t closing(std::string_view text, size_t open)
{
    const char opener = text[open];
    const char closer = opener == '(' ? ')' : opener == '<' ? '>' : '"';
    for (size_t position = open + 1; position < text.size(); ++position) {
        const char c = text[position];
        if (c == closer)
            return position;
        if (opener == '<' && c == '<')
            return none;
        if (opener != '<' && c == '\\')
            ++position;
    }
    return none;
}

// Where what a mailbox or group holds goes on behind text[position]: behind
// the quote, comment or angle bracket that opens there when it closes, else
// at the next character. Once a quote or a comment is found unclosed, none
// of its kind behind it can close either, which keeps the scan of a hostile
// line linear.
struct enclosures {
    bool quotes_close = true;
    bool comments_close = true;

    size_t skip(std::string_view text, size_t position)
    {
        const char c = text[position];
        size_t close = none;
        if (c == '"' && quotes_close) {
            close = closing(text, position);
            quotes_close = close != none;
        } else if (c == '(' && comments_close) {
            close = closing(text, position);
            comments_close = close != none;
        } else if (c == '<') {
            close = closing(text, position);
        }
        return close == none ? position + 1 : close + 1;
    }
};

char ascii_lower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Whether a and b hold the same letters in any case, as mail reads field
// names and GnuPG matches addresses.
bool same_ignoring_case(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (ascii_lower(a[i]) != ascii_lower(b[i]))
            return false;
    }
    return true;
}

// Whether a line that begins with start may still begin with key, in any
// case.
bool may_begin_ignoring_case(std::string_view start, std::string_view key)
{
    size_t shared = std::min(start.size(), key.size());
    return same_ignoring_case(start.substr(0, shared), key.substr(0, shared));
}

// The fields whose presence makes the first paragraph a header.
constexpr std::string_view header_test_keys[] = {"to:", "from:", "subject:"};

bool may_begin_header_test_key(std::string_view start)
{
    for (std::string_view key : header_test_keys) {
        if (may_begin_ignoring_case(start, key))
            return true;
    }
    return false;
}

bool begins_header_test_key(std::string_view line)
{
    for (std::string_view key : header_test_keys) {
        if (same_ignoring_case(line.substr(0, key.size()), key))
            return true;
    }
    return false;
}

// The length of the field name that text begins with, up to its colon, or
// none when text does not begin with a name (printable ASCII without blanks
// and colons) and a colon.
size_t field_name_length(std::string_view text)
{
    for (size_t position = 0; position < text.size(); ++position) {
        const unsigned char c = text[position];
        if (c == ':')
            return position == 0 ? none : position;
        if (c < 0x21 || c > 0x7e)
            return none;
    }
    return none;
}

}  // namespace

// A quote, comment or angle bracket that is not closed on the line encloses
// nothing: what the user meant is then still the address, never half of it
// or nothing.
std::string first_address(std::string_view text)
{
    text = up_to_line_end(text);
    enclosures skipped;
    size_t bracket = none;
    size_t bracket_end = none;
    size_t unclosed_bracket = none;
    size_t position = 0;
    while (position < text.size() && text[position] != ',') {
        const size_t next = skipped.skip(text, position);
        if (text[position] == '<') {
            if (next > position + 1 && bracket == none) {
                bracket = position;
                bracket_end = next - 1;
            } else if (next == position + 1 && unclosed_bracket == none) {
                unclosed_bracket = position;
            }
        }
        position = next;
    }
    // position is now the end of the first mailbox.
    if (bracket != none)
        return std::string(leading_word(text.substr(bracket + 1, bracket_end - bracket - 1)));
    if (unclosed_bracket != none)
        return std::string(leading_word(text.substr(unclosed_bracket + 1, position - unclosed_bracket - 1)));
    return std::string(leading_word(text.substr(0, position)));
}

std::vector<std::string> mailbox_addresses(std::string_view value)
{
    value = up_to_line_end(value);
    std::vector<std::string> addresses;
    enclosures skipped;
    size_t mailbox = 0;
    size_t position = 0;
    while (position <= value.size()) {
        const char c = position < value.size() ? value[position] : ',';
        if (c == ',' || c == ';') {
            std::string address = first_address(value.substr(mailbox, position - mailbox));
            if (!address.empty())
                addresses.push_back(std::move(address));
            mailbox = ++position;
        } else if (c == ':') {
            // What stands before the colon is a group's name.
            mailbox = ++position;
        } else {
            position = skipped.skip(value, position);
        }
    }
    return addresses;
}

header_scan::field_kind header_scan::kind_of(std::string_view name)
{
    if (same_ignoring_case(name, "to"))
        return field_kind::to;
    if (same_ignoring_case(name, "cc"))
        return field_kind::cc;
    if (same_ignoring_case(name, "from"))
        return field_kind::from;
    return field_kind::other;
}

// A field folded over several lines is gathered whole, unfolded, before its
// value is taken.
void header_scan::end_field()
{
    if (field_ == field_kind::to || field_ == field_kind::cc) {
        for (std::string& address : mailbox_addresses(value_)) {
            if (recipients_seen_.insert(lowered(address)).second)
                found_.recipients.push_back(std::move(address));
        }
    } else if (field_ == field_kind::from) {
        found_.signer = first_address(value_);
    }
    field_ = field_kind::other;
    value_.clear();
}

// From the first stray line on, only the starts of the lines that may make
// the paragraph a header are looked at, so that a first paragraph that is no
// header (the whole of a large article among them) costs no more than its
// read.
bool header_scan::may_begin_test_field(std::string_view start)
{
    return may_begin_header_test_key(start);
}

void header_scan::take(std::string_view line)
{
    header_ = header_ || begins_header_test_key(line);
    if (!stray_line_)
        take_field_line(without_line_end(line));
}

void header_scan::take_field_line(std::string_view text)
{
    const bool at_start = first_line_;
    first_line_ = false;
    if (text.empty()) {
        end_field();
        return;
    }
    if (text[0] == ' ' || text[0] == '\t') {
        if (text.find_first_not_of(" \t") == none)
            stray_line_ = std::string(text);
        else if (field_ != field_kind::other)
            value_.append(text);
        return;
    }
    const size_t name_length = field_name_length(text);
    if (name_length != none) {
        end_field();
        field_seen_ = true;
        field_ = kind_of(text.substr(0, name_length));
        if (field_ != field_kind::other)
            value_.assign(text.substr(name_length + 1));
        return;
    }
    // An mbox "From " line may come first. s-nail begins the header it hands
    // over with a comment line, writes more between its fields, and takes
    // them all out before it sends; the other clients end the header at such
    // a line and would send it in clear.
    if (at_start && starts_with(text, "From "))
        return;
    if (text[0] == '#' && (!field_seen_ || comments_lead_)) {
        comments_lead_ = comments_lead_ || !field_seen_;
        return;
    }
    stray_line_ = std::string(text);
}

void header_scan::finish()
{
    end_field();
    // What the fields of a paragraph that is no header named counts for
    // nothing.
    if (!header_)
        found_ = correspondents{};
}

void report_stray_line(const std::string& line)
{
    const bool directive = starts_with(line, encrypt_keyword) || starts_with(line, sign_keyword);
    fputs(directive ? "Directive line in the header: " : "Line in the header that is not a header field: ",
          stderr);
    fwrite(line.data(), 1, line.size(), stderr);
    fputc('\n', stderr);
}
