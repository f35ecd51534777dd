// SPDX-License-Identifier: MIT
#include "article.h"

#include "copy.h"
#include "lines.h"

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <unistd.h>

namespace {

// Large enough that a read and a write a block cost little beside the
// copying itself, small enough to stay a tiny part of the run's memory.
constexpr size_t block_size = 65536;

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

// The lines that a header may not hold; the first is reported.
bool is_directive_line(std::string_view line)
{
    return starts_with(line, encrypt_keyword) || starts_with(line, sign_keyword);
}

void report_directive_in_header(std::string_view line)
{
    for (char line_end : {'\n', '\r'}) {
        if (!line.empty() && line.back() == line_end)
            line.remove_suffix(1);
    }
    fputs("Directive line in the header: ", stderr);
    fwrite(line.data(), 1, line.size(), stderr);
    fputc('\n', stderr);
}

// What the header scan has found so far.
struct header_lines {
    bool header = false;
    std::optional<std::string> directive;
};

constexpr std::string_view header_keys[] = {"To: ", "From: ", "Subject: ", encrypt_keyword, sign_keyword};

// Whether a line that begins with text may still begin with a key that the
// header scan looks for.
bool may_begin_key(std::string_view text)
{
    for (std::string_view key : header_keys) {
        if (may_begin_with(text, key))
            return true;
    }
    return false;
}

void take_header_line(std::string_view text, header_lines& found, std::string& recipient,
                      std::string& signer)
{
    if (starts_with(text, "To: ")) {
        recipient = first_address(text.substr(4));
        found.header = true;
    } else if (starts_with(text, "From: ")) {
        signer = first_address(text.substr(6));
        found.header = true;
    } else if (starts_with(text, "Subject: ")) {
        found.header = true;
    } else if (!found.directive && is_directive_line(text)) {
        found.directive = std::string(text);
    }
}

}  // namespace

// A quote, comment or angle bracket that is not closed on the line encloses
// nothing: what the user meant is then still the address, never half of it
// or nothing. Once a quote or a comment is found unclosed, none of its kind
// behind it can close either, which keeps the scan of a hostile line linear.
std::string first_address(std::string_view text)
{
    text = up_to_line_end(text);
    bool quotes_close = true;
    bool comments_close = true;
    size_t bracket = none;
    size_t bracket_end = none;
    size_t unclosed_bracket = none;
    size_t position = 0;
    while (position < text.size() && text[position] != ',') {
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
            if (close != none && bracket == none) {
                bracket = position;
                bracket_end = close;
            } else if (close == none && unclosed_bracket == none) {
                unclosed_bracket = position;
            }
        }
        position = close == none ? position + 1 : close + 1;
    }
    // position is now the end of the first mailbox.
    if (bracket != none)
        return std::string(leading_word(text.substr(bracket + 1, bracket_end - bracket - 1)));
    if (unclosed_bracket != none)
        return std::string(leading_word(text.substr(unclosed_bracket + 1, position - unclosed_bracket - 1)));
    return std::string(leading_word(text.substr(0, position)));
}

int search_header(const std::string& header_file, std::string& recipient, std::string& signer)
{
    file_ptr in(fopen(header_file.c_str(), "r"));
    if (!in) {
        perror("Open header file");
        return 2;
    }
    header_lines found;
    // Only a line's start can make it one that counts, so the lines between
    // are passed over: a paragraph that is no header, the whole of a large
    // article among them, costs a read.
    line_handlers handlers;
    handlers.gather = may_begin_key;
    handlers.take = [&](std::string_view line) {
        take_header_line(line, found, recipient, signer);
        return true;
    };
    if (read_line_starts(in.get(), handlers) != 0) {
        perror("Read header file");
        return 2;
    }
    if (close_file(in) != 0) {
        perror("Close header file");
        return 2;
    }
    if (!found.header)
        return 1;
    // A directive above the empty line would otherwise be dropped in silence
    // and the message go out as it is.
    if (found.directive) {
        report_directive_in_header(*found.directive);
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
