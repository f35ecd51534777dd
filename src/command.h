// SPDX-License-Identifier: MIT
// Running a command line through /bin/sh, as a command processor's caller
// does: envel waits for it, and ignores SIGINT and SIGQUIT meanwhile, since
// a ^C typed then belongs to the command.
#pragma once

#include "interrupt.h"

#include <string>

// The editor's shell starts with SIGINT and SIGQUIT ignored as well: it
// would die of a ^C that the editor takes as a key, and envel would take the
// editor for failed. pgp gets them back at their default action, so that a
// ^C ends it, and writes into the run directory, so it is noted in pending
// and a signal stops it before the files are removed; the shell executes it
// rather than forking it. The editor is noted too, so that a signal which
// ends envel reaches it first.
enum class command_kind { editor, pgp };

// Runs /bin/sh -c command and waits for it to end; the shell's exit status
// (0 when it succeeded, 127 when it found no such command, 126 when it could
// not execute one), 128 plus the number of the signal that ended it, as a
// shell reports that, or 1 when it could not be started or waited for
// (reported).
int run_command(const std::string& command, pending_removals& pending, command_kind kind);
