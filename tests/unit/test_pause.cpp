// SPDX-License-Identifier: MIT
#include "pause.h"
#include "fixture.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>

namespace {

const char prompt[] = "Press Enter to return to the mail client.";

enum class controlling_terminal { yes, no };

struct pause_case {
    std::string name;
    int status;
    controlling_terminal terminal;
    // What is typed: after the prompt where a wait is expected, and at once
    // where none is, so that a wrong wait takes it and shows.
    std::string typed;
    bool waits;
    // What the terminal shows (the terminal turns each line end into CR LF).
    std::string shown;
};

void PrintTo(const pause_case& c, std::ostream* os)
{
    *os << c.name;
}

class pause_test : public testing::TestWithParam<pause_case> {};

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

TEST_P(pause_test, waits_for_a_line_only_after_a_failure_with_a_terminal_to_read)
{
    const pause_case& tested = GetParam();
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0) << strerror(errno);
    ASSERT_EQ(grantpt(master), 0) << strerror(errno);
    ASSERT_EQ(unlockpt(master), 0) << strerror(errno);
    // The parent opens the terminal before the child runs, so that the master
    // sees its end only when the child has ended. Without echo the terminal
    // shows only what the child writes.
    int terminal = open(ptsname(master), O_RDWR | O_NOCTTY);
    ASSERT_GE(terminal, 0) << strerror(errno);
    termios modes;
    ASSERT_EQ(tcgetattr(terminal, &modes), 0) << strerror(errno);
    modes.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    ASSERT_EQ(tcsetattr(terminal, TCSANOW, &modes), 0) << strerror(errno);

    pid_t child = fork();
    ASSERT_GE(child, 0) << strerror(errno);
    if (child == 0) {
        // A session of its own has no controlling terminal until it takes one.
        if (setsid() < 0 || dup2(terminal, STDERR_FILENO) < 0)
            _exit(99);
        if (tested.terminal == controlling_terminal::yes && ioctl(terminal, TIOCSCTTY, 0) != 0)
            _exit(98);
        close(terminal);
        _exit(pause_after_failure(tested.status));
    }
    close(terminal);

    std::string shown;
    int status = -1;
    if (tested.waits) {
        shown = read_terminal(master, prompt);
        EXPECT_EQ(waitpid(child, &status, WNOHANG), 0) << "ended before a line was typed";
    }
    ASSERT_EQ(write(master, tested.typed.data(), tested.typed.size()), static_cast<ssize_t>(tested.typed.size()))
        << strerror(errno);
    shown += read_terminal(master, "");
    EXPECT_EQ(shown, tested.shown);
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), tested.status);
    close(master);
}

INSTANTIATE_TEST_SUITE_P(
    endings, pause_test,
    testing::Values(
        pause_case{"failure_waits_for_a_line", 2, controlling_terminal::yes, "\n", true,
                   "\r\n" + std::string(prompt)},
        // ^D: the end of the terminal's input.
        pause_case{"the_end_of_input_ends_the_wait", 4, controlling_terminal::yes, "\x04", true,
                   "\r\n" + std::string(prompt)},
        pause_case{"success_shows_nothing", 0, controlling_terminal::yes, "\n", false, ""},
        pause_case{"without_a_controlling_terminal_only_the_line_end", 2, controlling_terminal::no, "\n", false,
                   "\r\n"}),
    case_name());

TEST(pause_without_terminal, an_error_stream_that_is_no_terminal_gets_nothing)
{
    for (int status : {0, 2}) {
        SCOPED_TRACE(status);
        testing::internal::CaptureStderr();
        EXPECT_EQ(pause_after_failure(status), status);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    }
}

}  // namespace
