// SPDX-License-Identifier: MIT
// The last stage of a failed run: a mail client repaints its screen as soon
// as its editor ends, over what envel, the editor and pgp wrote there, so a
// failed run holds the screen until the user has read it.
#pragma once

// When status is not 0 and the error stream is a terminal: ends the last
// text with a line end and, when /dev/tty can be opened, writes "Press Enter
// to return to the mail client." and waits for a line from it, or its end,
// or a signal. Returns status.
int pause_after_failure(int status);
