// SPDX-License-Identifier: MIT
#include "pause.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace {

const char failure_question[] =
    "The message was NOT encrypted or signed; it is as you left it.\n"
    "Press e and Enter to edit it again, or Enter to return to the mail client.";

// The longest line that can still be "e" with a few blanks around it; the
// rest of a longer one is read and dropped.
constexpr size_t longest_answer = 64;

bool is_edit_answer(const std::string& line)
{
    const size_t first = line.find_first_not_of(" \t\r");
    return first != std::string::npos && line[first] == 'e' &&
           line.find_first_not_of(" \t\r", first + 1) == std::string::npos;
}

// A caught signal ends the run from its handler; one that returns (EINTR)
// ends the wait all the same. Only a whole line counts: the end of input
// behind an "e" is no answer.
bool wait_for_edit_answer(int terminal)
{
    std::string line;
    char byte = 0;
    ssize_t count;
    while ((count = read(terminal, &byte, 1)) == 1 && byte != '\n') {
        if (line.size() <= longest_answer)
            line += byte;
    }
    if (count < 0 && errno != EINTR)
        perror("read /dev/tty");
    return count == 1 && line.size() <= longest_answer && is_edit_answer(line);
}

}  // namespace

bool asks_to_edit(const char* question)
{
    if (!isatty(STDERR_FILENO))
        return false;
    // A run without a controlling terminal (its client started by a daemon,
    // or detached with setsid) has no one at the keyboard to wait for.
    int terminal = open("/dev/tty", O_RDONLY | O_CLOEXEC);
    if (terminal < 0)
        return false;
    fputs(question, stderr);
    const bool edit = wait_for_edit_answer(terminal);
    if (close(terminal) != 0)
        perror("close /dev/tty");
    return edit;
}

bool asks_to_retry(int status)
{
    if (status == 0 || !isatty(STDERR_FILENO))
        return false;
    putc('\n', stderr);
    return asks_to_edit(failure_question);
}
