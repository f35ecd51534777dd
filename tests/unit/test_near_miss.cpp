// SPDX-License-Identifier: MIT
#include "near_miss.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Each line is paired with the expected answer. One edit is a letter added, dropped or replaced,
// or two neighbours swapped: "[sing]" is near, while "[size]" replaces two letters and "[ecnrpyt]"
// swaps two pairs, so neither is.
TEST(looks_like_directive, a_keyword_one_edit_away_indented_or_in_another_case)
{
    struct near_case {
        std::string line;
        bool near;
    };
    // Each element names its type, since the loop could not deduce a list from bare braces. In the
    // long lines the closing bracket is at offset 190 + 5 = 195, still near, or at 195 + 5 = 200,
    // no longer near.
    for (const near_case& c : {
             near_case{"[encrpyt]", true},
             near_case{"[Encrypt]", true},
             near_case{" [sign]", true},
             near_case{"\t[encrypt] alice@example.org", true},
             near_case{"[ sign ]", true},
             near_case{"[ e n c r y p t ]", true},
             near_case{"[sing]", true},
             near_case{"[sig]", true},
             near_case{"[signs]", true},
             near_case{"[encryp]", true},
             near_case{"[xencrypt]", true},
             near_case{"[ENCRYPT]text", true},
             near_case{"[sihn] bob", true},
             near_case{std::string(190, ' ') + "[sing]", true},
             // The directives' own lines: taken, glued, or a second one.
             near_case{"[encrypt]", false},
             near_case{"[sign] bob", false},
             near_case{"[encrypt]alice", false},
             near_case{"[encrypted]", false},
             near_case{"[x]", false},
             near_case{"[size]", false},
             near_case{"[signature]", false},
             near_case{"[ecnrpyt]", false},
             near_case{"[sign", false},
             near_case{"x [sing]", false},
             near_case{"", false},
             near_case{"   ", false},
             // The bracket closes beyond the bytes a report shows.
             near_case{std::string(195, ' ') + "[sing]", false},
         }) {
        // PrintToString quotes the line and escapes its tabs, so blank and indented lines can be
        // told apart in a failure.
        SCOPED_TRACE(testing::PrintToString(c.line));
        EXPECT_EQ(looks_like_directive(c.line), c.near);
    }
}

}  // namespace
