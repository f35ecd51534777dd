// SPDX-License-Identifier: MIT
#include "prescan.h"
#include "block_size.h"
#include "fixture.h"

namespace {

using namespace std::string_literals;

constexpr prescan_result none = prescan_result::no_directive;
constexpr prescan_result maybe = prescan_result::may_hold_directive;

struct prescan_case {
    const char* name;
    std::string article;
    prescan_result expected;
};

void PrintTo(const prescan_case& c, std::ostream* os)
{
    *os << c.name;
}

// Text of length bytes that ends with a line end at its last byte, so that
// what follows it begins a line at offset length.
std::string text_ending_a_line_at(size_t length)
{
    return std::string(length - 1, 'x') + "\n";
}

// n lines of a checklist: every line begins with '['.
std::string checklist(size_t n)
{
    std::string lines;
    for (size_t i = 0; i < n; ++i)
        lines += i % 2 ? "[x] item\n" : "[ ] item\n";
    return lines;
}

std::vector<prescan_case> prescan_cases()
{
    const size_t block = block_size;
    const std::string brackets(3 * block, '[');
    return {
        {"empty_file", "", none},
        {"mail_without_directive", "To: a\nSubject: s\n\nHello [1],\nsee [encrypt] below\n", none},
        {"encrypt_at_the_article_start", "[encrypt]\nsecret\n", maybe},
        {"sign_at_the_article_start_without_line_end", "[sign]", maybe},
        {"directive_after_a_line_end", "To: a\n\n[sign] bob\nhello\n", maybe},
        {"directive_among_the_header_lines", "To: a\n[encrypt]\nSubject: s\n\nbody\n", maybe},
        {"directive_after_cr_lf", "To: a\r\nSubject: s\r\n\r\n[encrypt]\r\nsecret\r\n", maybe},
        {"keyword_running_on_into_letters", "text\n[encrypt]xyz alice\n", maybe},
        {"keyword_glued_to_a_value", "[sign]bob@x\n", maybe},
        {"directive_behind_a_byte_order_mark", "\xEF\xBB\xBF[encrypt]\nsecret\n", maybe},
        {"sign_behind_a_byte_order_mark_alone", "\xEF\xBB\xBF[sign]", maybe},
        {"byte_order_mark_before_text", "\xEF\xBB\xBFhi [sign]\n\xEF\xBB\xBF[encrypt]\n", none},
        {"part_of_a_byte_order_mark", "\xEF\xBB[encrypt]\n\xBB\xBF[sign]\n", none},
        {"directive_as_the_last_line_without_line_end", "text\n[sign] bob", maybe},
        {"keyword_not_at_a_line_start", "text [encrypt]\n [sign]\n\t[sign]\n\r[sign]\nx[encrypt]\n", none},
        {"capitalised_keywords", "[Encrypt]\n[SIGN]\n[Sign]\n[ENCRYPT]\n", none},
        {"keyword_cut_short_or_misspelt", "[encrypta\n[encryp]\n[sig]\n[signs\n[encrypt", none},
        {"keyword_cut_by_the_article_end", "text\n[sig", none},
        {"no_line_end_at_all", "just one line of [text] with [sign] inside", none},
        {"nul_bytes_do_not_start_lines", "a\0[sign]\n\0[encrypt]\n[\0sign]\n\0"s, none},
        {"directive_after_nul_bytes", "\0\0\n\0x\n[sign]\0\n"s, maybe},
        {"directive_starting_the_second_block", text_ending_a_line_at(block) + "[encrypt]\n", maybe},
        {"line_end_ending_the_first_block", text_ending_a_line_at(block) + "[sign]", maybe},
        {"encrypt_cut_at_the_block_end", text_ending_a_line_at(block - 4) + "[encrypt] bob\n", maybe},
        {"sign_cut_at_the_block_end", text_ending_a_line_at(block - 1) + "[sign]\n", maybe},
        {"encrypt_cut_at_the_block_end_going_on_as_text", text_ending_a_line_at(block - 8) + "[encryptx\n",
         none},
        {"directive_ending_at_the_block_end", text_ending_a_line_at(block - 9) + "[encrypt]", maybe},
        {"dense_checklist", checklist(3 * block / 9), none},
        {"directive_deep_in_a_checklist", checklist(block / 9) + "[sign]\n" + checklist(block / 9), maybe},
        {"directive_just_behind_a_checklist_line", checklist(3) + "[encrypt]\n", maybe},
        {"file_of_brackets", brackets, none},
        {"directive_behind_a_file_of_brackets", brackets + "\n[sign]\n", maybe},
        {"brackets_far_apart_then_a_directive",
         std::string(300, 'x') + "[" + std::string(300, 'x') + "[\n[encrypt]\n", maybe},
    };
}

class prescan_cases_test : public in_temp_dir, public testing::WithParamInterface<prescan_case> {};

TEST_P(prescan_cases_test, tells_whether_any_line_could_be_a_directive)
{
    const prescan_case& c = GetParam();
    write_file("article", c.article);

    EXPECT_EQ(prescanned("article"), c.expected);
    EXPECT_TRUE(same_bytes(read_file("article"), c.article));
}

INSTANTIATE_TEST_SUITE_P(prescan, prescan_cases_test, testing::ValuesIn(prescan_cases()), case_name());

// Brackets close together, none at a line start, make the scan test its
// places in chunks; the one line end before a directive among them is found
// at every place of a chunk, its first and its last included.
TEST_F(in_temp_dir, a_directive_among_close_brackets_is_found_at_every_place_of_a_chunk)
{
    std::string brackets;
    for (int i = 0; i < 200; ++i)
        brackets += "x[";
    for (size_t filler = 0; filler < 130; ++filler) {
        SCOPED_TRACE(filler);
        write_file("article", "a" + brackets + std::string(filler, 'x') + "\n[encrypt] a@x\n" + brackets + "\n");
        EXPECT_EQ(prescanned("article"), maybe);
    }
}

// What cannot be opened here is left to the stages that report it; what is
// no regular file is not read, and a FIFO without a writer does not stop it.
TEST_F(in_temp_dir, prescan_leaves_an_article_it_cannot_read_to_the_split)
{
    ASSERT_EQ(mkdir("directory", 0700), 0);
    ASSERT_EQ(mkfifo("fifo", 0600), 0);

    EXPECT_EQ(prescanned("missing"), maybe);
    EXPECT_EQ(prescanned("directory"), prescan_result::not_regular_file);
    // The alarm only guards the suite against a prescan that waits for a
    // writer: it ends the test process.
    alarm(10);
    EXPECT_EQ(prescanned("fifo"), prescan_result::not_regular_file);
    alarm(0);
    // A device is not read ahead: what it gives could not be read again.
    EXPECT_EQ(prescanned("/dev/null"), prescan_result::not_regular_file);
}

// A near miss as a test states it: its line number and what is kept of it.
using near_misses = std::vector<std::pair<size_t, std::string>>;

near_misses as_pairs(const std::vector<near_miss>& found)
{
    near_misses pairs;
    for (const near_miss& line : found)
        pairs.emplace_back(line.line_number, line.line);
    return pairs;
}

struct near_miss_case {
    const char* name;
    std::string article;
    near_misses expected;
};

void PrintTo(const near_miss_case& c, std::ostream* os)
{
    *os << c.name;
}

std::vector<near_miss_case> near_miss_cases()
{
    const size_t block = block_size;
    const std::string long_line = "[sing] " + std::string(293, 'x');
    std::string many;
    near_misses first_ten;
    for (size_t line = 1; line <= 12; ++line) {
        many += "[sing]\n";
        if (line <= most_near_misses)
            first_ten.emplace_back(line, "[sing]");
    }
    return {
        {"misspelt_keyword_in_a_mail", "To: a@x\nSubject: s\n\nHello,\n[encrpyt]\nsecret\n", {{5, "[encrpyt]"}}},
        {"every_kind_of_near_miss", "Subject: s\n\n[encrpyt]\n[Encrypt]\n [sign]\n[ sign ]\ntext\n[sing]\n",
         {{3, "[encrpyt]"}, {4, "[Encrypt]"}, {5, " [sign]"}, {6, "[ sign ]"}, {8, "[sing]"}}},
        {"words_that_are_not_near", "Subject: s\n\n[encrypted]\n[x]\n[size]\n[signature]\nsee [sing]\n", {}},
        {"cr_lf_line_ends", "Subject: s\r\n\r\n[Sign]\r\ntext\r\n", {{3, "[Sign]"}}},
        {"behind_a_byte_order_mark", "\xEF\xBB\xBF[Sign] a\nb\n", {{1, "[Sign] a"}}},
        // Text behind them, so that the places are tested within the block.
        {"tab_before_the_bracket", "text\n\t[Encrypt]\n" + std::string(300, 'z') + "\n", {{2, "\t[Encrypt]"}}},
        {"three_letters", "text\n[sig]\n[ab]\n" + std::string(300, 'z') + "\n", {{2, "[sig]"}}},
        {"last_line_without_line_end", "text\n\t[encrypt]", {{2, "\t[encrypt]"}}},
        {"line_of_300_bytes", long_line + "\n", {{1, long_line.substr(0, 201)}}},
        {"only_the_first_ten", many, first_ten},
        {"deep_in_a_checklist", checklist(block / 9) + "[sing]\n" + checklist(2), {{block / 9 + 1, "[sing]"}}},
        // Four lines, each short enough for pgp, that end past the first block.
        {"indented_far_behind_the_first_block",
         [] {
             std::string lines;
             for (int i = 0; i < 4; ++i)
                 lines += std::string(block / 4, 'x') + "\n";
             return lines;
         }() + "\t \t[Encrypt]\n",
         {{5, "\t \t[Encrypt]"}}},
    };
}

class near_miss_test : public in_temp_dir, public testing::WithParamInterface<near_miss_case> {};

// The prescan finds them in a message without a directive, the layout read
// in one with a directive behind them, at the same lines.
TEST_P(near_miss_test, the_prescan_and_the_layout_read_keep_the_same_near_misses)
{
    const near_miss_case& c = GetParam();
    write_file("article", c.article);
    std::vector<near_miss> found;
    EXPECT_EQ(prescan_article("article", found), none);
    EXPECT_EQ(as_pairs(found), c.expected);
    EXPECT_TRUE(same_bytes(read_file("article"), c.article));

    write_file("article", c.article + "\n[sign]\n");
    const layout_read read = read_layout_of("article");
    ASSERT_EQ(read.status, 0) << read.report;
    EXPECT_TRUE(read.layout.found.sign);
    EXPECT_EQ(as_pairs(read.layout.near_misses), c.expected);
}

INSTANTIATE_TEST_SUITE_P(prescan, near_miss_test, testing::ValuesIn(near_miss_cases()), case_name());

}  // namespace
