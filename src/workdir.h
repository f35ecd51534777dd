// SPDX-License-Identifier: MIT
// The run's private directory and the working files in it.
#pragma once

#include "interrupt.h"

#include <string>

// Every ending of a run removes the directory and what it holds: the article,
// unchanged on every failure, holds the whole message. Its two working files
// are FIFOs, pgp's input and its output, so that no byte of the message is
// ever written into them.
struct run_directory {
    std::string path;
    std::string body_file;
    std::string plaintext_file;
    run_directory() = default;
    run_directory(const run_directory&) = delete;
    run_directory& operator=(const run_directory&) = delete;
};

// Makes a private directory under $TMPDIR (when set and not empty) or /tmp,
// makes the working FIFOs in it and notes them in pending; refuses a base
// directory that others or its group may write and that is not sticky, and
// one owned by neither the user nor root; 5, with a report naming the base
// directory, when it cannot be made.
int make_run_directory(run_directory& directory, pending_removals& pending);

// Removes the working files and then the directory, once; 1, with a report
// naming each path that cannot be removed.
int remove_run_files(run_directory& directory, pending_removals& pending);
