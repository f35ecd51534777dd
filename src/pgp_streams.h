// SPDX-License-Identifier: MIT
// The message through pgp while it runs: the plaintext fed from the article
// into pgp's input FIFO, and pgp's output moved from its output FIFO into
// the rebuilt article as it comes, its writeback started on the way, so
// that no working copy of the message is ever written to disk.
#pragma once

#include "directives.h"
#include "interrupt.h"
#include "workdir.h"

#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

struct pgp_streams {
    // The open article, and the stretches of it that make the plaintext.
    int article = -1;
    std::vector<byte_range> plaintext;
    // The FIFOs that the command reads and writes, and the run directory
    // that holds them, open: each is opened there by its name and checked to
    // be the FIFO made.
    std::string input_fifo;
    std::string output_fifo;
    int fifo_directory = -1;
    fifo_identity input_made;
    fifo_identity output_made;
    // The open rebuilt article, and the end of what it holds.
    int rebuilt = -1;
    off_t rebuilt_size = 0;
    // When given, removes the FIFOs and their directory, called once pgp
    // holds both FIFOs open, so that their names are gone while pgp works;
    // 0, or 1 (reported), which fails the run.
    std::function<int()> remove_fifos;
};

// What became of the run.
struct pgp_outcome {
    // As finish_command gives it.
    int shell_status = 1;
    // Whether pgp took all of the plaintext before it ended: every stretch
    // fed, and nothing left unread in its input.
    bool read_whole_plaintext = false;
    // Whether every writer of pgp's output had closed it, at the latest a
    // little after pgp ended; else what was read of it may be cut short.
    bool output_ended = false;
    // How much pgp wrote.
    off_t output_size = 0;
};

// Runs the command, which reads the input FIFO and writes the output FIFO,
// and moves the message through it until it ends and its output has been
// read to its end, or has stayed open for two seconds after pgp's end; pgp
// has ended by the return, whatever the status. 0, with the outcome told; 2
// when the article cannot be read, a FIFO cannot be opened, asked or closed
// or is not the FIFO made, or pgp cannot be waited for; 4 when the output
// cannot be written into the rebuilt article or the FIFOs cannot be removed.
// Each failure is reported.
int stream_through_pgp(const std::string& command, const pgp_streams& streams, pending_removals& pending,
                       pgp_outcome& outcome);
