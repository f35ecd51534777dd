// SPDX-License-Identifier: MIT
#include "address_cases.h"
#include "article.h"
#include "block_size.h"
#include "fixture.h"

namespace {

using namespace std::string_literals;

struct split_case {
    const char* name;
    std::string article;
    std::string header;
    std::string body;
};

void PrintTo(const split_case& c, std::ostream* os)
{
    *os << c.name;
}

// A header line of length characters, a multiple of every line buffer size a
// reader in pieces could use when length is 65,280 (255 * 256).
std::string long_line(size_t length)
{
    return "X-Long: " + std::string(length - 8, 'x');
}

std::vector<split_case> split_cases()
{
    return {
        {"empty_article", "", "", ""},
        {"no_empty_line_is_all_header", "To: a\nSubject: s\nno end", "To: a\nSubject: s\nno end", ""},
        {"first_line_empty", "\nbody\n", "\n", "body\n"},
        {"first_empty_line_ends_the_header", "To: a\n\n\n\nbody\n\n", "To: a\n\n", "\n\nbody\n\n"},
        {"blank_line_of_spaces_and_tabs_is_not_empty", "To: a\n \t \n\t\nrest\n\nbody\n",
         "To: a\n \t \n\t\nrest\n\n", "body\n"},
        {"last_line_without_line_end", "To: a\n\nbody\nlast", "To: a\n\n", "body\nlast"},
        {"crlf_line_ends_the_header", "To: a\r\nSubject: s\r\n\r\nbody\r\n\r\n",
         "To: a\r\nSubject: s\r\n\r\n", "body\r\n\r\n"},
        {"crlf_line_after_an_lf_line_ends_the_header", "To: a\n\r\n\nbody\n", "To: a\n\r\n",
         "\nbody\n"},
        {"first_line_crlf", "\r\nbody\n", "\r\n", "body\n"},
        {"carriage_returns_with_text_are_not_empty", "To: a\n\r\r\n\rx\r\n \r\n\r\nbody",
         "To: a\n\r\r\n\rx\r\n \r\n\r\n", "body"},
        {"last_line_a_carriage_return_alone", "To: a\n\r", "To: a\n\r", ""},
        {"crlf_line_split_by_a_read_block_boundary", std::string(block_size - 2, 'x') + "\n\r\nz",
         std::string(block_size - 2, 'x') + "\n\r\n", "z"},
        {"long_header_line_is_one_line", long_line(10000) + "\n\nbody\n", long_line(10000) + "\n\n",
         "body\n"},
        {"header_line_of_a_buffer_multiple_is_one_line", long_line(65280) + "\nTo: a\n\nbody\n",
         long_line(65280) + "\nTo: a\n\n", "body\n"},
        {"empty_line_ending_at_a_read_block_boundary", std::string(block_size - 2, 'x') + "\n\nz",
         std::string(block_size - 2, 'x') + "\n\n", "z"},
        {"empty_line_starting_a_read_block", std::string(block_size - 1, 'x') + "\n\nz",
         std::string(block_size - 1, 'x') + "\n\n", "z"},
        {"nul_bytes_pass_and_do_not_end_lines", "To: a\0b\n\0\n\n\0body\0\nx"s,
         "To: a\0b\n\0\n\n"s, "\0body\0\nx"s},
    };
}

class split_header_cases : public in_temp_dir, public testing::WithParamInterface<split_case> {};

TEST_P(split_header_cases, writes_header_through_first_empty_line_and_the_rest_to_body)
{
    const split_case& c = GetParam();
    write_file("article", c.article);

    EXPECT_EQ(split_header("article", "header", "body"), 0);
    std::optional<std::string> header = read_file("header");
    std::optional<std::string> body = read_file("body");
    ASSERT_TRUE(header && body);
    EXPECT_TRUE(same_bytes(header, c.header));
    EXPECT_TRUE(same_bytes(body, c.body));
    EXPECT_EQ(*header + *body, c.article);
    EXPECT_EQ(read_file("article"), c.article);
}

INSTANTIATE_TEST_SUITE_P(articles, split_header_cases, testing::ValuesIn(split_cases()), case_name());

using split_header_test = in_temp_dir;

// Each file the split opens or reads names itself when it fails.
TEST_F(split_header_test, a_file_that_cannot_be_opened_or_read_fails_with_its_own_report)
{
    struct failure_case {
        const char* name;
        const char* article;
        const char* header;
        const char* body;
        const char* report;
    };
    const failure_case cases[] = {
        {"missing article", "missing", "header", "body", "open article file: No such file or directory\n"},
        {"article that is a directory", "directory", "header", "body", "read article file: Is a directory\n"},
        {"header in a missing directory", "article", "missing-dir/header", "body",
         "open header file: No such file or directory\n"},
        {"body in a missing directory", "article", "header", "missing-dir/body",
         "open body file: No such file or directory\n"},
    };
    write_file("article", "To: a\n\nbody\n");
    ASSERT_EQ(mkdir("directory", 0700), 0);
    for (const failure_case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(!exists("header") || unlink("header") == 0);
        ASSERT_TRUE(!exists("body") || unlink("body") == 0);
        testing::internal::CaptureStderr();
        int status = split_header(c.article, c.header, c.body);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.report);
        EXPECT_EQ(status, 1);
        EXPECT_EQ(read_file("article"), "To: a\n\nbody\n");
    }
    EXPECT_FALSE(exists("missing"));
}

// A file size limit below each file's size fails it where that file's
// bytes first reach the disk: a large one in a write, a small one, which
// its stream holds back, at its close. The limit holds for the captured
// report too, which stays below it.
TEST_F(split_header_test, a_full_disk_fails_the_split_where_it_is_met)
{
    struct full_case {
        const char* name;
        std::string header;
        std::string body;
        const char* report;
    };
    const rlim_t limit = 100;
    const std::string small_header = "Subject: " + std::string(600, 's') + "\n\n";
    const std::string large_header = "Subject: " + std::string(200000, 's') + "\n\n";
    const std::string small_body = std::string(600, 'b') + "\n";
    const std::string large_body = std::string(200000, 'b') + "\n";
    const full_case cases[] = {
        {"large header", large_header, "b\n", "write header file: File too large\n"},
        {"small header", small_header, "b\n", "close header file: File too large\n"},
        {"large body", "To: a\n\n", large_body, "write body file: File too large\n"},
        // Behind the first block the body goes by its descriptor, whose
        // first write fails.
        {"small body", "To: a\n\n", small_body,
         7 + small_body.size() <= block_size ? "close body file: File too large\n"
                                             : "write body file: File too large\n"},
    };
    for (const full_case& c : cases) {
        SCOPED_TRACE(c.name);
        write_file("article", c.header + c.body);
        ASSERT_TRUE(!exists("header") || unlink("header") == 0);
        ASSERT_TRUE(!exists("body") || unlink("body") == 0);
        testing::internal::CaptureStderr();
        int status;
        {
            file_size_limit full(limit);
            status = split_header("article", "header", "body");
        }
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.report);
        EXPECT_EQ(status, 1);
    }
}

TEST_F(split_header_test, header_and_body_are_private_to_the_user)
{
    write_file("article", "To: a\n\nsecret\n");
    mode_t old_mask = umask(0);
    int status = split_header("article", "header", "body");
    umask(old_mask);

    EXPECT_EQ(status, 0);
    EXPECT_EQ(permissions("header"), 0600u);
    EXPECT_EQ(permissions("body"), 0600u);
}

TEST_F(split_header_test, a_link_planted_at_a_file_path_is_not_followed)
{
    write_file("article", "To: a\n\nsecret\n");
    write_file("victim", "precious\n");
    struct link_case {
        const char* name;
        const char* target;
    };
    for (const link_case& c : {link_case{"link to an existing file", "victim"},
                               link_case{"dangling link", "planted"}}) {
        SCOPED_TRACE(c.name);
        for (const char* planted : {"header", "body"}) {
            SCOPED_TRACE(planted);
            unlink("header");
            unlink("body");
            ASSERT_EQ(symlink(c.target, planted), 0) << strerror(errno);

            testing::internal::CaptureStderr();
            int status = split_header("article", "header", "body");
            std::string report = testing::internal::GetCapturedStderr();

            EXPECT_EQ(read_file("victim"), "precious\n");
            EXPECT_FALSE(exists("planted"));
            if (status == 0) {
                EXPECT_EQ(read_file("header"), "To: a\n\n");
                EXPECT_EQ(read_file("body"), "secret\n");
                EXPECT_FALSE(fs::is_symlink(planted));
            } else {
                EXPECT_EQ(status, 1);
                EXPECT_EQ(report.rfind(std::string("open ") + planted + " file: ", 0), 0u) << report;
            }
        }
    }
}

// --- search_header -----------------------------------------------------------

using recipients = std::vector<std::string>;

struct header_case {
    const char* name;
    std::string header;
    int status;
    recipients to;
    std::string signer;
};

void PrintTo(const header_case& c, std::ostream* os)
{
    *os << c.name;
}

std::vector<header_case> header_cases()
{
    return {
        {"one_address", "To: alice@example.org\n\n", 0, {"alice@example.org"}, ""},
        {"name_and_address_gives_the_address", "To: Alice Smith <alice@x>\n", 0, {"alice@x"}, ""},
        {"every_mailbox_of_to_and_cc_in_order",
         "To: a@x, \"Smith, B\" <b@x>\nSubject: s\nCc: c@x (C, at work)\nTo: d@x\n", 0,
         {"a@x", "b@x", "c@x", "d@x"}, ""},
        {"an_address_named_twice_counts_once", "To: a@x, A@X\nCc: <a@x>, b@x\n", 0, {"a@x", "b@x"}, ""},
        {"group_gives_its_members", "To: team: a@x, B <b@x>; c@x\n", 0, {"a@x", "b@x", "c@x"}, ""},
        {"empty_group_gives_none", "To: undisclosed-recipients:;\nFrom: b@x\n", 0, {}, "b@x"},
        {"bcc_and_other_fields_give_none", "Bcc: eve@x\nReply-To: eve@x\nResent-To: eve@x\nSubject: s\n", 0,
         {}, ""},
        {"nothing_behind_the_name_gives_none_but_counts", "To: \n", 0, {}, ""},
        {"from_gives_the_signer", "From: bob@example.org (Bob)\n", 0, {}, "bob@example.org"},
        {"first_address_of_the_last_from", "From: a@x\nFrom: b@x, c@x\n", 0, {}, "b@x"},
        {"names_in_any_case", "tO: alice\nFROM: bob\n", 0, {"alice"}, "bob"},
        {"no_blank_behind_the_colon", "To:alice\nFrom:bob\nCc:\tcarol\n", 0, {"alice", "carol"}, "bob"},
        {"subject_ending_at_the_colon_is_a_header", "Subject:\n", 0, {}, ""},
        {"folded_field_is_read_whole", "To: Alice\n <alice@example.org>,\n\tcarol@x\nFrom: Bob\r\n <bob@x>\r\n",
         0, {"alice@example.org", "carol@x"}, "bob@x"},
        {"continuation_of_another_field_gives_nothing", "X-Note: a\n To: eve@x\nSubject: s\n", 0, {}, ""},
        {"comment_lines_as_s_nail_writes_them", "# Message will be discarded unless file is saved\nFrom: bob@x\n# To:, Cc: and Bcc: support a ?single modifier\nTo: a@x\n\n", 0, {"a@x"}, "bob@x"},
        {"mbox_from_line_first", "From bob@x Sat Dec 26 01:00:00 2026\nFrom: bob@x\n\n", 0, {}, "bob@x"},
        {"tab_ends_a_value", "To: a\tb c\n", 0, {"a"}, ""},
        {"crlf_lines", "To: alice\r\nFrom: bob\r\n\r\n", 0, {"alice"}, "bob"},
        {"field_names_not_at_the_line_start_are_no_header", " To: alice\nX-To: eve\nToo: x\n", 1, {}, ""},
        {"blank_before_the_colon_is_no_header", "To : alice\nSubject s\n", 1, {}, ""},
        {"notes_without_the_three_fields_are_no_header", "[encrypt] a\nNotes\n \n", 1, {}, ""},
        {"cc_of_a_paragraph_that_is_no_header_gives_none", "Cc: eve@x\nX-From: y\n", 1, {}, ""},
        {"last_line_without_line_end_gives_the_rest", "Subject: s\nFrom: bob@x", 0, {}, "bob@x"},
        {"nul_ends_a_value", "From: b\0ob\nTo: a\0, eve\n"s, 0, {"a"}, "b"},
        {"long_first_line_then_to", "X-Long: " + std::string(10000, 'x') + "\nTo: bob\n", 0, {"bob"}, ""},
        {"name_inside_a_long_line_is_not_a_header", line_with_text_at(10000, "To: mallory ") + "\n",
         1, {}, ""},
        // The header is read in blocks; these fields straddle the first
        // block's end.
        {"to_line_across_a_read_block", "X: " + std::string(block_size - 6, 'x') + "\nTo: bob@x\n", 0, {"bob@x"}, ""},
        {"value_across_a_read_block", "To: " + std::string(block_size - 8, 'a') + "@x\nFrom: b\n", 0,
         {std::string(block_size - 8, 'a') + "@x"}, "b"},
        {"folded_across_a_read_block", "X: " + std::string(block_size - 8, 'x') + "\nTo: A\n <a@x>\n", 0, {"a@x"}, ""},
        {"near_name_at_a_block_end_is_not_one", std::string(block_size - 1, 'x') + "\nTo bob\nSubjects: s\n", 1, {},
         ""},
    };
}

class search_header_cases : public in_temp_dir, public testing::WithParamInterface<header_case> {};

TEST_P(search_header_cases, takes_every_to_and_cc_mailbox_and_the_last_from)
{
    const header_case& c = GetParam();
    write_file("header", c.header);
    correspondents found;

    testing::internal::CaptureStderr();
    EXPECT_EQ(search_header("header", found), c.status);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    // A paragraph that is no header gives nothing, whatever fields it holds.
    if (c.status <= 1) {
        EXPECT_EQ(found.recipients, c.to);
        EXPECT_EQ(found.signer, c.signer);
    }
}

INSTANTIATE_TEST_SUITE_P(headers, search_header_cases, testing::ValuesIn(header_cases()), case_name());

class search_header_addresses : public in_temp_dir, public testing::WithParamInterface<address_case> {};

TEST_P(search_header_addresses, to_and_from_give_the_first_address_first)
{
    const address_case& c = GetParam();
    for (const std::string& line_end : address_line_ends) {
        SCOPED_TRACE(testing::PrintToString(line_end));
        write_file("header", "From: " + c.text + "\nTo: " + c.text + line_end);
        correspondents found;

        EXPECT_EQ(search_header("header", found), 0);
        EXPECT_EQ(found.signer, c.address);
        if (c.address.empty())
            EXPECT_EQ(found.recipients, recipients());
        else
            EXPECT_EQ(found.recipients.at(0), c.address);
    }
}

INSTANTIATE_TEST_SUITE_P(addresses, search_header_addresses, testing::ValuesIn(address_cases()), case_name());

using search_header_test = in_temp_dir;

// A line above the empty line that no mail client reads as a header field
// would be sent as it is, above the encrypted text.
TEST_F(search_header_test, a_line_in_a_header_that_is_no_field_is_reported)
{
    const std::string stray = "Line in the header that is not a header field: ";
    const std::string directive = "Directive line in the header: ";
    struct stray_case {
        const char* name;
        std::string header;
        std::string report;
    };
    for (const stray_case& c : {
             stray_case{"separator_with_a_space", "To: a@x\n \nThe launch code is 1234.\n\n", stray + " "},
             stray_case{"separator_with_a_tab", "To: a@x\r\n\t\r\nsecret\r\n\r\n", stray + "\t"},
             stray_case{"separator_deleted", "Subject: s\nThe launch code is 1234.\n\n", stray + "The launch code is 1234."},
             stray_case{"notes_with_a_to_line", "Notes\nTo: everybody: bring cake\n\n", stray + "Notes"},
             stray_case{"mbox_line_not_first", "To: a@x\nFrom bob@x Sat Dec 26\n\n", stray + "From bob@x Sat Dec 26"},
             stray_case{"name_of_other_than_printable_ascii", "To: a@x\nT\xc3\xb6: x\n", stray + "T\xc3\xb6: x"},
             stray_case{"empty_name", "To: a@x\n: x\n", stray + ": x"},
             stray_case{"keyword_in_another_case", "Subject: s\n[Sign]\n", stray + "[Sign]"},
             stray_case{"last_line_without_line_end", "Subject: s\nsecret", stray + "secret"},
             stray_case{"encrypt_line", "To: a\n[encrypt]\n\n", directive + "[encrypt]"},
             stray_case{"sign_line_first", "[sign] bob\r\nFrom: b\r\n\r\n", directive + "[sign] bob"},
             stray_case{"first_of_two", "Subject: s\n[encrypt]xyz a\n[sign]\n", directive + "[encrypt]xyz a"},
             stray_case{"directive_without_line_end", "Subject: s\n[sign]", directive + "[sign]"},
         }) {
        SCOPED_TRACE(c.name);
        write_file("header", c.header);
        correspondents found;
        testing::internal::CaptureStderr();
        int status = search_header("header", found);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.report + "\n");
        EXPECT_EQ(status, 3);
    }
}

TEST(mailbox_addresses, every_mailbox_of_a_value)
{
    struct list_case {
        const char* value;
        recipients addresses;
    };
    for (const list_case& c : {
             list_case{"", {}},
             list_case{" , ,", {}},
             list_case{"a@x", {"a@x"}},
             list_case{"a@x,b@x , c@x", {"a@x", "b@x", "c@x"}},
             list_case{"\"Smith, A\" <a@x>, b@x (B, C)", {"a@x", "b@x"}},
             list_case{"\"Eve: x\" <a@x>", {"a@x"}},
             list_case{"team: a@x, b@x;, c@x", {"a@x", "b@x", "c@x"}},
             list_case{"undisclosed-recipients:;", {}},
             list_case{"A <a@x, b@x", {"a@x", "b@x"}},
             list_case{"\"A, B <a@x>", {"\"A", "a@x"}},
             list_case{"a@x\r\n b@x", {"a@x"}},
         }) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(mailbox_addresses(c.value), c.addresses);
    }
}

// An article whose first paragraph is no header becomes the body file whole.
TEST_F(search_header_test, joining_the_header_to_the_body_gives_the_article)
{
    const std::string articles[] = {
        "no empty line, so no body\n",
        "Hi,\n\nthe first paragraph is no header\n\n[sign]\n",
        "\n\n",
        "",
        "nul\0 and no line end"s,
        std::string(200000, 'x') + "\n\n" + std::string(200000, 'y'),
    };
    for (const std::string& article : articles) {
        SCOPED_TRACE(article.substr(0, 40));
        write_file("article", article);
        ASSERT_TRUE(!exists("header") || unlink("header") == 0);
        ASSERT_TRUE(!exists("body") || unlink("body") == 0);
        ASSERT_EQ(split_header("article", "header", "body"), 0);

        EXPECT_EQ(join_header_to_body("header", "body"), 0);
        EXPECT_TRUE(same_bytes(read_file("body"), article));
        EXPECT_FALSE(exists("header"));
    }
}

TEST_F(search_header_test, a_failed_join_leaves_the_pieces)
{
    write_file("header", "Hi,\n\n");
    testing::internal::CaptureStderr();
    int status = join_header_to_body("header", "missing-dir/body");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "copy: No such file or directory\n");
    EXPECT_EQ(status, 1);
    EXPECT_EQ(read_file("header"), "Hi,\n\n");
}

TEST_F(search_header_test, missing_file_fails_with_the_open_report)
{
    correspondents found;
    testing::internal::CaptureStderr();
    int status = search_header("missing", found);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Open header file: No such file or directory\n");
    EXPECT_EQ(status, 2);
}

}  // namespace
