// SPDX-License-Identifier: MIT
#include "pause.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace {

// A caught signal ends the run from its handler; one that returns (EINTR)
// ends the wait all the same.
void wait_for_line(int terminal)
{
    char byte = 0;
    ssize_t count;
    while ((count = read(terminal, &byte, 1)) == 1 && byte != '\n') {
    }
    if (count < 0 && errno != EINTR)
        perror("read /dev/tty");
}

}  // namespace

int pause_after_failure(int status)
{
    if (status == 0 || !isatty(STDERR_FILENO))
        return status;
    putc('\n', stderr);
    // A run without a controlling terminal (its client started by a daemon,
    // or detached with setsid) has no one at the keyboard to wait for.
    int terminal = open("/dev/tty", O_RDONLY | O_CLOEXEC);
    if (terminal < 0)
        return status;
    fputs("Press Enter to return to the mail client.", stderr);
    wait_for_line(terminal);
    if (close(terminal) != 0)
        perror("close /dev/tty");
    return status;
}
