// SPDX-License-Identifier: MIT
#include "interrupt.h"
#include "fixture.h"

#include <sys/prctl.h>
#include <sys/wait.h>

namespace {

using interrupt_test = in_temp_dir;

// Runs body in a child process and returns how that child ended.
template <typename Body>
int in_child(Body body)
{
    pid_t child = fork();
    if (child == 0) {
        body();
        // _exit() keeps the child from returning into the test runner and from running exit
        // handlers or flushing buffers copied from the parent.
        _exit(0);
    }
    int status = -1;
    EXPECT_EQ(waitpid(child, &status, 0), child) << strerror(errno);
    return status;
}

TEST_F(interrupt_test, a_signal_stops_the_writer_removes_what_is_noted_and_ends_by_that_signal)
{
    // Each round makes the directory anew, so one left behind by the round before fails the mkdir.
    for (int signal : cleanup_signals) {
        SCOPED_TRACE(strsignal(signal));
        ASSERT_EQ(mkdir(path("run").c_str(), 0700), 0);
        for (const char* fifo : {"run/body", "run/plaintext"})
            ASSERT_EQ(mkfifo(path(fifo).c_str(), 0600), 0) << strerror(errno);
        write_file(path("rebuilt"), "secret\n");
        int status = in_child([&] {
            pending_removals pending;
            // Exit codes tell the failures apart: 99 when the handlers could not be set, 98 when
            // the process outlived the signal. Either makes the WIFSIGNALED check fail and shows
            // in the printed status.
            if (pending.catch_signals() != 0)
                _exit(99);
            pending.note_run_directory(path("run"), path("run/body"), path("run/plaintext"));
            pending.note_rebuilt_article(path("rebuilt"));
            pid_t writer = fork();
            if (writer == 0) {
                // Never outlives the test, whatever becomes of its parent.
                if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() == 1)
                    _exit(1);
                pause();
                _exit(0);
            }
            pending.note_writer(writer);
            // The child's memory is not shared with the test, so the process id travels through a
            // file, written before the signal ends the child.
            write_file(path("writer"), std::to_string(writer));
            raise(signal);
            _exit(98);
        });
        // Exiting with a code would not do: the parent must see a death by this very signal.
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << status;
        EXPECT_FALSE(exists("run"));
        EXPECT_FALSE(exists("rebuilt"));
        // Stopped and reaped, so gone entirely.
        pid_t writer = std::stoi(read_file("writer").value_or("0"));
        // Needed before the kill below, since process id 0 would address the test's own process
        // group.
        ASSERT_GT(writer, 0);
        // Signal 0 only asks whether the process exists. An unreaped child would still be found,
        // so ESRCH shows that it was waited for as well.
        EXPECT_EQ(kill(writer, 0), -1);
        EXPECT_EQ(errno, ESRCH);
    }
}

TEST_F(interrupt_test, a_held_signal_waits_and_a_forgotten_path_stays)
{
    write_file(path("renamed"), "the new article\n");
    int status = in_child([&] {
        pending_removals pending;
        if (pending.catch_signals() != 0)
            _exit(99);
        {
            // The order matters: the signal is raised while the path is noted, the path is
            // forgotten, and only the end of this scope lets the signal through.
            interrupts_held hold;
            pending.note_rebuilt_article(path("renamed"));
            raise(SIGTERM);
            // Still here: the signal waits for the hold to end.
            pending.forget_rebuilt_article();
        }
        _exit(98);
    });
    // The held signal is delayed, not lost: the process still ends by it, but the file stays.
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
    EXPECT_EQ(read_file("renamed"), "the new article\n");
}

TEST_F(interrupt_test, a_signal_ignored_at_start_stays_ignored)
{
    int status = in_child([&] {
        // Must come before catch_signals(), which has to find the signal ignored, as nohup leaves
        // it.
        signal(SIGHUP, SIG_IGN);
        pending_removals pending;
        if (pending.catch_signals() != 0)
            _exit(99);
        raise(SIGHUP);
        // A code of its own, different from in_child()'s 0 and the 99 above, proves that the
        // process ran on past the raise.
        _exit(7);
    });
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 7) << status;
}

}  // namespace
