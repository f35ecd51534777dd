// SPDX-License-Identifier: MIT
// A line of the article as a report shows it: a blank at its end, a tab, a
// CR or a control byte would otherwise be invisible on the screen or move
// the cursor, and a long line would push the rest of the report away.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// The most bytes of a line that a report shows.
inline constexpr size_t shown_bytes = 200;

// The line between double quotes: a tab as \t, a CR as \r, a quote as \",
// a backslash as \\, any other control byte as \xNN; of a line longer than
// shown_bytes, those first and then "...".
std::string quoted_line(std::string_view line);
