// SPDX-License-Identifier: MIT
#include "block_size.h"
#include "command.h"
#include "pgp_streams.h"
#include "refused_calls.h"
#include "streams_fixture.h"

#include <poll.h>
#include <sys/syscall.h>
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
    bool output_ended = true;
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

std::string first_line(const std::string& plaintext)
{
    return plaintext.substr(0, plaintext.find('\n') + 1);
}

std::string all_but_the_last_byte(const std::string& plaintext)
{
    return plaintext.substr(0, plaintext.size() - 1);
}

std::string then_late(const std::string& plaintext)
{
    return plaintext + "late\n";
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
        // A plaintext that the pipe takes whole, which pgp never reads.
        {"leaves_a_small_plaintext_unread", header + "[sign]\nhi\n", "head -c 0 < \"$IN\" > \"$OUT\"", 0, false,
         nothing},
        {"fails_without_opening_the_fifos", header + "[encrypt]\n" + body, "sh -c 'exit 3'", 3, false, nothing},
        {"writes_nothing", header + "[encrypt]\n" + body, "true", 0, false, nothing},
        {"reads_all_writes_nothing", header + "[encrypt]\n" + body, "cat < \"$IN\" > /dev/null", 0, true, nothing},
        {"fails_after_reading_all", header + "[encrypt]\nhi\n", "sh -c 'cat < \"$IN\" > \"$OUT\"; exit 2'", 2, true, same},
        {"writes_far_more_than_it_reads", header + "[encrypt]\n" + body,
         "sh -c '{ cat; " + yes + "; } < \"$IN\" > \"$OUT\"'", 0, true, plaintext_then_yes},
        // What sits in the FIFO when pgp ends was written, not read.
        {"reads_one_line_of_a_small_body", header + "[sign]\none\ntwo\n",
         "sh -c 'IFS= read -r line; printf \"%s\\n\" \"$line\"' < \"$IN\" > \"$OUT\"", 0, false, first_line},
        {"reads_all_but_the_last_byte", header + "[sign]\none\ntwo\n",
         "dd bs=7 count=1 iflag=fullblock status=none < \"$IN\" > \"$OUT\"", 0, false, all_but_the_last_byte},
        {"a_child_writes_after_pgp_ended", header + "[sign]\nhi\n",
         "sh -c 'cat; { sleep 0.2; echo late; } & exit 0' < \"$IN\" > \"$OUT\"", 0, true, then_late},
    };
}

class stream_through_pgp_cases : public through_fifos, public testing::WithParamInterface<stream_case> {
protected:
    // Runs the case on the FIFOs that lay_out made.
    void run(const stream_case& c);
};

TEST_P(stream_through_pgp_cases, moves_the_plaintext_in_and_the_output_behind_the_header)
{
    ASSERT_TRUE(lay_out(GetParam().article));
    run(GetParam());
}

// Where the system gives no pidfd (valgrind, an old kernel), the run asks
// whether pgp has ended each time its poll times out: a pgp that ends with
// more than a pipe's worth of plaintext unread leaves nothing else to wake
// the poll.
TEST_P(stream_through_pgp_cases, without_a_pidfd_asks_after_pgp_whenever_the_poll_times_out)
{
    ASSERT_TRUE(lay_out(GetParam().article));
    ASSERT_TRUE(with_calls_refused({{SYS_pidfd_open, ENOSYS}}, [this] { run(GetParam()); }))
        << "cannot filter system calls";
}

// The cases whose pgp reads a plaintext of many pipes' worth.
std::vector<stream_case> large_plaintext_cases()
{
    std::vector<stream_case> large;
    for (const stream_case& c : stream_cases()) {
        if (c.read_whole_plaintext && c.article.size() > 100000)
            large.push_back(c);
    }
    return large;
}

// Where the article's or the rebuilt article's file system cannot splice,
// the bytes go through buffers. A pipe of one page takes a block's write in
// part, and the next write must go on from there. The test holds the pipe
// open to make it that small, and refuses envel's own change of its size; a
// plaintext that the pipe cannot take whole keeps pgp's shell from waiting
// for a writer of its input that has come and gone.
class partial_write_cases : public stream_through_pgp_cases {};

TEST_P(partial_write_cases, without_splice_go_on_from_where_a_partial_write_stopped)
{
    ASSERT_TRUE(lay_out(GetParam().article));
    descriptor held(open(path("in").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    ASSERT_TRUE(held.is_open()) << strerror(errno);
    const int pipe_size = fcntl(held.get(), F_SETPIPE_SZ, 1);
    ASSERT_GT(pipe_size, 0) << strerror(errno);
    if (block_size > PIPE_BUF) {
        ASSERT_LT(static_cast<size_t>(pipe_size), block_size) << "no write of a block would be partial";
    }
    const std::vector<refused_call> refused = {{SYS_splice, EINVAL}, {SYS_fcntl, EPERM, F_SETPIPE_SZ}};
    ASSERT_TRUE(with_calls_refused(refused, [this] { run(GetParam()); })) << "cannot filter system calls";
    EXPECT_EQ(held.close(), 0);
}

void stream_through_pgp_cases::run(const stream_case& c)
{
    pending_removals pending;
    pgp_outcome outcome;

    testing::internal::CaptureStderr();
    int status = stream_through_pgp(c.command, streams_, pending, outcome);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(status, 0);
    EXPECT_EQ(outcome.shell_status, c.shell_status);
    EXPECT_EQ(outcome.read_whole_plaintext, c.read_whole_plaintext);
    EXPECT_EQ(outcome.output_ended, c.output_ended);
    const std::string output = c.output(plaintext_);
    EXPECT_EQ(outcome.output_size, static_cast<off_t>(output.size()));
    EXPECT_TRUE(same_bytes(read_file("rebuilt"), header_ + output));
    EXPECT_EQ(lseek(rebuilt_.get(), 0, SEEK_CUR), static_cast<off_t>(header_.size() + output.size()));
}

INSTANTIATE_TEST_SUITE_P(commands, stream_through_pgp_cases, testing::ValuesIn(stream_cases()), case_name());
INSTANTIATE_TEST_SUITE_P(commands, partial_write_cases, testing::ValuesIn(large_plaintext_cases()), case_name());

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
        // The calls that fail as on a sick disk.
        std::vector<refused_call> refused = {};
    };
    // pgp's input is fed before pgp can have written anything.
    const std::string cat = "cat < \"$IN\" > \"$OUT\"";
    const failure_case cases[] = {
        {"rebuilt article not writable", O_RDONLY, nullptr, "sh -c 'cat < \"$IN\" > \"$OUT\"; exec sleep 600'", 4,
         "write rebuilt article: Bad file descriptor\n"},
        {"input FIFO missing", O_RDWR, "in", "sleep 600", 2, "pgp input FIFO: No such file or directory\n"},
        {"article unreadable by splice", O_RDWR, nullptr, cat, 2, "read article file: Input/output error\n",
         {{SYS_splice, EIO}}},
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
        int status = -1;
        ASSERT_TRUE(with_calls_refused(c.refused,
                                       [&] { status = stream_through_pgp(c.command, streams_, pending, outcome); }));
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
