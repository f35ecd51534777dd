// SPDX-License-Identifier: MIT
#include "near_miss.h"

#include "article.h"
#include "quoted.h"

#include <cstdio>

namespace {

// Finds lines whose bracketed word is a directive's keyword or nearly so, and reports them. The
// test skips real directives, reduces the word to lower case without blanks, and compares it with
// each keyword, allowing one edit.
constexpr std::string_view keyword_words[] = {"encrypt", "sign"};

// The longest word that is one edit from a keyword's.
constexpr size_t longest_word = 8;

bool is_blank(char c)
{
    return c == ' ' || c == '\t';
}

char ascii_lower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Whether the longer word is the shorter with one letter added.
bool one_letter_added(std::string_view shorter, std::string_view longer)
{
    size_t same = 0;
    while (same < shorter.size() && shorter[same] == longer[same])
        ++same;
    // For "sgn" and "sign" same stops at 1, and "gn" equals what follows the added "i".
    return shorter.substr(same) == longer.substr(same + 1);
}

// Whether word is keyword or one edit away from it.
bool at_most_one_edit(std::string_view word, std::string_view keyword)
{
    if (word.size() + 1 == keyword.size())
        return one_letter_added(word, keyword);
    if (word.size() == keyword.size() + 1)
        return one_letter_added(keyword, word);
    if (word.size() != keyword.size())
        return false;
    size_t first = 0;
    while (first < word.size() && word[first] == keyword[first])
        ++first;
    if (first == word.size())
        return true;
    // "encrpyt" first differs from "encrypt" at 4, where "py" stands for "yp"; the comparison
    // resumes at 6 with "t". A changed letter skips only itself.
    const bool swapped = first + 1 < word.size() && word[first] == keyword[first + 1] &&
                         word[first + 1] == keyword[first];
    const size_t rest = swapped ? first + 2 : first + 1;
    return word.substr(rest) == keyword.substr(rest);
}

}  // namespace

bool looks_like_directive(std::string_view line)
{
    line = line.substr(0, shown_bytes);
    // Needed because an exact keyword also passes the edit test below.
    if (starts_with(line, encrypt_keyword) || starts_with(line, sign_keyword))
        return false;
    const size_t bracket = line.find_first_not_of(" \t");
    if (bracket == std::string_view::npos || line[bracket] != '[')
        return false;
    char word[longest_word];
    size_t length = 0;
    for (size_t position = bracket + 1; position < line.size(); ++position) {
        const char c = line[position];
        if (c == ']') {
            // The first "]" decides. An empty word is more than one edit from both keywords.
            for (std::string_view keyword : keyword_words) {
                if (at_most_one_edit(std::string_view(word, length), keyword))
                    return true;
            }
            return false;
        }
        // Skipped blanks take no room in word, so "[ s ign ]" is compared as "sign".
        if (is_blank(c))
            continue;
        // A ninth letter rules out both keywords and would overrun word.
        if (length == longest_word)
            return false;
        word[length++] = ascii_lower(c);
    }
    return false;
}

std::string near_miss_text(std::string_view line)
{
    return std::string(without_line_end(line).substr(0, shown_bytes + 1));
}

void report_near_miss(const near_miss& line)
{
    fprintf(stderr, "Line %zu looks like a directive but is not one: %s\n", line.line_number,
            quoted_line(line.line).c_str());
}
