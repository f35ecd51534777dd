// SPDX-License-Identifier: MIT
// What the scans should find, worked out from the lines alone and the rules
// as they are stated, not from the code that applies them: shared by the
// fuzz target on files and the one in memory.
#pragma once

#include "article.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace model {

// The lines of text, each with its line end; the last may have none.
inline std::vector<std::string_view> lines_of(std::string_view text)
{
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        size_t end = text.find('\n');
        size_t length = end == std::string_view::npos ? text.size() : end + 1;
        lines.push_back(text.substr(0, length));
        text.remove_prefix(length);
    }
    return lines;
}

inline constexpr size_t none = std::string_view::npos;

inline bool is_blank(char c)
{
    return c == ' ' || c == '\t';
}

// Lines longer than this are checked only for what every value must be,
// since the model looks ahead from every opener and would take quadratic
// time on them.
inline constexpr size_t modelled_line = 16384;

// The first word: blanks skipped, up to a blank or a comma.
inline std::string model_word(std::string_view text)
{
    size_t start = 0;
    while (start < text.size() && is_blank(text[start]))
        ++start;
    size_t end = start;
    while (end < text.size() && !is_blank(text[end]) && text[end] != ',')
        ++end;
    return std::string(text.substr(start, end - start));
}

// Where the quote, comment or angle bracket at text[open] closes, or none:
// at the next quote or ')' that no backslash takes, or the next '>' when no
// '<' comes first.
inline size_t model_close(std::string_view text, size_t open)
{
    const char want = text[open] == '"' ? '"' : text[open] == '(' ? ')' : '>';
    bool taken = false;
    for (size_t i = open + 1; i < text.size(); ++i) {
        if (taken)
            taken = false;
        else if (text[i] == want)
            return i;
        else if (want == '>' && text[i] == '<')
            return none;
        else if (want != '>' && text[i] == '\\')
            taken = true;
    }
    return none;
}

// The first address behind a key: the line up to its CR, LF or NUL; its
// first mailbox up to a comma outside closed quotes, comments and brackets;
// then the word in its first closed brackets, or behind its first '<' that
// nothing closes, or else its first word.
inline std::string model_address(std::string_view text)
{
    size_t line_end = 0;
    while (line_end < text.size() && text[line_end] != '\r' && text[line_end] != '\n' && text[line_end] != '\0')
        ++line_end;
    text = text.substr(0, line_end);
    size_t mailbox_end = text.size();
    size_t bracket_open = none;
    size_t bracket_close = none;
    size_t open_bracket = none;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == ',') {
            mailbox_end = i;
            break;
        }
        if (c != '"' && c != '(' && c != '<')
            continue;
        const size_t close = model_close(text, i);
        if (close == none) {
            if (c == '<' && open_bracket == none)
                open_bracket = i;
            continue;
        }
        if (c == '<' && bracket_open == none) {
            bracket_open = i;
            bracket_close = close;
        }
        i = close;
    }
    if (bracket_open != none)
        return model_word(text.substr(bracket_open + 1, bracket_close - bracket_open - 1));
    if (open_bracket != none)
        return model_word(text.substr(open_bracket + 1, mailbox_end - open_bracket - 1));
    return model_word(text.substr(0, mailbox_end));
}

// The model's value for a line behind its key, or nothing where the line is
// too long to model.
inline std::optional<std::string> modelled_value(std::string_view line, size_t key_length)
{
    if (line.size() > modelled_line)
        return std::nullopt;
    return model_address(line.substr(key_length));
}

inline bool is_value(const std::string& value)
{
    return value.find_first_of(std::string_view("\r\n\0 \t", 5)) == std::string::npos;
}

inline bool is_empty_line(std::string_view line)
{
    return line == "\n" || line == "\r\n";
}

inline bool is_directive(std::string_view line)
{
    return starts_with(line, "[encrypt]") || starts_with(line, "[sign]");
}

inline bool is_blank_text(std::string_view text)
{
    for (char c : text) {
        if (!is_blank(c))
            return false;
    }
    return true;
}

inline char lower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Whether line begins with name and a colon, the name in any case.
inline bool begins_field(std::string_view line, std::string_view name)
{
    if (line.size() <= name.size() || line[name.size()] != ':')
        return false;
    for (size_t i = 0; i < name.size(); ++i) {
        if (lower(line[i]) != name[i])
            return false;
    }
    return true;
}

// Whether a line without its line end is a header field: a name of printable
// ASCII other than the colon, then a colon.
inline bool is_field(std::string_view text)
{
    const size_t colon = text.find(':');
    if (colon == 0 || colon == std::string_view::npos)
        return false;
    for (size_t i = 0; i < colon; ++i) {
        if (text[i] < 0x21 || text[i] > 0x7e)
            return false;
    }
    return true;
}

inline bool same_ignoring_case(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (lower(a[i]) != lower(b[i]))
            return false;
    }
    return true;
}

// The addresses of a To: or Cc: value that holds no quote, comment or angle
// bracket: its pieces between commas and semicolons, a group's name before
// a colon left out, each piece's first word.
inline std::vector<std::string> model_plain_addresses(std::string_view value)
{
    value = value.substr(0, value.find_first_of(std::string_view("\r\n\0", 3)));
    std::vector<std::string> addresses;
    std::string piece;
    for (size_t i = 0; i <= value.size(); ++i) {
        const char c = i < value.size() ? value[i] : ',';
        if (c == ':') {
            piece.clear();
        } else if (c == ',' || c == ';') {
            std::string word = model_word(piece);
            if (!word.empty())
                addresses.push_back(word);
            piece.clear();
        } else {
            piece += c;
        }
    }
    return addresses;
}

// Whether a line of text begins with "[encrypt]" or "[sign]", its first
// line also behind a byte order mark: what the prescan must see.
inline bool has_keyword_line(std::string_view text)
{
    bool keyword_line = false;
    for (std::string_view line : lines_of(text))
        keyword_line = keyword_line || is_directive(line);
    return keyword_line || is_directive(text.substr(starts_with(text, "\xEF\xBB\xBF") ? 3 : 0));
}

}  // namespace model
