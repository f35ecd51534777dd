// SPDX-License-Identifier: MIT
#include "fixture.h"
#include "layout.h"

namespace {

using ranges = std::vector<std::pair<off_t, off_t>>;

ranges as_pairs(const std::vector<byte_range>& list)
{
    ranges pairs;
    for (const byte_range& range : list)
        pairs.emplace_back(range.begin, range.end);
    return pairs;
}

struct ranges_case {
    const char* name;
    std::string article;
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
    ASSERT_EQ(read.status, 0) << read.report;
    EXPECT_EQ(as_pairs(read.layout.directive_lines), c.directive_lines);
    EXPECT_EQ(as_pairs(plaintext_ranges(read.layout)), c.plaintext);
}

INSTANTIATE_TEST_SUITE_P(articles, plaintext_ranges_cases, testing::ValuesIn(ranges_cases()), case_name());

}  // namespace

namespace {

using read_layout_test = in_temp_dir;

// Each call that the read makes: what it found so far, and the values.
std::string told(const directives& found, const correspondents& values)
{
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
        std::vector<std::string> calls;
    };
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
        const int fd = open("article", O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0) << strerror(errno);
        std::vector<std::string> calls;
        article_layout layout;
        testing::internal::CaptureStderr();
        static_cast<void>(read_layout(fd, layout, [&](const directives& found, const correspondents& values) {
            calls.push_back(told(found, values));
        }));
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(close(fd), 0);
        EXPECT_EQ(calls, c.calls);
    }
}

}  // namespace
