// SPDX-License-Identifier: MIT
// The run's private directory and the working files in it.
#pragma once

#include "copy.h"
#include "interrupt.h"

#include <string>
#include <sys/types.h>

// A working FIFO as the run directory made it: every open of it must find
// this one, and not a file put in its place.
struct fifo_identity {
    dev_t device = 0;
    ino_t inode = 0;
};

// Every ending of a run removes the directory and what it holds: the article,
// unchanged on every failure, holds the whole message. Its two working files
// are FIFOs, pgp's input and its output, so that no byte of the message is
// ever written into them. The paths are all under the temporary directory as
// it was resolved once, through no symlink.
struct run_directory {
    std::string path;
    std::string body_file;
    std::string plaintext_file;
    // The directory, open: the FIFOs are made and opened through it.
    descriptor handle;
    fifo_identity body_made;
    fifo_identity plaintext_made;
    run_directory() = default;
    run_directory(const run_directory&) = delete;
    run_directory& operator=(const run_directory&) = delete;
};

// Makes a private directory under $TMPDIR (when set and not empty) or /tmp,
// resolved once to the directory it names, makes the working FIFOs in it
// and notes them in pending; refuses a base directory that others or its
// group may write and that is not sticky, and one owned by neither the user
// nor root, and one with such a directory above it; 5, with a report naming
// the base directory, when it cannot be made.
int make_run_directory(run_directory& directory, pending_removals& pending);

// Opens the working FIFO at path by its name in the run directory open as
// directory, never through a symlink; what openat returns, errno set.
int open_working_fifo(int directory, const std::string& path, int flags);

// 0 when fd is the FIFO made; else 2, reported as "LABEL PATH was replaced",
// or as "LABEL: REASON" when it cannot be looked at.
int check_working_fifo(int fd, const fifo_identity& made, const char* label, const std::string& path);

// Removes the working files and then the directory, once; 1, with a report
// naming each path that cannot be removed.
int remove_run_files(run_directory& directory, pending_removals& pending);
