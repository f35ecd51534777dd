// SPDX-License-Identifier: MIT
// Running a command line through /bin/sh, as a command processor's caller
// does: envel waits for it, and ignores SIGINT and SIGQUIT meanwhile, since
// a ^C typed then belongs to the command.
#pragma once

#include "interrupt.h"

#include <string>
#include <sys/types.h>

// The editor's shell starts with SIGINT and SIGQUIT ignored as well: it
// would die of a ^C that the editor takes as a key, and envel would take the
// editor for failed. pgp gets them back at their default action, so that a
// ^C ends it, and writes into the run directory, so it is noted in pending
// and a signal stops it before the files are removed; the shell executes it
// rather than forking it, and the system kills it when envel dies, even of
// SIGKILL. The editor, the user's work, is left to end on its own then. The editor is noted too, so that a signal which
// ends envel reaches it first.
enum class command_kind { editor, pgp };

// Runs /bin/sh -c command and waits for it to end; what finish_command
// returns, or 1 when it could not be started (reported).
int run_command(const std::string& command, pending_removals& pending, command_kind kind);

// Starts /bin/sh -c command, for a caller that works while it runs; 0, or 1
// when it could not be started (reported). Every child started is finished.
int start_command(const std::string& command, pending_removals& pending, command_kind kind, pid_t& child);

// Waits for the child that start_command started to end, and reaps it; the
// shell's exit status (0 when it succeeded, 127 when it found no such
// command, 126 when it could not execute one), 128 plus the number of the
// signal that ended it, as a shell reports that, or 1 when it could not be
// waited for (reported).
int finish_command(pid_t child, pending_removals& pending);

// Ends the child that start_command started, for a run that wants nothing
// more of it: it and every process below it are stopped before any of them
// is killed (SIGKILL), so that none runs another step; then it is reaped.
// What finish_command returns.
int stop_command(pid_t child, pending_removals& pending);

// Tells whether a child has ended, without reaping it: through a pidfd,
// which poll can wait on, or, where the system gives none (under valgrind),
// by asking whenever the caller's poll times out.
class child_watch {
public:
    explicit child_watch(pid_t child);
    child_watch(const child_watch&) = delete;
    child_watch& operator=(const child_watch&) = delete;
    ~child_watch();

    // The descriptor that becomes readable when the child ends, or -1.
    int poll_fd() const { return pidfd_; }
    // How long a poll may wait, in milliseconds, for it to be asked again.
    int poll_timeout() const { return pidfd_ >= 0 ? -1 : 10; }
    // 1 when the child has ended, 0 while it runs, -1 when that cannot be
    // asked (reported).
    int ended() const;

private:
    pid_t child_;
    int pidfd_;
};
