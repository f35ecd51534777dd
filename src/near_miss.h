// SPDX-License-Identifier: MIT
// The lines that look like directives but are not one: "[Encrypt]",
// "[encrpyt]", " [sign]" and the like are text by the rules, and a message
// that holds one would go out in clear without a word.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Such a line: where it stands, counted from 1, and its start as a report
// shows it.
struct near_miss {
    size_t line_number = 0;
    // The line without its line end, cut to one byte more than a report
    // shows, so that the report can tell that it goes on.
    std::string line;
};

// The most near misses that one read of the article keeps: the first tell
// the user to look again, and a file full of them costs no more.
inline constexpr size_t most_near_misses = 10;

// Whether the line, without its line end, looks like a directive but is not
// one: after leading blanks, "[" WORD "]" within its first shown bytes, where
// WORD, blanks left out and lower-cased, is "encrypt" or "sign" or one edit
// away from either (a letter added, dropped, changed, or two swapped); a
// line that begins with a keyword is a directive's own and never one.
bool looks_like_directive(std::string_view line);

// What a near miss keeps of the line, with or without its line end.
std::string near_miss_text(std::string_view line);

// Reports the line: "Line N looks like a directive but is not one: "LINE"".
void report_near_miss(const near_miss& line);
