// SPDX-License-Identifier: MIT
// Every reader at the first block's end: each token (a keyword, a CR LF, a
// line end, an empty line, the prescan's carried bytes, a dense run of '[')
// is put at every position from a little before the end to a little behind
// it, so that each way of cutting it in two is read. On a build with small
// blocks the same tables cross the edge with inputs of a few dozen bytes.
#include "article.h"
#include "block_size.h"
#include "directives.h"
#include "fixture.h"
#include "layout.h"
#include "lines.h"
#include "lines_reading.h"
#include "prescan.h"
#include "quoted.h"

#include <algorithm>

namespace {

// How far before and behind the block's end a token starts: more than the
// longest token, so that each is seen wholly before, cut and wholly behind.
constexpr size_t reach = 12;

// The shortest text_ending_a_line_at and field_line_ending_at can make.
constexpr size_t shortest_prefix = 4;

// The positions block_size - reach ... block_size + reach.
std::vector<size_t> edge_positions()
{
    std::vector<size_t> positions;
    const size_t first = block_size > reach + shortest_prefix ? block_size - reach : shortest_prefix;
    for (size_t position = first; position <= block_size + reach; ++position)
        positions.push_back(position);
    return positions;
}

// length bytes of text whose last is a line end, so that a line begins at
// offset length.
std::string text_ending_a_line_at(size_t length)
{
    return short_lines(length);
}

// A header field of length bytes with its line end.
std::string field_line_ending_at(size_t length)
{
    return "X: " + std::string(length - 4, 'x') + "\n";
}

// A To: field of length bytes with its line end, which makes the paragraph
// a header.
std::string to_field_ending_at(size_t length)
{
    return "To:" + std::string(length - 4, 'x') + "\n";
}

// length bytes of a To: field that goes on behind them.
std::string to_field_going_on_at(size_t length)
{
    return "To:" + std::string(length - 3, 'x');
}

// length bytes of a line that goes on behind them.
std::string text_going_on_at(size_t length)
{
    return std::string(length, 'x');
}

std::string trace(size_t position, std::string_view token)
{
    return "at " + std::to_string(position) + " of blocks of " + std::to_string(block_size) + ": " +
           testing::PrintToString(std::string(token));
}

using block_edge_test = in_temp_dir;

TEST_F(block_edge_test, the_header_ends_at_the_first_empty_line_whatever_the_block_edge)
{
    struct split_token {
        std::string (*before)(size_t);
        std::string header_end;  // the token, ending the header
        std::string body;
        // The line that fails the read, when the token holds one.
        std::string stray = "";
    };
    const std::string long_body = sample_bytes(3 * block_size + 5);
    const split_token tokens[] = {
        {to_field_ending_at, "\n", "body\n"},
        {to_field_ending_at, "\r\n", "body\r\n"},
        // A carriage return with text behind it is no empty line.
        {to_field_ending_at, "\rx\n\n", "body", "\rx"},
        {to_field_ending_at, "\n", long_body},
        // A line that goes on across the edge is no empty line, whatever
        // its next block begins with.
        {to_field_going_on_at, "\nTo: a\n\n", "body"},
        {to_field_going_on_at, "\r\n\n", "body"},
        {to_field_going_on_at, "\r\n\r\n", "\r\n"},
    };
    for (size_t position : edge_positions()) {
        for (const split_token& token : tokens) {
            SCOPED_TRACE(trace(position, token.header_end));
            const std::string header = token.before(position) + token.header_end;
            write_file("article", header + token.body);

            const layout_read read = read_layout_of("article");
            if (!token.stray.empty()) {
                EXPECT_EQ(read.status, 5);
                EXPECT_EQ(read.report, "Line in the header that is not a header field: " + quoted_line(token.stray) + "\n");
                continue;
            }
            ASSERT_EQ(read.status, 0) << read.report;
            EXPECT_TRUE(read.layout.has_header);
            EXPECT_EQ(read.layout.body_offset, static_cast<off_t>(header.size()));
            EXPECT_EQ(read.layout.size, static_cast<off_t>(header.size() + token.body.size()));
            EXPECT_TRUE(same_bytes(plaintext_of(header + token.body, read.layout), token.body));
        }
    }
}

TEST_F(block_edge_test, the_header_scan_sees_a_field_only_at_a_line_start_whatever_the_block_edge)
{
    struct header_token {
        std::string (*before)(size_t);
        std::string lines;
        std::vector<std::string> recipients;
        std::string signer;
    };
    const header_token tokens[] = {
        {field_line_ending_at, "To: bob@x\n", {"bob@x"}, ""},
        {field_line_ending_at, "To: bob@x\r\n", {"bob@x"}, ""},
        {field_line_ending_at, "From: Bob <bob@x>\n", {}, "bob@x"},
        {field_line_ending_at, "To: A\n <a@x>, c@x\n", {"a@x", "c@x"}, ""},
        // Inside the value of X: a name is no field.
        {[](size_t length) { return "X: " + text_going_on_at(length - 3); }, "To: eve@x\nSubject: s\n", {}, ""},
    };
    for (size_t position : edge_positions()) {
        for (const header_token& token : tokens) {
            SCOPED_TRACE(trace(position, token.lines));
            const std::string header = token.before(position) + token.lines + "\n";
            write_file("article", header);

            const layout_read read = read_layout_of("article");
            EXPECT_EQ(read.status, 0);
            EXPECT_TRUE(read.layout.has_header);
            EXPECT_EQ(read.layout.body_offset, static_cast<off_t>(header.size()));
            EXPECT_EQ(read.layout.values.recipients, token.recipients);
            EXPECT_EQ(read.layout.values.signer, token.signer);
        }
    }
}

TEST_F(block_edge_test, the_line_reader_gathers_a_line_only_from_its_start_whatever_the_block_edge)
{
    struct lines_token {
        std::string (*before)(size_t);
        std::string text;
        std::vector<std::string> taken;
    };
    const lines_token tokens[] = {
        {text_ending_a_line_at, "[k1\nrest\n", {"[k1\n"}},
        {text_ending_a_line_at, "[k1\r\n[k2", {"[k1\r\n", "[k2"}},
        {text_ending_a_line_at, "[kk\n[k\n", {"[kk\n", "[k\n"}},
        {text_ending_a_line_at, "\n[k\n", {"[k\n"}},
        {text_going_on_at, "[k1\n[k2\n", {"[k2\n"}},
        {text_going_on_at, "\n[k2\n", {"[k2\n"}},
    };
    for (size_t position : edge_positions()) {
        for (const lines_token& token : tokens) {
            SCOPED_TRACE(trace(position, token.text));
            const std::string text = token.before(position) + token.text;
            write_file("text", text);
            int in = open("text", O_RDONLY | O_CLOEXEC);
            ASSERT_GE(in, 0) << strerror(errno);
            const lines_read read = read_k_lines(in);

            EXPECT_EQ(read.status, 0);
            EXPECT_EQ(read.taken, token.taken);
            EXPECT_TRUE(same_bytes(read.whole, text));
            EXPECT_EQ(close(in), 0);
        }
    }
}

struct prescan_token {
    std::string (*before)(size_t);
    std::string text;
    prescan_result expected;
};

constexpr prescan_result none = prescan_result::no_directive;
constexpr prescan_result maybe = prescan_result::may_hold_directive;

// The prescan decides a block's places but the last few, which it carries to
// the front of the next: a keyword whose line end falls among them must still
// be seen, whether the article ends there or goes on.
TEST_F(block_edge_test, the_prescan_sees_a_directive_whatever_the_block_edge)
{
    const prescan_token tokens[] = {
        {text_ending_a_line_at, "[encrypt]\n" + std::string(2 * reach, 'y'), maybe},
        {text_ending_a_line_at, "[encrypt] bob", maybe},
        {text_ending_a_line_at, "[sign]\n" + std::string(2 * reach, 'y'), maybe},
        {text_ending_a_line_at, "[sign]", maybe},
        {text_ending_a_line_at, "[encrypx\n" + std::string(2 * reach, 'y'), none},
        {text_ending_a_line_at, "[sig", none},
        {text_going_on_at, "[encrypt]\n" + std::string(2 * reach, 'y'), none},
        {text_going_on_at, "[sign]", none},
        {[](size_t length) { return std::string(length - 1, '[') + "\n"; }, "[sign]\n[[[[[[[[[[[[", maybe},
        {[](size_t length) { return std::string(length, '['); }, "[sign]\n[[[[[[[[[[[[", none},
    };
    for (size_t position : edge_positions()) {
        for (const prescan_token& token : tokens) {
            SCOPED_TRACE(trace(position, token.text));
            write_file("article", token.before(position) + token.text);

            EXPECT_EQ(prescanned("article"), token.expected);
        }
    }
}

// Behind a close run of '[' the prescan tests many places at once, a chunk
// at a time: a directive behind such a run is seen at each place of a chunk.
TEST_F(block_edge_test, the_prescan_sees_a_directive_behind_a_dense_run_of_brackets)
{
    const size_t chunks = 3 * 64;
    for (size_t run = 0; run <= chunks; ++run) {
        for (const char* line_end : {"\n", "\r\n"}) {
            const std::string brackets(run, '[');
            const std::string tail(2 * reach + 64, 'x');
            SCOPED_TRACE(std::to_string(run) + " brackets");
            write_file("article", brackets + line_end + "[sign]\n" + tail);
            EXPECT_EQ(prescanned("article"), maybe);
            // One letter changed: a near miss, seen at each place of a chunk.
            write_file("article", brackets + line_end + "[sigx]\n" + tail);
            std::vector<near_miss> found;
            EXPECT_EQ(prescan_article("article", found), none);
            ASSERT_EQ(found.size(), 1u);
            EXPECT_EQ(found[0].line_number, 2u);
            EXPECT_EQ(found[0].line, "[sigx]");
        }
    }
}

// A near miss's leading blanks, bracket and word, and the bytes that tell
// whether its line goes on, cut by the block's end: the prescan and the
// layout read keep it whole, at its line, and nothing else.
TEST_F(block_edge_test, a_near_miss_is_kept_whole_whatever_the_block_edge)
{
    const std::string long_tail(2 * reach + 210, 'y');
    const std::string tokens[] = {
        "[sing]", "\t [Encrypt] x", "  [ s i g n ]", "[encrpyt]\r", "[sign " + long_tail, " [sign]" + long_tail,
        // Exactly the bytes a report shows, before a CR LF or a line end.
        " [sign]" + std::string(193, 'y'), " [sign]" + std::string(193, 'y') + "\rx",
        "[sing]" + std::string(194, 'y') + "\rx",
        // Blanks that reach back over more than one small block.
        std::string(150, ' ') + "\t[sing]",
    };
    for (size_t position : edge_positions()) {
        for (const std::string& token : tokens) {
            // Without text behind it, the line is decided at the article's
            // end; with more than a block's carried bytes behind it, within
            // the blocks.
            const std::string behind = std::string(300, 'z') + "\n";
            for (const std::string& line_end :
                 {std::string("\n"), std::string("\r\n"), std::string(), "\n" + behind, "\r\n" + behind}) {
                SCOPED_TRACE(trace(position, token + line_end.substr(0, 2)));
                const std::string before = text_ending_a_line_at(position);
                const std::string article = before + token + line_end;
                // The text before it is lines short enough for pgp.
                const size_t line_number = std::count(before.begin(), before.end(), '\n') + 1;
                write_file("article", article);
                std::vector<near_miss> found;
                EXPECT_EQ(prescan_article("article", found), none);
                const std::string kept = near_miss_text(token + line_end.substr(0, line_end.find('\n') + 1));
                const bool near = looks_like_directive(token);
                ASSERT_EQ(found.size(), near ? 1u : 0u);
                if (near) {
                    EXPECT_EQ(found[0].line_number, line_number);
                    EXPECT_EQ(found[0].line, kept);
                }
                write_file("article", article + "\n[sign]\n");
                const layout_read read = read_layout_of("article");
                ASSERT_EQ(read.layout.near_misses.size(), near ? 1u : 0u) << read.report;
                if (near) {
                    EXPECT_EQ(read.layout.near_misses[0].line_number, line_number);
                    EXPECT_EQ(read.layout.near_misses[0].line, kept);
                }
            }
        }
    }
}

TEST_F(block_edge_test, the_directive_scan_takes_a_directive_line_whatever_the_block_edge)
{
    struct directive_token {
        std::string (*before)(size_t);
        std::string line;
        bool encrypt;
        bool sign;
        // What the directive names, empty when it keeps what the header gave.
        std::string recipient;
        std::string signer;
    };
    const directive_token tokens[] = {
        {text_ending_a_line_at, "[encrypt] bob\n", true, false, "bob", ""},
        {text_ending_a_line_at, "[encrypt]\r\n", true, false, "", ""},
        {text_ending_a_line_at, "[sign] eve@x\r\n", false, true, "", "eve@x"},
        {text_ending_a_line_at, "[sign]\n", false, true, "", ""},
        {text_going_on_at, "[encrypt] bob\n", false, false, "", ""},
    };
    // Behind a header, and in an article that is all body, whose directive
    // scan reads the first paragraph along with the header scan.
    struct article_start {
        std::string header;
        correspondents values;
    };
    const article_start starts[] = {{"To:t\nFrom:f\n\n", {{"t"}, "f"}}, {"", {}}};
    for (const article_start& start : starts) {
        for (size_t position : edge_positions()) {
            // The header is counted into the position; it fits only far
            // enough from the start.
            if (position <= start.header.size())
                continue;
            for (const directive_token& token : tokens) {
                SCOPED_TRACE(trace(position, start.header + token.line));
                const std::string before = start.header + token.before(position - start.header.size());
                const std::string article = before + token.line + "rest\n";
                write_file("article", article);

                const layout_read read = read_layout_of("article");
                EXPECT_EQ(read.status, 0);
                const bool taken = token.encrypt || token.sign;
                EXPECT_TRUE(same_bytes(plaintext_of(article, read.layout),
                                       before.substr(start.header.size()) + (taken ? "" : token.line) + "rest\n"));
                EXPECT_EQ(read.layout.found.encrypt, token.encrypt);
                EXPECT_EQ(read.layout.found.sign, token.sign);
                EXPECT_EQ(read.layout.values.recipients,
                          token.recipient.empty() ? start.values.recipients : std::vector<std::string>{token.recipient});
                EXPECT_EQ(read.layout.values.signer, token.signer.empty() ? start.values.signer : token.signer);
            }
        }
    }
}

}  // namespace
