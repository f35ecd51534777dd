// SPDX-License-Identifier: MIT
// One question to the user's gpg (the `gpg` first on PATH, whose
// configuration is the user's): its groups, or its keys for some addresses.
// gpg runs without a shell, its standard input and error on /dev/null, while
// the run goes on with its own work; a gpg that does not answer in time is
// stopped, and the run goes on as when gpg cannot be asked.
#pragma once

#include "copy.h"
#include "interrupt.h"

#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

// How long gpg has to answer, counted from its start.
inline constexpr int gpg_answer_bound_ms = 5000;

// The path of the first executable regular file named name in the
// directories of PATH, as the shell and execvp look it up; empty when there
// is none.
std::string find_command(const std::string& name);

// A field of gpg's colon listings with its "\xHH" escapes undone.
std::string colon_unescaped(std::string_view field);

// What gpg wrote to its standard output, all of it, and the status it
// exited with.
struct gpg_answer {
    std::string output;
    int exit_status = 0;
};

// One gpg process: noted in pending while it runs, so that a signal that
// ends the run stops it, and killed by the system should envel die first.
class gpg_query {
public:
    explicit gpg_query(pending_removals& pending) : pending_(pending) {}
    gpg_query(const gpg_query&) = delete;
    gpg_query& operator=(const gpg_query&) = delete;
    // A gpg started and not asked for its answer is stopped and reaped.
    ~gpg_query();

    // Starts gpg with arguments behind its name, once; a gpg that cannot be
    // found or started gives no answer.
    void start(const std::vector<std::string>& arguments);
    // gpg's answer once it has ended, read and waited for within
    // gpg_answer_bound_ms of its start; nothing when it was not started, did
    // not end by exiting, or did not end in time (it is then killed).
    std::optional<gpg_answer> answer();

private:
    void stop();

    pending_removals& pending_;
    bool tried_ = false;
    pid_t child_ = -1;
    descriptor read_end_;
    long long started_ms_ = 0;
};
