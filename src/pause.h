// SPDX-License-Identifier: MIT
// The prompts of a run at a terminal: a mail client repaints its screen as
// soon as its editor ends, over what envel, the editor and pgp wrote there,
// and what it does next with a message that failed may send it in clear or
// drop it; so a failed run holds the screen until the user has read it, and
// offers to edit the message again in place.
#pragma once

// What a run returns when the user asked within it to edit the article
// again; never an exit status.
constexpr int edit_again = -2;

// Whether the user asks to edit the article again: when the error stream is
// a terminal and /dev/tty can be opened, writes question there and waits for
// a line from it; true for a line that is "e", blanks around it ignored.
// False at once without such a terminal, and for any other line, the end of
// input or a signal that ends the wait.
bool asks_to_edit(const char* question);

// After a run that ended with status: when status is not 0 and the error
// stream is a terminal, ends the last text with a line end and asks, as
// asks_to_edit does, whether to edit the message again.
bool asks_to_retry(int status);

// Runs run, a whole run from the editor on that returns its status or
// edit_again, until it succeeds or the user does not ask to edit again;
// the last run's status.
template <typename Run>
int run_until_settled(Run run)
{
    for (;;) {
        const int status = run();
        if (status != edit_again && !asks_to_retry(status))
            return status;
    }
}
