// SPDX-License-Identifier: MIT
// What a signal that ends the run removes before the process dies, and the
// holding of those signals around the steps that make, rename or reap what
// is to be removed.
//
// A run that dies by a signal whose default action ends the process and
// that can be caught (SIGHUP, SIGTERM, SIGPIPE, SIGALRM, SIGUSR1, SIGUSR2,
// SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGIO, SIGPWR, SIGSYS at any moment,
// SIGINT and SIGQUIT while envel does its own work) first removes its
// working files, its private directory and a rebuilt article not yet
// renamed, and then dies by the same signal, so that its caller sees what it
// would have seen.
#pragma once

#include <atomic>
#include <climits>
#include <csignal>
#include <string>
#include <sys/types.h>

// The signals that make a run clean up, in the order they are caught.
inline constexpr int cleanup_signals[] = {SIGHUP,  SIGTERM, SIGINT,  SIGQUIT,   SIGPIPE, SIGALRM, SIGUSR1, SIGUSR2,
                                          SIGXCPU, SIGXFSZ, SIGPROF, SIGVTALRM, SIGIO,   SIGPWR,  SIGSYS};
inline constexpr size_t cleanup_signal_count = sizeof cleanup_signals / sizeof cleanup_signals[0];

// The paths that the run has made and must not leave behind, in fixed
// buffers that the signal handler reads without allocating, and the children
// that the handler passes the signal on to or stops. A path is written while
// the signals are held and then published by its flag, which the handler
// reads first, so the handler never sees half a path.
class pending_removals {
public:
    pending_removals();
    pending_removals(const pending_removals&) = delete;
    pending_removals& operator=(const pending_removals&) = delete;
    // Gives the signals back the actions they had before catch_signals.
    ~pending_removals();

    // Catches the signals of cleanup_signals, each unless it was ignored when
    // envel started; 1 when that cannot be done. One object at a time.
    int catch_signals();

    // Each path must be shorter than PATH_MAX, as every path is that the
    // system has accepted.

    // Names the run directory and its two working files.
    void note_run_directory(const std::string& directory, const std::string& body_file,
                            const std::string& plaintext_file);
    void forget_run_directory();

    // Names the rebuilt article beside the article.
    void note_rebuilt_article(const std::string& path);
    void forget_rebuilt_article();

    // A child that may still write into the run directory: the handler stops
    // it and every process below it, ends them with SIGKILL and reaps it
    // before it removes anything.
    void note_writer(pid_t child);
    void forget_writer();
    // A question to gpg (its groups, its keys) that is still running, of at
    // most query_slots at once: the handler ends it as it ends the writer,
    // so that it never outlives the run.
    static constexpr size_t query_slots = 3;
    void note_query(pid_t child);
    void forget_query(pid_t child);

    // The editor's shell: the handler stops it and every process below it,
    // the editor among them, passes the signal on to each with SIGCONT, and
    // reaps the shell before it removes anything, so that the editor does
    // not go on without envel.
    void note_editor(pid_t child);
    void forget_editor();

    // While the editor or pgp runs, SIGINT and SIGQUIT belong to it: envel
    // ignores them, and the child gets them back with their default action.
    void ignore_keyboard_signals();
    void catch_keyboard_signals();
    // The signals that a child should have at their default action.
    const sigset_t& keyboard_signals() const { return keyboard_; }

    // For the handler alone: what a signal does before the run dies by it.
    void remove_all(int signal) const;

private:
    // Only what copy_path wrote is read, so the buffers are not cleared: 20
    // KiB of zeroes were a tenth of a run without a directive.
    char run_directory_[PATH_MAX];
    char working_files_[2][PATH_MAX];
    char rebuilt_article_[PATH_MAX];
    std::atomic<bool> run_directory_noted_{false};
    std::atomic<bool> rebuilt_article_noted_{false};
    std::atomic<pid_t> writer_{0};
    std::atomic<pid_t> queries_[query_slots] = {0, 0, 0};
    std::atomic<pid_t> editor_{0};
    sigset_t caught_{};
    sigset_t keyboard_{};
    struct sigaction previous_[cleanup_signal_count] = {};
    bool installed_ = false;
};

// Holds the signals of cleanup_signals for as long as it lives; one that
// arrives meanwhile is delivered when it ends. When they cannot be held, the
// mask is left as it was, and so it is at the end.
class interrupts_held {
public:
    interrupts_held();
    ~interrupts_held();
    interrupts_held(const interrupts_held&) = delete;
    interrupts_held& operator=(const interrupts_held&) = delete;
    // The signal mask as it was before, for a child to start with.
    const sigset_t& outside_mask() const { return outside_; }

private:
    sigset_t outside_{};
    bool held_ = false;
};
