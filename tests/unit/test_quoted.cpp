// SPDX-License-Identifier: MIT
#include "quoted.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace std::string_literals;

// Compares what quoted_line returns for a table of lines with the whole expected text, quotes
// included. Up to 200 bytes of a line appear between double quotes, with control bytes, quotes and
// backslashes escaped and UTF-8 left as it is; a longer line is cut there and gets three dots
// behind the closing quote.
TEST(quoted, shows_every_byte_of_a_line_and_cuts_a_long_one)
{
    // The b is byte 200 and the c byte 201, so a cut one byte early or late shows.
    const std::string long_line = std::string(199, 'a') + "bc" + std::string(99, 'd');
    struct quoting_case {
        const char* name;
        std::string line;
        std::string shown;
    };
    for (const quoting_case& c : {
             quoting_case{"plain_text_and_utf_8", "Grüße, Bob", "\"Grüße, Bob\""},
             quoting_case{"empty", "", "\"\""},
             quoting_case{"separator_of_a_blank", " ", "\" \""},
             quoting_case{"separator_of_blanks_and_a_tab", " \t ", "\" \\t \""},
             quoting_case{"carriage_return", "text\r", "\"text\\r\""},
             quoting_case{"quote_and_backslash", "say \"a\\b\"", "\"say \\\"a\\\\b\\\"\""},
             quoting_case{"control_bytes", "\x1b[2J\0\x7f"s, "\"\\x1b[2J\\x00\\x7f\""},
             quoting_case{"line_of_exactly_the_shown_bytes", std::string(200, 'a'), "\"" + std::string(200, 'a') + "\""},
             quoting_case{"line_of_300_bytes", long_line, "\"" + std::string(199, 'a') + "b\"..."},
             // Only the bytes shown are escaped, whatever each becomes.
             quoting_case{"tab_beyond_the_shown_bytes", std::string(200, '\t') + "x",
                          "\"" + [] {
                              std::string tabs;
                              // Two characters for each tab: 400 are shown for 200 bytes.
                              for (int i = 0; i < 200; ++i)
                                  tabs += "\\t";
                              return tabs;
                          }() + "\"..."},
         }) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(quoted_line(c.line), c.shown);
    }
}

}  // namespace
