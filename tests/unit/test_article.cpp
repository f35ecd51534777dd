// SPDX-License-Identifier: MIT
#include "address_cases.h"
#include "article.h"
#include "block_size.h"
#include "fixture.h"
#include "layout.h"

#include <fcntl.h>
#include <sys/stat.h>

namespace {

using namespace std::string_literals;

// An article and the part of it that read_layout must take as its header. The body is not stored:
// the test expects it to be what follows, so header must be the exact leading bytes of article,
// line ends included. Both are std::string because some cases hold NUL bytes, at which a C string
// would end.
struct split_case {
    const char* name;
    std::string article;
    // The header with its empty line, empty when the article has none.
    std::string header;
};

// googletest finds this by argument-dependent lookup, so it must stay in the namespace of
// split_case. Without it a failure would show the raw bytes of the struct instead of the case's
// name.
void PrintTo(const split_case& c, std::ostream* os)
{
    *os << c.name;
}

// A header line of length characters, a multiple of every line buffer size a
// reader in pieces could use when length is 65,280 (255 * 256).
std::string long_line(size_t length)
{
    // The prefix is 8 characters long, so a length of 10000 gives 9992 times x and no line end. A
    // length below 8 would wrap around in size_t.
    return "X-Long: " + std::string(length - 8, 'x');
}

std::vector<split_case> split_cases()
{
    // In the boundary cases, "To: " and block_size - 6 times x fill offsets 0 to block_size - 3,
    // so the line's LF stands at block_size - 2. The byte behind it is the last of the first
    // block: a CR whose LF falls into the next block, or the LF that is the empty line. With
    // block_size - 5 the line's own LF is that last byte and the empty line starts the next block.
    // The lengths are computed from block_size, so that the cases stay on the boundary when it
    // changes.
    return {
        {"empty_article", "", ""},
        {"no_empty_line_is_all_header", "To: a\nSubject: s", "To: a\nSubject: s"},
        {"first_line_empty_is_no_header", "\nbody\n", ""},
        {"paragraph_that_is_no_header_is_body", "Hi,\n\nbody\n", ""},
        // The CR LF empty line ends the notes, so the To: below is body.
        {"crlf_empty_line_behind_a_stray_line_ends_the_paragraph", "notes\r\n\r\nTo: a\r\n", ""},
        {"first_empty_line_ends_the_header", "To: a\n\n\n\nbody\n\n", "To: a\n\n"},
        {"last_line_without_line_end", "To: a\n\nbody\nlast", "To: a\n\n"},
        {"crlf_line_ends_the_header", "To: a\r\nSubject: s\r\n\r\nbody\r\n\r\n", "To: a\r\nSubject: s\r\n\r\n"},
        {"crlf_line_after_an_lf_line_ends_the_header", "To: a\n\r\n\nbody\n", "To: a\n\r\n"},
        {"first_line_crlf_is_no_header", "\r\nbody\n", ""},
        {"carriage_returns_inside_a_field_are_not_empty", "To: a\n \r\r\n \rx\r\n\r\nbody",
         "To: a\n \r\r\n \rx\r\n\r\n"},
        // A carriage return as the last byte counts as a line end.
        {"last_line_a_carriage_return_alone", "To: a\n\r", "To: a\n\r"},
        {"crlf_line_split_by_a_read_block_boundary", "To: " + std::string(block_size - 6, 'x') + "\n\r\nz",
         "To: " + std::string(block_size - 6, 'x') + "\n\r\n"},
        {"long_header_line_is_one_line", long_line(10000) + "\nTo: a\n\nbody\n", long_line(10000) + "\nTo: a\n\n"},
        {"header_line_of_a_buffer_multiple_is_one_line", long_line(65280) + "\nTo: a\n\nbody\n",
         long_line(65280) + "\nTo: a\n\n"},
        {"empty_line_ending_at_a_read_block_boundary", "To: " + std::string(block_size - 6, 'x') + "\n\nz",
         "To: " + std::string(block_size - 6, 'x') + "\n\n"},
        {"empty_line_starting_a_read_block", "To: " + std::string(block_size - 5, 'x') + "\n\nz",
         "To: " + std::string(block_size - 5, 'x') + "\n\n"},
        {"nul_bytes_pass_and_do_not_end_lines", "To: a\0b\n \0\n\n\0body\0\nx"s, "To: a\0b\n \0\n\n"s},
    };
}

// in_temp_dir already derives from testing::Test, so the parameter comes in through
// WithParamInterface; TestWithParam would add a second testing::Test base.
class read_layout_split_cases : public in_temp_dir, public testing::WithParamInterface<split_case> {};

TEST_P(read_layout_split_cases, the_body_begins_behind_the_first_empty_line_of_a_header)
{
    const split_case& c = GetParam();
    // The relative name lands in the test's own directory, because SetUp has made that the working
    // directory.
    write_file("article", c.article);

    const layout_read read = read_layout_of("article");
    EXPECT_EQ(read.status, 0);
    EXPECT_EQ(read.report, "");
    // An empty header in the case stands for no header at all, and then the expected offset below
    // is 0. Without an empty line the header runs to the end: "To: a\nSubject: s" gives offset 16,
    // which is also the size, and an empty body.
    EXPECT_EQ(read.layout.has_header, !c.header.empty());
    EXPECT_EQ(read.layout.body_offset, static_cast<off_t>(c.header.size()));
    EXPECT_EQ(read.layout.size, static_cast<off_t>(c.article.size()));
    // plaintext_ranges leaves directive lines out. No split case holds one, so here the plaintext
    // has to equal the body byte for byte; a case with a directive line would need another
    // expectation.
    EXPECT_TRUE(same_bytes(plaintext_of(c.article, read.layout), c.article.substr(c.header.size())));
    EXPECT_EQ(read_file("article"), c.article);
}

// The names become parts of test names, so each must be unique within its table and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(articles, read_layout_split_cases, testing::ValuesIn(split_cases()), case_name());

using read_layout_test = in_temp_dir;

// The article is read through the descriptor that the run holds open; what
// cannot be read through it fails the read, with its own report.
TEST_F(read_layout_test, an_article_that_cannot_be_read_fails_with_its_own_report)
{
    // The flags differ from case to case, which is why this test opens the file itself:
    // read_layout_of opens for reading only.
    struct failure_case {
        const char* name;
        const char* file;
        int flags;
        const char* report;
    };
    ASSERT_EQ(mkdir("directory", 0700), 0);
    write_file("article", "To: a\n\n[encrypt]\nbody\n");
    // Both opens succeed and only the read behind them fails: a directory can be opened with
    // O_RDONLY but not read, and a descriptor opened with O_WRONLY refuses a read with EBADF.
    const failure_case cases[] = {
        {"directory", "directory", O_RDONLY, "read article file: Is a directory\n"},
        {"open for writing only", "article", O_WRONLY, "read article file: Bad file descriptor\n"},
    };
    hang_guard guard;
    for (const failure_case& c : cases) {
        SCOPED_TRACE(c.name);
        int fd = open(c.file, c.flags | O_CLOEXEC);
        ASSERT_GE(fd, 0) << strerror(errno);
        article_layout layout;
        // Capturing starts only after the open was asserted, so that a failed assertion cannot
        // leave the test with stderr still captured.
        testing::internal::CaptureStderr();
        int status = read_layout(fd, layout);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.report);
        EXPECT_EQ(status, 5);
        // The descriptor stays the caller's even when the read fails: this close succeeds only if
        // read_layout has not closed it.
        EXPECT_EQ(close(fd), 0);
    }
    EXPECT_EQ(read_file("article"), "To: a\n\n[encrypt]\nbody\n");
}

// --- the header fields --------------------------------------------------------

using recipients = std::vector<std::string>;

// One leading paragraph and what read_layout must find in it. The list to is compared whole, so
// order, duplicates and surplus addresses count. It is not tied to is_header: a paragraph that is
// no header can still give a recipient through a directive line.
struct header_case {
    const char* name;
    std::string header;
    bool is_header;
    recipients to;
    std::string signer;
};

void PrintTo(const header_case& c, std::ostream* os)
{
    *os << c.name;
}

std::vector<header_case> header_cases()
{
    // A To:, From: or Subject: line, in any case and at the line start, makes the paragraph a
    // header; Cc: alone does not. To: and Cc: add up over repeated fields, while a later From:
    // replaces an earlier one: "From: a@x" and then "From: b@x, c@x" gives b@x. Addresses that
    // differ only in case count once, in the spelling that came first. In the first case across a
    // block, "X: " and the x's end at block_size - 4, so "To" closes the block and its colon opens
    // the next.
    return {
        {"one_address", "To: alice@example.org\n\n", true, {"alice@example.org"}, ""},
        {"name_and_address_gives_the_address", "To: Alice Smith <alice@x>\n", true, {"alice@x"}, ""},
        {"every_mailbox_of_to_and_cc_in_order",
         "To: a@x, \"Smith, B\" <b@x>\nSubject: s\nCc: c@x (C, at work)\nTo: d@x\n", true,
         {"a@x", "b@x", "c@x", "d@x"}, ""},
        {"an_address_named_twice_counts_once", "To: a@x, A@X\nCc: <a@x>, b@x\n", true, {"a@x", "b@x"}, ""},
        {"group_gives_its_members", "To: team: a@x, B <b@x>; c@x\n", true, {"a@x", "b@x", "c@x"}, ""},
        {"empty_group_gives_none", "To: undisclosed-recipients:;\nFrom: b@x\n", true, {}, "b@x"},
        {"bcc_and_other_fields_give_none", "Bcc: eve@x\nReply-To: eve@x\nResent-To: eve@x\nSubject: s\n", true,
         {}, ""},
        {"nothing_behind_the_name_gives_none_but_counts", "To: \n", true, {}, ""},
        {"from_gives_the_signer", "From: bob@example.org (Bob)\n", true, {}, "bob@example.org"},
        {"first_address_of_the_last_from", "From: a@x\nFrom: b@x, c@x\n", true, {}, "b@x"},
        {"names_in_any_case", "tO: alice\nFROM: bob\n", true, {"alice"}, "bob"},
        {"no_blank_behind_the_colon", "To:alice\nFrom:bob\nCc:\tcarol\n", true, {"alice", "carol"}, "bob"},
        {"subject_ending_at_the_colon_is_a_header", "Subject:\n", true, {}, ""},
        {"folded_field_is_read_whole", "To: Alice\n <alice@example.org>,\n\tcarol@x\nFrom: Bob\r\n <bob@x>\r\n",
         true, {"alice@example.org", "carol@x"}, "bob@x"},
        {"continuation_of_another_field_gives_nothing", "X-Note: a\n To: eve@x\nSubject: s\n", true, {}, ""},
        {"comment_lines_as_s_nail_writes_them", "# Message will be discarded unless file is saved\nFrom: bob@x\n# To:, Cc: and Bcc: support a ?single modifier\nTo: a@x\n\n", true, {"a@x"}, "bob@x"},
        {"comment_lines_before_the_first_field", "# one\n# two\nTo: a@x\n\n", true, {"a@x"}, ""},
        {"mbox_from_line_first", "From bob@x Sat Dec 26 01:00:00 2026\nFrom: bob@x\n\n", true, {}, "bob@x"},
        {"tab_ends_a_value", "To: a\tb c\n", true, {"a"}, ""},
        {"crlf_lines", "To: alice\r\nFrom: bob\r\n\r\n", true, {"alice"}, "bob"},
        {"field_names_not_at_the_line_start_are_no_header", " To: alice\nX-To: eve\nToo: x\n", false, {}, ""},
        {"blank_before_the_colon_is_no_header", "To : alice\nSubject s\n", false, {}, ""},
        // The paragraph is the body, and its directive names the recipient.
        {"notes_without_the_three_fields_are_no_header", "[encrypt] a\nNotes\n \n", false, {"a"}, ""},
        {"cc_of_a_paragraph_that_is_no_header_gives_none", "Cc: eve@x\nX-From: y\n", false, {}, ""},
        {"last_line_without_line_end_gives_the_rest", "Subject: s\nFrom: bob@x", true, {}, "bob@x"},
        {"nul_ends_a_value", "From: b\0ob\nTo: a\0, eve\n"s, true, {"a"}, "b"},
        {"long_first_line_then_to", "X-Long: " + std::string(10000, 'x') + "\nTo: bob\n", true, {"bob"}, ""},
        {"name_inside_a_long_line_is_not_a_header", line_with_text_at(10000, "To: mallory ") + "\n",
         false, {}, ""},
        // The header is read in blocks; these fields straddle the first
        // block's end.
        {"to_line_across_a_read_block", "X: " + std::string(block_size - 6, 'x') + "\nTo: bob@x\n", true, {"bob@x"}, ""},
        {"value_across_a_read_block", "To: " + std::string(block_size - 8, 'a') + "@x\nFrom: b\n", true,
         {std::string(block_size - 8, 'a') + "@x"}, "b"},
        {"folded_across_a_read_block", "X: " + std::string(block_size - 8, 'x') + "\nTo: A\n <a@x>\n", true, {"a@x"}, ""},
        {"near_name_at_a_block_end_is_not_one", std::string(block_size - 1, 'x') + "\nTo bob\nSubjects: s\n", false, {},
         ""},
    };
}

class read_layout_header_cases : public in_temp_dir, public testing::WithParamInterface<header_case> {};

TEST_P(read_layout_header_cases, takes_every_to_and_cc_mailbox_and_the_last_from)
{
    const header_case& c = GetParam();
    write_file("article", c.header);

    const layout_read read = read_layout_of("article");
    EXPECT_EQ(read.status, 0);
    EXPECT_EQ(read.report, "");
    EXPECT_EQ(read.layout.has_header, c.is_header);
    // A paragraph that is no header gives nothing, whatever fields it holds.
    EXPECT_EQ(read.layout.values.recipients, c.to);
    EXPECT_EQ(read.layout.values.signer, c.signer);
}

INSTANTIATE_TEST_SUITE_P(headers, read_layout_header_cases, testing::ValuesIn(header_cases()), case_name());

class read_layout_addresses : public in_temp_dir, public testing::WithParamInterface<address_case> {};

// The same text stands in both fields, but they are judged differently: the signer is one address,
// while To: may give several, of which only the first is compared.
TEST_P(read_layout_addresses, to_and_from_give_the_first_address_first)
{
    const address_case& c = GetParam();
    for (const std::string& line_end : address_line_ends) {
        // Printed through PrintToString, so that CR and LF show as escapes in the trace and do not
        // break it up.
        SCOPED_TRACE(testing::PrintToString(line_end));
        // To: comes last so that its line can take each line end, even none, where the file's end
        // closes the value. From: always ends in LF.
        write_file("article", "From: " + c.text + "\nTo: " + c.text + line_end);

        const layout_read read = read_layout_of("article");
        EXPECT_EQ(read.status, 0);
        EXPECT_EQ(read.layout.values.signer, c.address);
        // No address must mean an empty list, not a list holding an empty string. Otherwise at(0)
        // turns a missing recipient into an exception, which googletest reports as a failure,
        // where an index would read out of bounds.
        if (c.address.empty())
            EXPECT_EQ(read.layout.values.recipients, recipients());
        else
            EXPECT_EQ(read.layout.values.recipients.at(0), c.address);
    }
}

INSTANTIATE_TEST_SUITE_P(addresses, read_layout_addresses, testing::ValuesIn(address_cases()), case_name());

// A line above the empty line that no mail client reads as a header field
// would be sent as it is, above the encrypted text.
TEST_F(read_layout_test, a_line_in_a_header_that_is_no_field_is_reported)
{
    const std::string stray = "Line in the header that is not a header field: ";
    const std::string directive = "Directive line in the header: ";
    // The report is the fixed text and then the offending line without its line end; the test adds
    // the final LF. For the line "\r\r\n" the CR LF is taken off, and one CR is left to report.
    struct stray_case {
        const char* name;
        std::string header;
        std::string report;
    };
    // The loop runs over an initializer_list, whose type is deduced from its elements, so each of
    // them has to name stray_case.
    for (const stray_case& c : {
             stray_case{"separator_with_a_space", "To: a@x\n \nThe launch code is 1234.\n\n", stray + " "},
             stray_case{"separator_with_a_tab", "To: a@x\r\n\t\r\nsecret\r\n\r\n", stray + "\t"},
             stray_case{"separator_deleted", "Subject: s\nThe launch code is 1234.\n\n", stray + "The launch code is 1234."},
             stray_case{"notes_with_a_to_line", "Notes\nTo: everybody: bring cake\n\n", stray + "Notes"},
             stray_case{"mbox_line_not_first", "To: a@x\nFrom bob@x Sat Dec 26\n\n", stray + "From bob@x Sat Dec 26"},
             // Only s-nail, whose header begins with one, writes comment
             // lines; the other clients end the header there.
             stray_case{"comment_line_behind_the_fields", "To: a@x\nSubject: s\n# Launch code 1234 for Monday\n\n",
                        stray + "# Launch code 1234 for Monday"},
             stray_case{"comment_line_between_fields", "From: b@x\n# note\nTo: a@x\n\n", stray + "# note"},
             stray_case{"name_of_other_than_printable_ascii", "To: a@x\nT\xc3\xb6: x\n", stray + "T\xc3\xb6: x"},
             stray_case{"empty_name", "To: a@x\n: x\n", stray + ": x"},
             stray_case{"keyword_in_another_case", "Subject: s\n[Sign]\n", stray + "[Sign]"},
             stray_case{"last_line_without_line_end", "Subject: s\nsecret", stray + "secret"},
             // A carriage return that a line end does not follow at once
             // makes no empty line.
             stray_case{"carriage_returns_are_no_empty_line", "To: a\n\r\r\n\nbody\n", stray + "\r"},
             stray_case{"carriage_return_and_text", "To: a\n\rx\r\n\r\nbody\n", stray + "\rx"},
             stray_case{"blank_line_of_spaces_and_tabs_is_not_empty", "To: a\n \t \n\t\nrest\n\nbody\n",
                        stray + " \t "},
             stray_case{"stray_line_behind_a_header_without_empty_line", "To: a\nSubject: s\nno end", stray + "no end"},
             stray_case{"encrypt_line", "To: a\n[encrypt]\n\n", directive + "[encrypt]"},
             stray_case{"sign_line_first", "[sign] bob\r\nFrom: b\r\n\r\n", directive + "[sign] bob"},
             stray_case{"first_of_two", "Subject: s\n[encrypt]xyz a\n[sign]\n", directive + "[encrypt]xyz a"},
             stray_case{"directive_without_line_end", "Subject: s\n[sign]", directive + "[sign]"},
         }) {
        SCOPED_TRACE(c.name);
        write_file("article", c.header);
        const layout_read read = read_layout_of("article");
        // The report is compared whole, so only the first offending line may appear, even where
        // the header holds several: the [sign] line in first_of_two must not be reported.
        EXPECT_EQ(read.report, c.report + "\n");
        EXPECT_EQ(read.status, 5);
    }
}

TEST(mailbox_addresses, every_mailbox_of_a_value)
{
    struct list_case {
        const char* value;
        recipients addresses;
    };
    // Blank pieces between commas give nothing, and a colon inside quotes opens no group. An open
    // quote or bracket does not protect a comma: "\"A, B <a@x>" splits into the bare word "\"A"
    // and the bracketed a@x. A raw CR ends the value, so b@x behind the line end is not found
    // here, although read_layout reads a folded field whole.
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

// An article whose first paragraph is no header is the body whole: the
// plaintext is all of it but its directive lines.
TEST_F(read_layout_test, an_article_whose_first_paragraph_is_no_header_is_all_body)
{
    struct body_case {
        std::string article;
        std::string plaintext;
    };
    // The [sign] case shows what leaves the plaintext: the directive line together with its LF, 7
    // bytes, while the empty line before it stays. The size checked below still counts them, as it
    // is that of the file.
    const body_case cases[] = {
        {"no empty line, so no body\n", "no empty line, so no body\n"},
        {"Hi,\n\nthe first paragraph is no header\n\n[sign]\n", "Hi,\n\nthe first paragraph is no header\n\n"},
        {"\n\n", "\n\n"},
        {"", ""},
        {"nul\0 and no line end"s, "nul\0 and no line end"s},
        {std::string(200000, 'x') + "\n\n" + std::string(200000, 'y'),
         std::string(200000, 'x') + "\n\n" + std::string(200000, 'y')},
    };
    for (const body_case& c : cases) {
        // Cut to 40 characters, since the longest article has 400,002 bytes.
        SCOPED_TRACE(c.article.substr(0, 40));
        write_file("article", c.article);

        const layout_read read = read_layout_of("article");
        EXPECT_EQ(read.status, 0);
        EXPECT_FALSE(read.layout.has_header);
        EXPECT_EQ(read.layout.body_offset, 0);
        EXPECT_EQ(read.layout.size, static_cast<off_t>(c.article.size()));
        EXPECT_TRUE(same_bytes(plaintext_of(c.article, read.layout), c.plaintext));
    }
}

}  // namespace
