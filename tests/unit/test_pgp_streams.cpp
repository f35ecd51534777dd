// SPDX-License-Identifier: MIT
#include "command.h"
#include "pgp_streams.h"
#include "streams_fixture.h"

#include <poll.h>
#include <sys/wait.h>

namespace {

// A body larger than several pipes' worth, so that the feed and the drain
// each have to wait for the other.
std::string large_body()
{
    std::string body;
    for (int line = 0; body.size() < 400000; ++line)
        body += "line " + std::to_string(line) + " of the message\n";
    return body;
}

struct stream_case {
    const char* name;
    std::string article;
    // The stand-in for pgp, reading "$IN" and writing "$OUT": one command,
    // which the shell executes as it executes pgp.
    std::string command;
    int shell_status;
    bool read_whole_plaintext;
    // What it writes, made of the plaintext.
    std::string (*output)(const std::string& plaintext);
};

void PrintTo(const stream_case& c, std::ostream* os)
{
    *os << c.name;
}

std::string same(const std::string& plaintext)
{
    return plaintext;
}

std::string nothing(const std::string&)
{
    return "";
}

std::string first_three(const std::string& plaintext)
{
    return plaintext.substr(0, 3);
}

const size_t yes_bytes = 2000000;

std::string plaintext_then_yes(const std::string& plaintext)
{
    std::string output = plaintext;
    for (size_t i = 0; i < yes_bytes / 2; ++i)
        output += "y\n";
    return output;
}

std::vector<stream_case> stream_cases()
{
    const std::string header = "To: a@x\nSubject: s\n\n";
    const std::string body = large_body();
    // The directive at a line start halfway, so that the plaintext is two
    // stretches of the article.
    const size_t halfway = body.find('\n', body.size() / 2) + 1;
    const std::string middle = body.substr(0, halfway) + "[sign]\n" + body.substr(halfway);
    const std::string yes = "yes | head -c " + std::to_string(yes_bytes);
    return {
        {"all_of_it_through", header + "[encrypt]\n" + body, "cat < \"$IN\" > \"$OUT\"", 0, true, same},
        {"directive_in_the_middle", header + middle, "cat < \"$IN\" > \"$OUT\"", 0, true, same},
        {"no_header", "[encrypt] a@x\n" + body, "cat < \"$IN\" > \"$OUT\"", 0, true, same},
        {"empty_plaintext", header + "[sign]\n", "cat < \"$IN\" > \"$OUT\"", 0, true, same},
        {"small_plaintext", header + "[sign]\nhi\n", "cat < \"$IN\" > \"$OUT\"", 0, true, same},
        {"ends_before_reading_all", header + "[encrypt]\n" + body, "head -c 3 < \"$IN\" > \"$OUT\"", 0, false,
         first_three},
        {"fails_without_opening_the_fifos", header + "[encrypt]\n" + body, "sh -c 'exit 3'", 3, false, nothing},
        {"writes_nothing", header + "[encrypt]\n" + body, "true", 0, false, nothing},
        {"reads_all_writes_nothing", header + "[encrypt]\n" + body, "cat < \"$IN\" > /dev/null", 0, true, nothing},
        {"fails_after_reading_all", header + "[encrypt]\nhi\n", "sh -c 'cat < \"$IN\" > \"$OUT\"; exit 2'", 2, true, same},
        {"writes_far_more_than_it_reads", header + "[encrypt]\n" + body,
         "sh -c '{ cat; " + yes + "; } < \"$IN\" > \"$OUT\"'", 0, true, plaintext_then_yes},
    };
}

class stream_through_pgp_cases : public through_fifos, public testing::WithParamInterface<stream_case> {};

TEST_P(stream_through_pgp_cases, moves_the_plaintext_in_and_the_output_behind_the_header)
{
    const stream_case& c = GetParam();
    ASSERT_TRUE(lay_out(c.article));
    pending_removals pending;
    pgp_outcome outcome;

    testing::internal::CaptureStderr();
    int status = stream_through_pgp(c.command, streams_, pending, outcome);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(status, 0);
    EXPECT_EQ(outcome.shell_status, c.shell_status);
    EXPECT_EQ(outcome.read_whole_plaintext, c.read_whole_plaintext);
    const std::string output = c.output(plaintext_);
    EXPECT_EQ(outcome.output_size, static_cast<off_t>(output.size()));
    EXPECT_TRUE(same_bytes(read_file("rebuilt"), header_ + output));
    EXPECT_EQ(lseek(rebuilt_.get(), 0, SEEK_CUR), static_cast<off_t>(header_.size() + output.size()));
}

INSTANTIATE_TEST_SUITE_P(commands, stream_through_pgp_cases, testing::ValuesIn(stream_cases()), case_name());

using stream_through_pgp_test = through_fifos;

// A run that fails wants nothing more of pgp: it is stopped rather than
// waited for, and ended by the return all the same.
TEST_F(stream_through_pgp_test, a_failure_stops_pgp_and_names_what_failed)
{
    struct failure_case {
        const char* name;
        int rebuilt_flags;
        // The FIFO to take away before the run.
        const char* removed;
        std::string command;
        int status;
        std::string report;
    };
    const failure_case cases[] = {
        {"rebuilt article not writable", O_RDONLY, nullptr, "sh -c 'cat < \"$IN\" > \"$OUT\"; exec sleep 600'", 4,
         "write rebuilt article: Bad file descriptor\n"},
        {"input FIFO missing", O_RDWR, "in", "sleep 600", 2, "pgp input FIFO: No such file or directory\n"},
    };
    for (const failure_case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(lay_out("To: a@x\n\n[encrypt]\n" + large_body()));
        rebuilt_ = descriptor(open("rebuilt", c.rebuilt_flags | O_CLOEXEC));
        streams_.rebuilt = rebuilt_.get();
        if (c.removed) {
            ASSERT_EQ(unlink(path(c.removed).c_str()), 0);
        }
        pending_removals pending;
        pgp_outcome outcome;

        testing::internal::CaptureStderr();
        int status = stream_through_pgp(c.command, streams_, pending, outcome);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.report);
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(outcome.shell_status, 128 + SIGKILL);
    }
}

TEST_F(stream_through_pgp_test, a_missing_fifo_fails_before_pgp_starts)
{
    ASSERT_TRUE(lay_out("To: a@x\n\n[encrypt]\nhi\n"));
    ASSERT_EQ(unlink(path("out").c_str()), 0);
    pending_removals pending;
    pgp_outcome outcome;

    testing::internal::CaptureStderr();
    int status = stream_through_pgp("touch \"$IN.started\"", streams_, pending, outcome);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "pgp output FIFO: No such file or directory\n");
    EXPECT_EQ(status, 2);
    EXPECT_FALSE(exists(path("in.started")));
}

// Another file in a FIFO's place, a regular one that anyone could read or
// another FIFO, gets no byte: the run fails before it writes anything.
TEST_F(stream_through_pgp_test, a_fifo_replaced_after_it_was_made_is_refused)
{
    struct replaced_case {
        const char* fifo;
        bool by_fifo;
        const char* label;
    };
    for (const replaced_case& c : {replaced_case{"in", false, "pgp input FIFO"},
                                   replaced_case{"in", true, "pgp input FIFO"},
                                   replaced_case{"out", false, "pgp output FIFO"}}) {
        SCOPED_TRACE(std::string(c.fifo) + (c.by_fifo ? " by a FIFO" : " by a file"));
        ASSERT_TRUE(lay_out("To: a@x\n\n[encrypt]\nsecret\n"));
        // Made before the FIFO goes, so that it cannot get the FIFO's inode.
        const std::string other = path(c.fifo) + ".other";
        if (c.by_fifo) {
            ASSERT_EQ(mkfifo(other.c_str(), 0600), 0);
        } else {
            write_file(other, "");
        }
        ASSERT_EQ(rename(other.c_str(), path(c.fifo).c_str()), 0);
        pending_removals pending;
        pgp_outcome outcome;

        testing::internal::CaptureStderr();
        int status = stream_through_pgp("cat < \"$IN\" > \"$OUT\"", streams_, pending, outcome);
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  std::string(c.label) + " " + path(c.fifo) + " was replaced\n");
        EXPECT_EQ(status, 2);
        if (!c.by_fifo) {
            EXPECT_EQ(read_file(c.fifo), "");
        }
    }
}

TEST(child_watch, tells_that_a_child_ended_without_reaping_it)
{
    int ends[2];
    ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0) << strerror(errno);
    if (child == 0) {
        // Lives until the write end is closed.
        char byte;
        static_cast<void>(close(ends[1]));
        _exit(read(ends[0], &byte, 1) == 0 ? 0 : 1);
    }
    ASSERT_EQ(close(ends[0]), 0);
    hang_guard guard;
    {
        child_watch watch(child);
        EXPECT_FALSE(watch.ended());
        EXPECT_FALSE(watch.ended());
        ASSERT_EQ(close(ends[1]), 0);
        while (!watch.ended()) {
            struct pollfd ready = {watch.poll_fd(), POLLIN, 0};
            ASSERT_GE(poll(&ready, watch.poll_fd() >= 0 ? 1 : 0, watch.poll_timeout()), 0) << strerror(errno);
        }
        EXPECT_TRUE(watch.ended());
    }
    // Still there to be reaped, with its own status.
    siginfo_t info;
    info.si_pid = 0;
    ASSERT_EQ(waitid(P_PID, child, &info, WEXITED | WNOHANG | WNOWAIT), 0) << strerror(errno);
    EXPECT_EQ(info.si_pid, child);
    int status = -1;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
