// SPDX-License-Identifier: MIT
#include "article.h"

#include "block_size.h"
#include "copy.h"
#include "lines.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <unistd.h>

namespace {

// A block to read into; its bytes are left as they are, since every read
// overwrites what it reports.
using block = std::unique_ptr<char[]>;

// What the line being read holds so far, carried from one block to the next.
enum class line_so_far { nothing, carriage_return, text };

// How much of data belongs to the header: up to and including the end of the
// first empty line, which sets ended, or all of it. A line end alone and a
// CR LF alone are both the empty line, since an editor set to DOS line ends
// writes the latter.
size_t header_length(const char* data, size_t size, line_so_far& line, bool& ended)
{
    size_t position = 0;
    while (position < size) {
        if (line == line_so_far::nothing && data[position] == '\r') {
            line = line_so_far::carriage_return;
            ++position;
            continue;
        }
        if (line != line_so_far::text && data[position] == '\n') {
            ended = true;
            return position + 1;
        }
        const void* line_end = memchr(data + position, '\n', size - position);
        if (!line_end) {
            line = line_so_far::text;
            return size;
        }
        position = static_cast<const char*>(line_end) - data + 1;
        line = line_so_far::nothing;
    }
    return size;
}

// Copies the article's bytes behind its offset to the end of the body. Only
// once there are more of them than the first block is the body stream
// flushed and left for its descriptor, so that a small body still fails as
// a stream does, at its close.
int copy_rest_of_body(int in, FILE* body, block& buffer)
{
    ssize_t got = read_some(in, buffer.get(), block_size);
    if (got == 0)
        return 0;
    if (got < 0) {
        perror("read article file");
        return 1;
    }
    int out = fileno(body);
    if (fflush(body) != 0 || !write_all(out, buffer.get(), got)) {
        perror("write body file");
        return 1;
    }
    // The kernel copies without bringing the bytes through here; where it
    // cannot (another file system, an old kernel, a file whose size says
    // nothing), the reads and writes below go on from where it stopped and
    // name the side that fails.
    while (copy_file_range(in, nullptr, out, nullptr, size_t{1} << 30, 0) > 0) {
    }
    while ((got = read_some(in, buffer.get(), block_size)) > 0) {
        if (!write_all(out, buffer.get(), got)) {
            perror("write body file");
            return 1;
        }
    }
    if (got < 0) {
        perror("read article file");
        return 1;
    }
    return 0;
}

}  // namespace

int split_header(const std::string& article, const std::string& header_file,
                 const std::string& body_file)
{
    // Non-blocking, so that a FIFO put at the article's path cannot stop the
    // run; a regular file reads the same either way.
    descriptor in(open(article.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!in.is_open()) {
        perror("open article file");
        return 1;
    }
    file_ptr header = open_private_file(header_file);
    if (!header) {
        perror("open header file");
        return 1;
    }
    file_ptr body = open_private_file(body_file);
    if (!body) {
        perror("open body file");
        return 1;
    }

    // Lines are found by their ends alone, so a line of any length or one
    // holding NUL bytes is never mistaken for the empty line that ends the
    // header, and no line is ever held whole.
    block buffer(new char[block_size]);
    line_so_far line = line_so_far::nothing;
    bool header_ended = false;
    ssize_t got;
    while ((got = read_some(in.get(), buffer.get(), block_size)) > 0) {
        size_t header_part = header_length(buffer.get(), got, line, header_ended);
        if (fwrite(buffer.get(), 1, header_part, header.get()) != header_part) {
            perror("write header file");
            return 1;
        }
        if (!header_ended)
            continue;
        size_t body_part = got - header_part;
        if (fwrite(buffer.get() + header_part, 1, body_part, body.get()) != body_part) {
            perror("write body file");
            return 1;
        }
        if (copy_rest_of_body(in.get(), body.get(), buffer) != 0)
            return 1;
        break;
    }
    if (got < 0) {
        perror("read article file");
        return 1;
    }

    if (close_file(header) != 0) {
        perror("close header file");
        return 1;
    }
    if (close_file(body) != 0) {
        perror("close body file");
        return 1;
    }
    if (in.close() != 0) {
        perror("close article file");
        return 1;
    }
    return 0;
}

bool starts_with(std::string_view line, std::string_view key)
{
    return line.substr(0, key.size()) == key;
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

enum class field_kind { to, cc, from, other };

field_kind kind_of(std::string_view name)
{
    if (same_ignoring_case(name, "to"))
        return field_kind::to;
    if (same_ignoring_case(name, "cc"))
        return field_kind::cc;
    if (same_ignoring_case(name, "from"))
        return field_kind::from;
    return field_kind::other;
}

// The header's fields as they are read: a field folded over several lines
// is gathered whole, unfolded, before its value is taken.
struct header_fields {
    explicit header_fields(correspondents& into) : found(into) {}

    correspondents& found;
    bool first_line = true;
    field_kind field = field_kind::other;
    std::string value;
    std::optional<std::string> stray_line;

    void end_field()
    {
        if (field == field_kind::to || field == field_kind::cc) {
            for (std::string& address : mailbox_addresses(value)) {
                bool known = false;
                for (const std::string& recipient : found.recipients)
                    known = known || same_ignoring_case(recipient, address);
                if (!known)
                    found.recipients.push_back(std::move(address));
            }
        } else if (field == field_kind::from) {
            found.signer = first_address(value);
        }
        field = field_kind::other;
        value.clear();
    }

    // Takes one line of the header; the first that is neither a field, nor
    // the continuation of one, nor an mbox "From " line at the very start,
    // nor a comment line, nor the empty line that ends the header, is kept
    // as the stray line.
    void take(std::string_view line)
    {
        const std::string_view text = without_line_end(line);
        const bool at_start = first_line;
        first_line = false;
        if (text.empty()) {
            end_field();
            return;
        }
        if (text[0] == ' ' || text[0] == '\t') {
            if (text.find_first_not_of(" \t") == none)
                stray_line = std::string(text);
            else if (field != field_kind::other)
                value.append(text);
            return;
        }
        const size_t name_length = field_name_length(text);
        if (name_length != none) {
            end_field();
            field = kind_of(text.substr(0, name_length));
            if (field != field_kind::other)
                value.assign(text.substr(name_length + 1));
            return;
        }
        // An mbox "From " line may come first; s-nail writes comment lines
        // into the header it hands over, and takes them out before it sends.
        if ((at_start && starts_with(text, "From ")) || text[0] == '#')
            return;
        stray_line = std::string(text);
    }
};

// A line in the header that is no field would otherwise be sent as it is,
// above the encrypted text; a directive line there would be dropped in
// silence.
void report_stray_line(const std::string& line)
{
    const bool directive = starts_with(line, encrypt_keyword) || starts_with(line, sign_keyword);
    fputs(directive ? "Directive line in the header: " : "Line in the header that is not a header field: ",
          stderr);
    fwrite(line.data(), 1, line.size(), stderr);
    fputc('\n', stderr);
}

// Reads the open header file once: field by field up to its first stray
// line, and from there only the starts of lines that may make it a header,
// so that a first paragraph that is no header (the whole of a large article
// among them) costs no more than its read. The read ends once both the
// stray line and the header are known. 2, reported, when the read fails.
int read_header(FILE* in, header_fields& fields, bool& header)
{
    line_handlers handlers;
    handlers.gather = [&fields](std::string_view start) {
        return !fields.stray_line || may_begin_header_test_key(start);
    };
    handlers.take = [&fields, &header](std::string_view line) {
        header = header || begins_header_test_key(line);
        if (!fields.stray_line)
            fields.take(line);
        return !(header && fields.stray_line);
    };
    if (read_line_starts(in, handlers) == 2) {
        perror("Read header file");
        return 2;
    }
    fields.end_field();
    return 0;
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

int search_header(const std::string& header_file, correspondents& found)
{
    file_ptr in(fopen(header_file.c_str(), "r"));
    if (!in) {
        perror("Open header file");
        return 2;
    }
    bool header = false;
    header_fields fields(found);
    if (read_header(in.get(), fields, header) != 0)
        return 2;
    if (close_file(in) != 0) {
        perror("Close header file");
        return 2;
    }
    if (!header) {
        // What the fields of a paragraph that is no header named counts for
        // nothing.
        found = correspondents{};
        return 1;
    }
    if (fields.stray_line) {
        report_stray_line(*fields.stray_line);
        return 3;
    }
    return 0;
}

int join_header_to_body(const std::string& header_file, const std::string& body_file)
{
    // The header file holds the article up to its first empty line and the
    // body file the rest, so the header file with the body behind it is the
    // article; only the body is copied, which an article without an empty
    // line does not have.
    if (append(body_file, header_file) != 0)
        return 1;
    if (rename(header_file.c_str(), body_file.c_str()) != 0) {
        perror("rename header file");
        return 1;
    }
    return 0;
}
