// SPDX-License-Identifier: MIT
#include "fixture.h"
#include "layout.h"

namespace {

using ranges = std::vector<std::pair<off_t, off_t>>;

// Pairs bring the comparison and the readable printing that EXPECT_EQ uses. The ranges are
// half-open: {7, 13} covers the six bytes at offsets 7 to 12.
ranges as_pairs(const std::vector<byte_range>& list)
{
    ranges pairs;
    for (const byte_range& range : list)
        pairs.emplace_back(range.begin, range.end);
    return pairs;
}

// Offsets count from the start of the article, header included.
struct ranges_case {
    const char* name;
    std::string article;
    // In the order of the article, each range with its line end.
    ranges directive_lines;
    // What plaintext_ranges selects.
    ranges plaintext;
};

void PrintTo(const ranges_case& c, std::ostream* os)
{
    *os << c.name;
}

// The header "To: a\n\n" is 7 bytes long, the body begins behind it.
std::vector<ranges_case> ranges_cases()
{
    return {
        {"no_directive", "To: a\n\nhello\n", {}, {{7, 13}}},
        {"directive_first", "To: a\n\n[sign]\nhello\n", {{7, 14}}, {{14, 20}}},
        {"directive_last", "To: a\n\nhello\n[sign]\n", {{13, 20}}, {{7, 13}}},
        {"directive_in_the_middle", "To: a\n\nhi\n[sign]\nho\n", {{10, 17}}, {{7, 10}, {17, 20}}},
        {"both_directives_adjacent", "To: a\n\nhi\n[encrypt]\n[sign]\nho\n", {{10, 20}, {20, 27}},
         {{7, 10}, {27, 30}}},
        {"both_directives_apart", "To: a\n\n[sign]\nhi\n[encrypt]\n", {{7, 14}, {17, 27}}, {{14, 17}}},
        {"nothing_but_directives", "To: a\n\n[encrypt]\n[sign]\n", {{7, 17}, {17, 24}}, {}},
        {"second_directive_is_plaintext", "To: a\n\n[sign]\n[sign]\n", {{7, 14}}, {{14, 21}}},
        {"one_byte_behind_the_directive", "To: a\n\n[sign]\nx", {{7, 14}}, {{14, 15}}},
        {"empty_body", "To: a\n\n", {}, {}},
        {"empty_article", "", {}, {}},
        {"directive_without_final_line_end", "To: a\n\nhi\n[sign]", {{10, 16}}, {{7, 10}}},
        {"crlf_lines", "To: a\r\n\r\nhi\r\n[sign]\r\nho\r\n", {{13, 21}}, {{9, 13}, {21, 25}}},
        // Without a header the body is the whole article.
        {"no_header", "hi\n[sign]\nho\n", {{3, 10}}, {{0, 3}, {10, 13}}},
        {"no_header_directive_first", "[sign]\nho\n", {{0, 7}}, {{7, 10}}},
        // The byte order mark goes with the directive line it stands in.
        {"byte_order_mark_before_a_directive", "\xEF\xBB\xBF[sign]\nho\n", {{0, 10}}, {{10, 13}}},
        {"byte_order_mark_before_text", "\xEF\xBB\xBFhi\n[sign]\n", {{6, 13}}, {{0, 6}}},
    };
}

class plaintext_ranges_cases : public in_temp_dir, public testing::WithParamInterface<ranges_case> {};

TEST_P(plaintext_ranges_cases, are_the_body_without_its_directive_lines)
{
    const ranges_case& c = GetParam();
    write_file("article", c.article);

    const layout_read read = read_layout_of("article");
    // Stops here on a failed read, whose layout would only add misleading differences.
    ASSERT_EQ(read.status, 0) << read.report;
    EXPECT_EQ(as_pairs(read.layout.directive_lines), c.directive_lines);
    EXPECT_EQ(as_pairs(plaintext_ranges(read.layout)), c.plaintext);
}

INSTANTIATE_TEST_SUITE_P(articles, plaintext_ranges_cases, testing::ValuesIn(ranges_cases()), case_name());

// An article with at most one refusal expected: when two lines are too long, the first is the one
// reported.
struct long_line_case {
    const char* name;
    std::string article;
    // The number of the line refused, or 0.
    size_t refused;
};

void PrintTo(const long_line_case& c, std::ostream* os)
{
    *os << c.name;
}

// The lines are n bytes long with their line end, or as if they had one.
std::vector<long_line_case> long_line_cases()
{
    // The limit includes the line end, so most - 1 letters and "\n" just fit. A carriage return
    // counts too, which leaves most - 2 letters for a CRLF line, and a last line without a line
    // end is measured as if it had a one-byte one.
    const size_t most = longest_line_for_pgp;
    auto x = [](size_t n) { return std::string(n, 'x'); };
    const std::string header = "To: a\n\n";
    // Lines are numbered from the top of the article. The header and its empty line are 1 and 2
    // and the directive is 3, so the long line behind it is 4. Directive lines count in the
    // numbering although they are not measured themselves. The "[sig" case adds up to one byte
    // over: 4 + (most - 4) + 1.
    return {
        {"lf_at_the_limit", header + "[sign]\n" + x(most - 1) + "\nend\n", 0},
        {"lf_one_over", header + "[sign]\n" + x(most) + "\nend\n", 4},
        {"crlf_at_the_limit", header + "[sign]\r\n" + x(most - 2) + "\r\nend\r\n", 0},
        {"crlf_one_over", header + "[sign]\r\n" + x(most - 1) + "\r\nend\r\n", 4},
        {"last_line_without_line_end_at_the_limit", header + "[encrypt]\n" + x(most - 1), 0},
        {"last_line_without_line_end_one_over", header + "[encrypt]\n" + x(most), 4},
        {"first_of_two", header + "[sign]\nhi\n\n" + x(most) + "\n" + x(most + 9) + "\n", 6},
        {"before_the_directive", header + x(most) + "\n[sign]\n", 3},
        {"one_that_begins_like_a_directive", header + "[sign]\n[sig" + x(most - 4) + "\n", 4},
        {"without_a_header", "hi\n" + x(most) + "\n[sign]\n", 2},
        {"in_the_first_paragraph_without_a_header", x(most) + "\n[sign]\n", 1},
        // pgp is never fed these.
        {"in_the_header", "To: a\nX-Long: " + x(most) + "\n\n[sign]\nhi\n", 0},
        {"in_the_header_then_in_the_body", "To: a\nX-Long: " + x(most) + "\n\n[sign]\n" + x(most) + "\n", 5},
        {"a_directive_line", header + "[encrypt] b@x" + x(most) + "\nhi\n", 0},
        {"without_a_directive", header + x(most * 2) + "\n", 0},
    };
}

class long_line_cases_test : public in_temp_dir, public testing::WithParamInterface<long_line_case> {};

TEST_P(long_line_cases_test, a_plaintext_line_longer_than_pgp_takes_is_refused_by_its_number)
{
    const long_line_case& c = GetParam();
    write_file("article", c.article);

    const layout_read read = read_layout_of("article");
    // Lines are numbered from 1, which leaves 0 free to mean that the article is accepted.
    if (c.refused == 0) {
        EXPECT_EQ(read.status, 0) << read.report;
        EXPECT_EQ(read.report, "");
        return;
    }
    EXPECT_EQ(read.status, 3);
    // The limit is written out here while the cases are built from longest_line_for_pgp, so a
    // change of that constant needs a change of this text too.
    EXPECT_EQ(read.report, "Line " + std::to_string(c.refused) +
                               " of the message is too long for pgp (at most 19994 bytes with its line end)\n");
}

INSTANTIATE_TEST_SUITE_P(articles, long_line_cases_test, testing::ValuesIn(long_line_cases()), case_name());

}  // namespace

namespace {

using read_layout_test = in_temp_dir;

// Each call that the read makes: what it found so far, and the values.
std::string told(const directives& found, const correspondents& values)
{
    // Gives one comparable string for each call, such as "ES: c@x / b@x": both directives found,
    // the recipient c@x and the signer b@x.
    std::string call = std::string(found.encrypt ? "E" : "-") + (found.sign ? "S" : "-") + ":";
    for (const std::string& recipient : values.recipients)
        call += " " + recipient;
    return call + " / " + values.signer;
}

// The run starts its questions to gpg from these calls, so each must come
// once, with values that only a later directive line could change.
TEST_F(read_layout_test, tells_of_each_first_directive_with_the_values_known_then)
{
    struct found_case {
        const char* name;
        std::string article;
        // In the order of the calls; an empty list means that the callback must not run at all.
        std::vector<std::string> calls;
    };
    // In the second case the sign line is told with the header's a@x, then the encrypt line with
    // its own c@x. The later "[sign] d@x" is plain text, so it makes no third call and the signer
    // stays b@x. Without a header, both directives of the first paragraph come in a single call.
    const found_case cases[] = {
        {"encrypt_behind_a_header", "To: a@x\nFrom: b@x\n\nhi\n[encrypt]\n[encrypt] c@x\n", {"E-: a@x / b@x"}},
        {"sign_then_encrypt_with_a_value", "To: a@x\nFrom: b@x\n\n[sign]\n[encrypt] c@x\n[sign] d@x\n",
         {"-S: a@x / b@x", "ES: c@x / b@x"}},
        {"no_header_told_at_the_paragraph_end", "[encrypt] c@x\n[sign] d@x\nhi\n\nbye\n", {"ES: c@x / d@x"}},
        {"stray_line_in_the_header", "To: a@x\n[encrypt] c@x\nstray\n\nhi\n", {}},
        {"no_directive", "To: a@x\n\nhi\n", {}},
    };
    for (const found_case& c : cases) {
        SCOPED_TRACE(c.name);
        write_file("article", c.article);
        // Opened here because read_layout() takes a descriptor and the callback, while
        // read_layout_of() is given just a file name.
        const int fd = open("article", O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0) << strerror(errno);
        std::vector<std::string> calls;
        article_layout layout;
        testing::internal::CaptureStderr();
        // The status is dropped on purpose: this test judges the calls alone, whether the read
        // succeeds or not.
        static_cast<void>(read_layout(fd, layout, [&](const directives& found, const correspondents& values) {
            // Turned into text during the call, so that later changes to the referenced values
            // cannot alter what was recorded.
            calls.push_back(told(found, values));
        }));
        // Ends the capture, which must happen before the next round, as GoogleTest allows one
        // capture of stderr at a time. The text itself is not checked.
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(close(fd), 0);
        EXPECT_EQ(calls, c.calls);
    }
}

}  // namespace
