// SPDX-License-Identifier: MIT
#include "address_cases.h"
#include "directives.h"
#include "block_size.h"
#include "fixture.h"

namespace {

using namespace std::string_literals;

struct directive_case {
    const char* name;
    std::string body;
    std::string plaintext;
    std::string options;
    bool encrypt;
    bool sign;
    std::vector<std::string> recipients;
    std::string signer;
};

void PrintTo(const directive_case& c, std::ostream* os)
{
    *os << c.name;
}

correspondents header_values()
{
    return {{"to@x", "cc@x"}, "from@x"};
}

// Every case starts from the header's recipients "to@x" and "cc@x" and its
// signer "from@x".
std::vector<directive_case> directive_cases()
{
    const std::string both = std::string(encrypt_option) + sign_option;
    const std::string long_text = line_with_text_at(10000, "[sign] eve") + "\n";
    const std::vector<std::string> to_and_cc = {"to@x", "cc@x"};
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
        {"keyword_inside_a_long_line_is_plain_text", long_text, long_text, "", false, false, to_and_cc,
         "from@x"},
        {"directive_split_by_a_read_block_boundary", std::string(block_size - 6, 'x') + "\n[encrypt] bob\nrest\n",
         std::string(block_size - 6, 'x') + "\nrest\n", encrypt_option, true, false, {"bob"}, "from@x"},
        {"directive_starting_a_read_block", std::string(block_size - 1, 'x') + "\n[sign] bob\n",
         std::string(block_size - 1, 'x') + "\n", sign_option, false, true, to_and_cc, "bob"},
        {"long_directive_line_is_one_directive", "[encrypt] " + std::string(10000, 'a') + "\nrest\n",
         "rest\n", encrypt_option, true, false, {std::string(10000, 'a')}, "from@x"},
    };
}

class scan_directives_cases : public in_temp_dir, public testing::WithParamInterface<directive_case> {};

TEST_P(scan_directives_cases, copies_all_but_the_first_directive_lines)
{
    const directive_case& c = GetParam();
    write_file("body", c.body);
    directives found;
    correspondents values = header_values();

    EXPECT_EQ(scan_directives("body", "plaintext", body_start::behind_header, found, values), 0);
    EXPECT_EQ(read_file("plaintext"), c.plaintext);
    EXPECT_EQ(found.options, c.options);
    EXPECT_EQ(found.encrypt, c.encrypt);
    EXPECT_EQ(found.sign, c.sign);
    EXPECT_EQ(values.recipients, c.recipients);
    EXPECT_EQ(values.signer, c.signer);
}

INSTANTIATE_TEST_SUITE_P(bodies, scan_directives_cases, testing::ValuesIn(directive_cases()), case_name());

class scan_directives_addresses : public in_temp_dir, public testing::WithParamInterface<address_case> {};

TEST_P(scan_directives_addresses, a_directive_gives_the_first_address_behind_its_first_blank)
{
    const address_case& c = GetParam();
    for (const std::string& line_end : address_line_ends) {
        for (const char* keyword_end : {" ", "\t"}) {
            SCOPED_TRACE(testing::PrintToString(keyword_end + c.text + line_end));
            struct directive {
                const char* keyword;
                std::vector<std::string> expected_recipients;
                std::string expected_signer;
            };
            // An empty address keeps what the header gave.
            const correspondents header = header_values();
            const std::vector<std::string> address_or_default_to =
                c.address.empty() ? header.recipients : std::vector<std::string>{c.address};
            const std::string address_or_default_from = c.address.empty() ? header.signer : c.address;
            for (const directive& d : {directive{"[encrypt]", address_or_default_to, header.signer},
                                       directive{"[sign]", header.recipients, address_or_default_from}}) {
                SCOPED_TRACE(d.keyword);
                write_file("body", "text\n" + std::string(d.keyword) + keyword_end + c.text + line_end);
                directives found;
                correspondents values = header_values();
                ASSERT_TRUE(!exists("plaintext") || unlink("plaintext") == 0);

                EXPECT_EQ(scan_directives("body", "plaintext", body_start::behind_header, found, values), 0);
                EXPECT_EQ(read_file("plaintext"), "text\n");
                EXPECT_EQ(values.recipients, d.expected_recipients);
                EXPECT_EQ(values.signer, d.expected_signer);
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(addresses, scan_directives_addresses, testing::ValuesIn(address_cases()),
                         case_name());

using scan_directives_test = in_temp_dir;

TEST_F(scan_directives_test, missing_body_fails_before_the_plaintext_is_made)
{
    directives found;
    correspondents values;
    testing::internal::CaptureStderr();
    int status = scan_directives("missing", "plaintext", body_start::behind_header, found, values);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "envel: No such file or directory\n");
    EXPECT_EQ(status, 3);
    EXPECT_FALSE(exists("plaintext"));
}

TEST_F(scan_directives_test, unwritable_plaintext_fails)
{
    // A plaintext cut short must never reach pgp, so a full disk fails the
    // scan as a failed open does.
    write_file("body", "[encrypt]\n" + std::string(100000, 's') + "\n");
    struct failure_case {
        const char* plaintext;
        const char* report;
    };
    for (const failure_case& c : {failure_case{"missing-dir/plaintext", "envel: No such file or directory\n"},
                                  failure_case{"plaintext", "envel: File too large\n"}}) {
        SCOPED_TRACE(c.plaintext);
        directives found;
        correspondents values;
        testing::internal::CaptureStderr();
        int status;
        {
            file_size_limit full(1000);
            status = scan_directives("body", c.plaintext, body_start::behind_header, found, values);
        }
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.report);
        EXPECT_EQ(status, 3);
    }
}

// A keyword glued to what follows would leave the value the user meant
// unread, and the message would go to the header's addresses.
TEST_F(scan_directives_test, a_keyword_without_a_blank_behind_it_fails_the_scan)
{
    const std::string body_starts[] = {"", "text\n", std::string(block_size - 6, 'x') + "\n"};
    const std::string lines[] = {
        "[encrypt]alice@example.org", "[sign]:", "[sign]\xc2\xa0" "bob@x", "[encrypt]\0 eve"s,
        "[encrypt]\r eve", "[sign]-u eve",
    };
    for (const std::string& start : body_starts) {
        for (const std::string& line : lines) {
            for (const char* line_end : {"\n", "\r\n", ""}) {
                SCOPED_TRACE(testing::PrintToString(start.substr(0, 30) + line + line_end));
                ASSERT_TRUE(!exists("plaintext") || unlink("plaintext") == 0);
                write_file("body", start + line + line_end + (*line_end ? "rest\n" : ""));
                directives found;
                correspondents values = header_values();
                testing::internal::CaptureStderr();
                int status = scan_directives("body", "plaintext", body_start::behind_header, found, values);
                EXPECT_EQ(testing::internal::GetCapturedStderr(),
                          "Directive without a blank after its keyword: " + line + "\n");
                EXPECT_EQ(status, 3);
            }
        }
    }
}

// An editor may write a byte order mark before the first line; it must not
// hide a directive there, and it goes out of the plaintext with the line.
TEST_F(scan_directives_test, a_byte_order_mark_at_the_article_start_does_not_hide_a_directive)
{
    const std::string mark = "\xEF\xBB\xBF";
    struct mark_case {
        const char* name;
        body_start start;
        std::string body;
        std::string plaintext;
        bool encrypt;
    };
    for (const mark_case& c : {
             mark_case{"directive_behind_the_mark", body_start::article_start,
                       mark + "[encrypt] bob@x\ntext\n", "text\n", true},
             mark_case{"crlf_directive_behind_the_mark", body_start::article_start,
                       mark + "[encrypt]\r\ntext\r\n", "text\r\n", true},
             mark_case{"text_behind_the_mark_keeps_it", body_start::article_start, mark + "hi\n", mark + "hi\n",
                       false},
             mark_case{"part_of_a_mark_is_text", body_start::article_start, "\xEF\xBB[encrypt]\n",
                       "\xEF\xBB[encrypt]\n", false},
             mark_case{"mark_on_a_later_line_is_text", body_start::article_start,
                       "hi\n" + mark + "[encrypt]\n", "hi\n" + mark + "[encrypt]\n", false},
             mark_case{"mark_behind_a_header_is_text", body_start::behind_header, mark + "[encrypt]\n",
                       mark + "[encrypt]\n", false},
         }) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(!exists("plaintext") || unlink("plaintext") == 0);
        write_file("body", c.body);
        directives found;
        correspondents values = header_values();
        EXPECT_EQ(scan_directives("body", "plaintext", c.start, found, values), 0);
        EXPECT_EQ(read_file("plaintext"), c.plaintext);
        EXPECT_EQ(found.encrypt, c.encrypt);
    }
}

}  // namespace
