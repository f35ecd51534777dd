// Running a command line through /bin/sh, as a command processor's caller
// does: envel waits for it, and ignores SIGINT and SIGQUIT meanwhile, since
// a ^C typed then belongs to the command.
#pragma once

#include "interrupt.h"

#include <string>

enum class writes_run_files { yes, no };

// Runs /bin/sh -c command and waits for it to end; 0 when it ended with
// status 0, 1 when it failed or could not be started or waited for (the
// last two reported). A command that writes run files is noted in pending,
// so that a signal stops it before the files are removed.
int run_command(const std::string& command, pending_removals& pending, writes_run_files writes);
