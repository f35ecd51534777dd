// SPDX-License-Identifier: MIT
#include "pause.h"
#include "fixture.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>

namespace {

// The prompt after a failed run as the terminal shows it: it turns each line
// end into CR LF.
const std::string prompt =
    "The message was NOT encrypted or signed; it is as you left it.\r\n"
    "Press e and Enter to edit it again, or Enter to return to the mail client.";

// What each run writes: a run's own text has no line end of its own.
const std::string run_text = "run";

enum class controlling_terminal { yes, no };

struct pause_case {
    std::string name;
    // The statuses that the runs return, in turn; the last one is returned
    // again should the loop ask for more.
    std::vector<int> statuses;
    controlling_terminal terminal;
    // What is typed: after the first prompt where a wait is expected, and at
    // once where none is, so that a wrong wait takes it and shows.
    std::string typed;
    bool waits;
    std::string shown;
    int status;
};

void PrintTo(const pause_case& c, std::ostream* os)
{
    *os << c.name;
}

// Everything the terminal shows until its last holder closes it, or until it
// shows until_text.
std::string read_terminal(int master, const std::string& until_text)
{
    std::string shown;
    char buffer[256];
    while (until_text.empty() || shown.find(until_text) == std::string::npos) {
        ssize_t count = read(master, buffer, sizeof buffer);
        if (count <= 0)
            break;
        shown.append(buffer, static_cast<size_t>(count));
    }
    return shown;
}

// A child in a session of its own, its error stream on a fresh terminal
// without echo (which then shows only what the child writes), that runs
// run_until_settled over runs returning statuses in turn and ends with its
// status.
struct terminal_child {
    int master = -1;
    pid_t pid = -1;
};

void start_child(const pause_case& tested, terminal_child& child)
{
    child.master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(child.master, 0) << strerror(errno);
    ASSERT_EQ(grantpt(child.master), 0) << strerror(errno);
    ASSERT_EQ(unlockpt(child.master), 0) << strerror(errno);
    // The parent opens the terminal before the child runs, so that the master
    // sees its end only when the child has ended.
    int terminal = open(ptsname(child.master), O_RDWR | O_NOCTTY);
    ASSERT_GE(terminal, 0) << strerror(errno);
    termios modes;
    ASSERT_EQ(tcgetattr(terminal, &modes), 0) << strerror(errno);
    modes.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    ASSERT_EQ(tcsetattr(terminal, TCSANOW, &modes), 0) << strerror(errno);

    child.pid = fork();
    ASSERT_GE(child.pid, 0) << strerror(errno);
    if (child.pid == 0) {
        // The master stays with the parent alone, so that a child left behind
        // by a failed test sees the terminal's end when the parent ends.
        close(child.master);
        // A session of its own has no controlling terminal until it takes one.
        if (setsid() < 0 || dup2(terminal, STDERR_FILENO) < 0)
            _exit(99);
        if (tested.terminal == controlling_terminal::yes && ioctl(terminal, TIOCSCTTY, 0) != 0)
            _exit(98);
        close(terminal);
        // A signal that returns, as SIGUSR1 does here, ends the wait.
        struct sigaction returning = {};
        returning.sa_handler = [](int) {};
        sigemptyset(&returning.sa_mask);
        if (sigaction(SIGUSR1, &returning, nullptr) != 0)
            _exit(97);
        size_t next = 0;
        _exit(run_until_settled([&] {
            fputs(run_text.c_str(), stderr);
            const int status = tested.statuses[std::min(next, tested.statuses.size() - 1)];
            ++next;
            return status;
        }));
    }
    close(terminal);
}

void expect_end(const terminal_child& child, const std::string& shown, const pause_case& tested)
{
    EXPECT_EQ(shown + read_terminal(child.master, ""), tested.shown);
    int status = -1;
    ASSERT_EQ(waitpid(child.pid, &status, 0), child.pid);
    EXPECT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), tested.status);
    close(child.master);
}

class pause_test : public testing::TestWithParam<pause_case> {};

TEST_P(pause_test, runs_again_while_a_failed_run_at_a_terminal_is_answered_with_e)
{
    const pause_case& tested = GetParam();
    terminal_child child;
    ASSERT_NO_FATAL_FAILURE(start_child(tested, child));
    std::string shown;
    if (tested.waits) {
        shown = read_terminal(child.master, prompt);
        int status = -1;
        EXPECT_EQ(waitpid(child.pid, &status, WNOHANG), 0) << "ended before a line was typed";
    }
    ASSERT_EQ(write(child.master, tested.typed.data(), tested.typed.size()),
              static_cast<ssize_t>(tested.typed.size()))
        << strerror(errno);
    expect_end(child, shown, tested);
}

std::string runs_with_prompts(int count)
{
    std::string shown;
    for (int i = 0; i < count; ++i)
        shown += run_text + "\r\n" + prompt;
    return shown;
}

INSTANTIATE_TEST_SUITE_P(
    endings, pause_test,
    testing::Values(
        pause_case{"failure_waits_for_a_line", {2}, controlling_terminal::yes, "\n", true, runs_with_prompts(1), 2},
        pause_case{"e_runs_again_and_a_success_ends_without_a_prompt", {2, 0}, controlling_terminal::yes, "e\n",
                   true, runs_with_prompts(1) + run_text, 0},
        // Each answer waits in the terminal's input for its prompt.
        pause_case{"e_twice_then_enter_ends_with_the_last_runs_status", {2, 3, 5}, controlling_terminal::yes,
                   " e \n\te\t\n\n", true, runs_with_prompts(3), 5},
        pause_case{"any_other_line_returns", {2, 0}, controlling_terminal::yes, "edit\n", true,
                   runs_with_prompts(1), 2},
        pause_case{"a_line_of_two_e_returns", {2, 0}, controlling_terminal::yes, "e e\n", true,
                   runs_with_prompts(1), 2},
        // ^D: the end of the terminal's input.
        pause_case{"the_end_of_input_ends_the_wait", {4}, controlling_terminal::yes, "\x04", true,
                   runs_with_prompts(1), 4},
        // The first ^D hands "e" over without a line end, the second is the end.
        pause_case{"an_e_that_the_end_of_input_cuts_short_returns", {4, 0}, controlling_terminal::yes,
                   "e\x04\x04", true, runs_with_prompts(1), 4},
        pause_case{"success_shows_nothing", {0}, controlling_terminal::yes, "\n", false, run_text, 0},
        pause_case{"a_run_that_asks_to_edit_again_runs_again_without_a_prompt", {edit_again, 0},
                   controlling_terminal::yes, "\n", false, run_text + run_text, 0},
        pause_case{"without_a_controlling_terminal_only_the_line_end", {2}, controlling_terminal::no, "e\n", false,
                   run_text + "\r\n", 2}),
    case_name());

TEST(pause_signal, a_signal_that_returns_ends_the_wait_with_the_runs_status)
{
    const pause_case tested{"signal", {2, 0}, controlling_terminal::yes, "", true, runs_with_prompts(1), 2};
    terminal_child child;
    ASSERT_NO_FATAL_FAILURE(start_child(tested, child));
    const std::string shown = read_terminal(child.master, prompt);
    // The prompt shows just before the wait begins, and a signal that comes
    // in between is handled and gone; so it is sent until the child has
    // ended. The bound only keeps a child that never ends from stopping
    // the suite.
    int status = -1;
    pid_t ended = 0;
    for (int tries = 0; tries < 10000 && ended == 0; ++tries) {
        ASSERT_EQ(kill(child.pid, SIGUSR1), 0) << strerror(errno);
        usleep(1000);
        ended = waitpid(child.pid, &status, WNOHANG);
    }
    ASSERT_EQ(ended, child.pid) << "the wait did not end";
    EXPECT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), tested.status);
    EXPECT_EQ(shown + read_terminal(child.master, ""), tested.shown);
    close(child.master);
}

TEST(pause_without_terminal, an_error_stream_that_is_no_terminal_gets_nothing)
{
    for (int status : {0, 2}) {
        SCOPED_TRACE(status);
        testing::internal::CaptureStderr();
        int runs = 0;
        EXPECT_EQ(run_until_settled([&] {
                      ++runs;
                      return status;
                  }),
                  status);
        EXPECT_EQ(runs, 1);
        EXPECT_EQ(asks_to_edit("question"), false);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    }
}

}  // namespace
