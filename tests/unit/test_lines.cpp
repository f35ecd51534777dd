// SPDX-License-Identifier: MIT
#include "lines.h"
#include "block_size.h"
#include "fixture.h"
#include "lines_reading.h"

namespace {

using namespace std::string_literals;

// What read_k_lines makes of text, read from a file that holds it.
lines_read read_k_lines_of(const std::string& text)
{
    FILE* in = tmpfile();
    // Writing by size carries embedded NULs into the file too. The fseek flushes stdio's buffer
    // and puts the offset back to 0; read_k_lines gets the bare descriptor, so without this it
    // could miss the bytes still held in the buffer.
    if (!in || fwrite(text.data(), 1, text.size(), in) != text.size() || fseek(in, 0, SEEK_SET) != 0) {
        ADD_FAILURE() << "cannot write the text to a file";
        if (in)
            fclose(in);
        // The status -1 also fails the callers' check for 0, so a text that could not be written
        // never passes for an empty one.
        return {-1, {}, {}, {}};
    }
    lines_read read = read_k_lines(fileno(in));
    fclose(in);
    return read;
}

struct lines_case {
    const char* name;
    std::string text;
    std::vector<std::string> taken;
};

// Every line that may begin with "[k" is gathered; what is taken and the
// runs between, put back together, must be the text again.
TEST(read_line_starts, hands_over_the_lines_that_begin_as_asked_and_the_rest_in_runs)
{
    // With the line end that follows it, this run takes block_size - 1 bytes, so in "[k" the "["
    // is the last byte of the first block and the "k" the first byte of the second.
    const std::string long_run(block_size - 2, 'x');
    const lines_case cases[] = {
        {"none", "a\nb\nx[k\n", {}},
        {"first_and_last_line", "[k1\nmid\n[k2", {"[k1\n", "[k2"}},
        {"a start that turns out otherwise", "[kx\n[a\n", {"[kx\n", "[a\n"}},
        {"key_not_at_a_line_start", "a [k\n", {}},
        {"line_across_the_first_block_end", long_run + "\n[k" + std::string(10, 'y') + "\n", {"[k" + std::string(10, 'y') + "\n"}},
        {"line_three_blocks_long", "a\n[k" + std::string(3 * block_size, 'y') + "\nb\n",
         {"[k" + std::string(3 * block_size, 'y') + "\n"}},
        {"start_cut_at_the_first_block_end", std::string(block_size - 1, 'x') + "\n[k\n", {"[k\n"}},
        {"nul_and_cr", "[k\0\r\n\0[k\n"s, {"[k\0\r\n"s}},
        {"empty", "", {}},
    };
    for (const lines_case& c : cases) {
        SCOPED_TRACE(c.name);
        const lines_read read = read_k_lines_of(c.text);
        EXPECT_EQ(read.status, 0);
        EXPECT_EQ(read.taken, c.taken);
        EXPECT_TRUE(read.whole == c.text);
    }
}

// Lines gathered, cut short by a gather that turns, or passed whole, across
// the first block's end or within one block.
TEST(read_line_starts, tells_each_line_its_length_without_its_line_end)
{
    struct length_case {
        const char* name;
        std::string text;
        // Only "\n" is left out of a length: "bc\r\n" counts 3 because its "\r" stays in, and an
        // empty line counts 0. A last line without a line end has its entry too, as "z" does with
        // 1.
        std::vector<size_t> lengths;
    };
    const length_case cases[] = {
        {"short_lines", "a\n\nbc\r\n", {1, 0, 3}},
        {"passed_across_the_first_block_end", std::string(block_size + 3, 'x') + "\n[k" + std::string(block_size, 'y'),
         {block_size + 3, block_size + 2}},
        {"gathered_across_the_first_block_end",
         std::string(block_size - 2, 'x') + "\n[k" + std::string(block_size, 'y') + "\n",
         {block_size - 2, block_size + 2}},
        {"turned_across_the_first_block_end", "[kk\n[x" + std::string(2 * block_size, 'y') + "\nz",
         {3, 2 * block_size + 2, 1}},
        {"gathered_last_line", "[k\n[k", {2, 2}},
    };
    for (const length_case& c : cases) {
        SCOPED_TRACE(c.name);
        const lines_read read = read_k_lines_of(c.text);
        EXPECT_EQ(read.status, 0);
        EXPECT_EQ(read.line_lengths, c.lengths);
    }
}

// Status 1 stands for a take that returned false, 2 for a read that failed, with errno still
// telling why.
TEST(read_line_starts, a_refusing_handler_or_a_failed_read_stops_it)
{
    FILE* in = tmpfile();
    ASSERT_NE(in, nullptr);
    fputs("a\n[k\nb\n", in);
    rewind(in);
    line_handlers refusing;
    // This looks at start[0], so it needs a start of at least one byte. Of the three lines it
    // picks only "[k\n", which take then refuses.
    refusing.gather = [](std::string_view start) { return start[0] == '['; };
    refusing.take = [](std::string_view) { return false; };
    EXPECT_EQ(read_line_starts(fileno(in), refusing), 1);
    fclose(in);

    // A directory can be opened for reading, but read on it fails with EISDIR, so the error comes
    // at the first read.
    int directory = open(".", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(directory, 0);
    errno = 0;
    EXPECT_EQ(read_line_starts(directory, refusing), 2);
    EXPECT_EQ(errno, EISDIR);
    EXPECT_EQ(close(directory), 0);
}

}  // namespace
