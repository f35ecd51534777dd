// SPDX-License-Identifier: MIT
#include "address_cases.h"
#include "directives.h"
#include "block_size.h"
#include "fixture.h"
#include "quoted.h"
#include "layout.h"

namespace {

using namespace std::string_literals;

// Reads articles through read_layout_of() and checks which body lines count as directives, which
// addresses they set and which bytes stay as plaintext. A table case puts its body behind the
// shared header, writes the article and compares the returned layout with the expected fields. A
// second suite crosses address texts with both keywords, two kinds of blank and a set of line
// ends. The remaining tests cover refused lines, where the report and status 3 matter, and a byte
// order mark. The header constant, header_values() and the expected defaults must agree, or cases
// without an address of their own fail.
struct directive_case {
    const char* name;
    std::string body;
    std::string plaintext;
    // The option strings joined in the order in which the directive lines stand, which the two
    // flags below cannot show.
    std::string options;
    bool encrypt;
    bool sign;
    // The complete list expected: an address in an encrypt directive replaces both header
    // recipients rather than joining them.
    std::vector<std::string> recipients;
    std::string signer;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// directive_case; without it a failure would show the raw bytes of the struct.
void PrintTo(const directive_case& c, std::ostream* os)
{
    *os << c.name;
}

correspondents header_values()
{
    // Recipients stand in the order To, then Cc, and the vector comparisons depend on that order.
    return {{"to@x", "cc@x"}, "from@x"};
}

// The header that names header_values.
const std::string header = "To: to@x\nCc: cc@x\nFrom: from@x\n\n";

// Every case starts from the header's recipients "to@x" and "cc@x" and its
// signer "from@x".
std::vector<directive_case> directive_cases()
{
    // For cases whose encrypt line comes first; the case with the sign line first builds the
    // reverse order itself.
    const std::string both = std::string(encrypt_option) + sign_option;
    // The keyword stands inside the line, not at its start, so the case expects the body back
    // whole and both flags false.
    const std::string long_text = line_with_text_at(10000, "[sign] eve") + "\n";
    const std::vector<std::string> to_and_cc = {"to@x", "cc@x"};
    // Bodies with a NUL need the s suffix, since a plain literal would end at that byte when it
    // becomes a std::string. A keyword counts once: after "[encrypt] alice", the line "[encrypt]
    // eve" stays in the plaintext and the recipients stay {"alice"}. The same holds for
    // "[encrypt]x" behind a first encrypt line, although a glued keyword that comes first fails
    // the read, as a later test shows.
    return {
        {"no_directive_keeps_the_body", "Hi\0 there\n\n[x]\nno end"s, "Hi\0 there\n\n[x]\nno end"s, "",
         false, false, to_and_cc, "from@x"},
        {"empty_body", "", "", "", false, false, to_and_cc, "from@x"},
        {"bare_encrypt_then_sign_keep_the_header_values", "hello\n[encrypt]\nmid\n[sign]\nend\n",
         "hello\nmid\nend\n", both, true, true, to_and_cc, "from@x"},
        {"sign_before_encrypt_orders_the_options", "[sign]\n[encrypt]\ntext\n", "text\n",
         std::string(sign_option) + encrypt_option, true, true, to_and_cc, "from@x"},
        {"second_directive_is_plain_text", "[encrypt] alice\ntext\n[encrypt] eve\n[sign]\n[sign] eve\n",
         "text\n[encrypt] eve\n[sign] eve\n", both, true, true, {"alice"}, "from@x"},
        {"glued_keyword_behind_its_directive_is_plain_text", "[encrypt] a\n[encrypt]x\n[sign]\n[sign]:\n",
         "[encrypt]x\n[sign]:\n", both, true, true, {"a"}, "from@x"},
        {"keyword_variants_are_plain_lines", "[Encrypt] a\n [encrypt] b\n[encrypta c\n[Sign] d\n[sig] e\n",
         "[Encrypt] a\n [encrypt] b\n[encrypta c\n[Sign] d\n[sig] e\n", "", false, false, to_and_cc,
         "from@x"},
        {"two_spaces_skip_to_the_value", "[encrypt]  bob\n", "", encrypt_option, true, false, {"bob"},
         "from@x"},
        {"space_and_line_end_keep_the_default", "[sign] \n", "", sign_option, false, true, to_and_cc,
         "from@x"},
        {"tab_ends_a_value", "[sign] a\tb\n", "", sign_option, false, true, to_and_cc, "a"},
        {"tab_after_the_keyword", "[encrypt]\tbob\n[sign]\t\r\n", "", both, true, true, {"bob"},
         "from@x"},
        {"crlf_body_keeps_its_line_ends", "hi\r\n[encrypt] bob\r\n\r\n[sign]\r\nend\r\n",
         "hi\r\n\r\nend\r\n", both, true, true, {"bob"}, "from@x"},
        {"nul_ends_a_value", "[encrypt] al\0ice x\n"s, "", encrypt_option, true, false, {"al"}, "from@x"},
        {"last_line_without_line_end", "text\n[sign] bob", "text\n", sign_option, false, true, to_and_cc,
         "bob"},
        {"bare_keyword_last_without_line_end_keeps_the_default", "text\n[encrypt]", "text\n", encrypt_option,
         true, false, to_and_cc, "from@x"},
        {"keyword_inside_a_long_line_is_plain_text", long_text, long_text, "", false, false, to_and_cc,
         "from@x"},
        {"directive_split_by_a_read_block_boundary", short_lines(block_size - 5) + "[encrypt] bob\nrest\n",
         short_lines(block_size - 5) + "rest\n", encrypt_option, true, false, {"bob"}, "from@x"},
        {"directive_starting_a_read_block", short_lines(block_size) + "[sign] bob\n", short_lines(block_size),
         sign_option, false, true, to_and_cc, "bob"},
        {"long_directive_line_is_one_directive", "[encrypt] " + std::string(10000, 'a') + "\nrest\n",
         "rest\n", encrypt_option, true, false, {std::string(10000, 'a')}, "from@x"},
        {"directive_line_three_blocks_long", "[encrypt] " + std::string(3 * block_size, 'a') + "\nrest\n",
         "rest\n", encrypt_option, true, false, {std::string(3 * block_size, 'a')}, "from@x"},
    };
}

// in_temp_dir already brings the GoogleTest base class, so only the parameter interface is added
// here; TestWithParam would bring that base in a second time.
class read_layout_directive_cases : public in_temp_dir, public testing::WithParamInterface<directive_case> {};

TEST_P(read_layout_directive_cases, the_plaintext_is_all_but_the_first_directive_lines)
{
    const directive_case& c = GetParam();
    // The header takes 32 bytes, so the body starts at offset 32. The layout's ranges count from
    // the start of the article, which is why plaintext_of() below gets the whole article and not
    // the body.
    const std::string article = header + c.body;
    write_file("article", article);

    const layout_read read = read_layout_of("article");
    EXPECT_EQ(read.status, 0);
    // Near misses such as "[Encrypt] a" must pass silently too, so an empty report is asked for
    // besides status 0.
    EXPECT_EQ(read.report, "");
    EXPECT_TRUE(same_bytes(plaintext_of(article, read.layout), c.plaintext));
    EXPECT_EQ(read.layout.found.options, c.options);
    EXPECT_EQ(read.layout.found.encrypt, c.encrypt);
    EXPECT_EQ(read.layout.found.sign, c.sign);
    EXPECT_EQ(read.layout.values.recipients, c.recipients);
    EXPECT_EQ(read.layout.values.signer, c.signer);
}

// GoogleTest requires the generated names to be unique within the suite and to hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(bodies, read_layout_directive_cases, testing::ValuesIn(directive_cases()), case_name());

class read_layout_directive_addresses : public in_temp_dir, public testing::WithParamInterface<address_case> {};

TEST_P(read_layout_directive_addresses, a_directive_gives_the_first_address_behind_its_first_blank)
{
    const address_case& c = GetParam();
    for (const std::string& line_end : address_line_ends) {
        for (const char* keyword_end : {" ", "\t"}) {
            // PrintToString() escapes tabs and line ends, which would be invisible in the trace
            // otherwise.
            SCOPED_TRACE(testing::PrintToString(keyword_end + c.text + line_end));
            struct directive {
                const char* keyword;
                std::vector<std::string> expected_recipients;
                std::string expected_signer;
            };
            // An empty address keeps what the header gave.
            const correspondents values = header_values();
            // Both arms must have one type, and a braced list alone cannot be an operand, hence
            // the spelled-out vector.
            const std::vector<std::string> address_or_default_to =
                c.address.empty() ? values.recipients : std::vector<std::string>{c.address};
            const std::string address_or_default_from = c.address.empty() ? values.signer : c.address;
            // Each keyword may change only its own field. With the address bob@x, the encrypt row
            // expects {"bob@x"} and from@x, the sign row {"to@x", "cc@x"} and bob@x.
            for (const directive& d : {directive{"[encrypt]", address_or_default_to, values.signer},
                                       directive{"[sign]", values.recipients, address_or_default_from}}) {
                SCOPED_TRACE(d.keyword);
                // The directive is the last line, so whatever its address text and line end are,
                // the plaintext must come out as "text\n".
                const std::string article = header + "text\n" + d.keyword + keyword_end + c.text + line_end;
                write_file("article", article);

                const layout_read read = read_layout_of("article");
                EXPECT_EQ(read.status, 0);
                EXPECT_EQ(plaintext_of(article, read.layout), "text\n");
                EXPECT_EQ(read.layout.values.recipients, d.expected_recipients);
                EXPECT_EQ(read.layout.values.signer, d.expected_signer);
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(addresses, read_layout_directive_addresses, testing::ValuesIn(address_cases()),
                         case_name());

using read_layout_directive_test = in_temp_dir;

// The first glued line is the one reported, though more follow it in a
// first paragraph that turns out to be no header.
TEST_F(read_layout_directive_test, the_first_glued_keyword_line_is_the_one_reported)
{
    // The lines differ behind the keyword, so the line quoted in the report tells which of the two
    // was kept.
    write_file("article", "[sign]x:1\n[sign]y:2\n\nbody\n");
    const layout_read read = read_layout_of("article");
    EXPECT_EQ(read.report, "Directive without a blank after its keyword: \"[sign]x:1\"\n");
    EXPECT_EQ(read.status, 3);
}

// A keyword glued to what follows would leave the value the user meant
// unread, and the message would go to the header's addresses.
TEST_F(read_layout_directive_test, a_keyword_without_a_blank_behind_it_fails_the_read)
{
    // The last start is block_size - 5 bytes long with its line end. In the article without a
    // header the keyword then begins five bytes before offset block_size, and both keywords, nine
    // and six bytes long, lie across it.
    const std::string body_starts[] = {"", "text\n", std::string(block_size - 6, 'x') + "\n"};
    // Only a space, a tab or the line's end may follow a keyword; a NUL, or a carriage return in
    // mid-line, does not count as one. The third literal is split because the b of bob would
    // otherwise be read as another digit of the hex escape.
    const std::string lines[] = {
        "[encrypt]alice@example.org", "[sign]:", "[sign]\xc2\xa0" "bob@x", "[encrypt]\0 eve"s,
        "[encrypt]\r eve", "[sign]-u eve",
    };
    // Behind a header, and in an article that is all body.
    for (const std::string& above : {header, ""s}) {
        for (const std::string& start : body_starts) {
            for (const std::string& line : lines) {
                for (const char* line_end : {"\n", "\r\n", ""}) {
                    // Cuts the start short, so that the block-long run of x does not flood the
                    // trace.
                    SCOPED_TRACE(testing::PrintToString(above + start.substr(0, 30) + line + line_end));
                    // Without a line end nothing may follow, or "rest" would become part of the
                    // directive line and change the quoted text.
                    write_file("article", above + start + line + line_end + (*line_end ? "rest\n" : ""));

                    const layout_read read = read_layout_of("article");
                    // The same text is expected for all three line ends, so the report must quote
                    // the line without its line end.
                    EXPECT_EQ(read.report, "Directive without a blank after its keyword: " + quoted_line(line) + "\n");
                    EXPECT_EQ(read.status, 3);
                }
            }
        }
    }
}

// An editor may write a byte order mark before the first line; it must not
// hide a directive there, and it goes out of the plaintext with the line.
TEST_F(read_layout_directive_test, a_byte_order_mark_at_the_article_start_does_not_hide_a_directive)
{
    const std::string mark = "\xEF\xBB\xBF";
    struct mark_case {
        const char* name;
        std::string article;
        std::string plaintext;
        bool encrypt;
    };
    // The mark is skipped only when it is complete, at offset 0 and in front of a directive. Then
    // its three bytes leave with the line: the first case keeps just "text\n". In front of
    // ordinary text it stays in the plaintext.
    for (const mark_case& c : {
             mark_case{"directive_behind_the_mark", mark + "[encrypt] bob@x\ntext\n", "text\n", true},
             mark_case{"crlf_directive_behind_the_mark", mark + "[encrypt]\r\ntext\r\n", "text\r\n", true},
             mark_case{"text_behind_the_mark_keeps_it", mark + "hi\n", mark + "hi\n", false},
             mark_case{"part_of_a_mark_is_text", "\xEF\xBB[encrypt]\n", "\xEF\xBB[encrypt]\n", false},
             mark_case{"mark_on_a_later_line_is_text", "hi\n" + mark + "[encrypt]\n", "hi\n" + mark + "[encrypt]\n",
                       false},
             mark_case{"mark_behind_a_header_is_text", header + mark + "[encrypt]\n", mark + "[encrypt]\n", false},
             mark_case{"mark_behind_an_empty_first_line_is_text", "\n" + mark + "[encrypt]\n",
                       "\n" + mark + "[encrypt]\n", false},
         }) {
        SCOPED_TRACE(c.name);
        write_file("article", c.article);
        const layout_read read = read_layout_of("article");
        EXPECT_EQ(read.status, 0);
        EXPECT_EQ(plaintext_of(c.article, read.layout), c.plaintext);
        EXPECT_EQ(read.layout.found.encrypt, c.encrypt);
    }
}

}  // namespace
