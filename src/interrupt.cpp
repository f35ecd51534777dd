// SPDX-License-Identifier: MIT
#include "interrupt.h"

#include "children.h"

#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace {

// A signal handler takes no argument, so the one object whose paths it
// removes has to be reachable from a static: set before the handler is
// installed and cleared after it is gone.
std::atomic<const pending_removals*> active_removals{nullptr};

static_assert(std::atomic<const pending_removals*>::is_always_lock_free &&
                  std::atomic<pid_t>::is_always_lock_free && std::atomic<bool>::is_always_lock_free,
              "the signal handler reads only lock-free atomics");

sigset_t all_cleanup_signals()
{
    sigset_t set;
    sigemptyset(&set);
    for (int signal : cleanup_signals)
        sigaddset(&set, signal);
    return set;
}

// Callers check the length before they make the file, so a path that does
// not fit is never one that exists; it is noted as none.
void copy_path(char (&buffer)[PATH_MAX], const std::string& path)
{
    size_t size = path.size() < sizeof buffer ? path.size() : 0;
    memcpy(buffer, path.c_str(), size);
    buffer[size] = '\0';
}

// Only async-signal-safe calls: the run may have been anywhere, in malloc or
// stdio among other places. Their results are passed over, since nothing more
// can be done from here than trying each removal.
void remove_and_die(int signal)
{
    if (const pending_removals* removals = active_removals.load())
        removals->remove_all(signal);
    struct sigaction default_action = {};
    default_action.sa_handler = SIG_DFL;
    sigemptyset(&default_action.sa_mask);
    static_cast<void>(sigaction(signal, &default_action, nullptr));
    static_cast<void>(raise(signal));
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    static_cast<void>(sigprocmask(SIG_UNBLOCK, &only, nullptr));
}

// The action of a caught signal. The handler runs once: the other signals
// wait until it has raised its own.
struct sigaction cleanup_action()
{
    struct sigaction action = {};
    action.sa_handler = remove_and_die;
    action.sa_mask = all_cleanup_signals();
    return action;
}

}  // namespace

pending_removals::pending_removals()
{
    run_directory_[0] = '\0';
    for (auto& file : working_files_)
        file[0] = '\0';
    rebuilt_article_[0] = '\0';
}

int pending_removals::catch_signals()
{
    sigemptyset(&caught_);
    sigemptyset(&keyboard_);
    active_removals.store(this);
    const struct sigaction action = cleanup_action();
    for (size_t i = 0; i < cleanup_signal_count; ++i) {
        int signal = cleanup_signals[i];
        if (sigaction(signal, nullptr, &previous_[i]) != 0) {
            perror("signal action");
            return 1;
        }
        // A signal ignored by whoever started envel (nohup, a background job)
        // stays ignored, as it would for any other program.
        if (previous_[i].sa_handler == SIG_IGN)
            continue;
        if (sigaction(signal, &action, nullptr) != 0) {
            perror("signal action");
            return 1;
        }
        sigaddset(&caught_, signal);
        if (signal == SIGINT || signal == SIGQUIT)
            sigaddset(&keyboard_, signal);
    }
    installed_ = true;
    return 0;
}

pending_removals::~pending_removals()
{
    if (installed_) {
        for (size_t i = 0; i < cleanup_signal_count; ++i) {
            // Only ever given back the action it had, which sigaction accepted.
            if (sigismember(&caught_, cleanup_signals[i]))
                static_cast<void>(sigaction(cleanup_signals[i], &previous_[i], nullptr));
        }
    }
    const pending_removals* self = this;
    active_removals.compare_exchange_strong(self, nullptr);
}

void pending_removals::note_run_directory(const std::string& directory,
                                          const std::string& body_file, const std::string& plaintext_file)
{
    copy_path(run_directory_, directory);
    copy_path(working_files_[0], body_file);
    copy_path(working_files_[1], plaintext_file);
    run_directory_noted_.store(true);
}

void pending_removals::forget_run_directory()
{
    run_directory_noted_.store(false);
}

void pending_removals::note_rebuilt_article(const std::string& path)
{
    copy_path(rebuilt_article_, path);
    rebuilt_article_noted_.store(true);
}

void pending_removals::forget_rebuilt_article()
{
    rebuilt_article_noted_.store(false);
}

void pending_removals::note_writer(pid_t child)
{
    writer_.store(child);
}

void pending_removals::forget_writer()
{
    writer_.store(0);
}

void pending_removals::note_query(pid_t child)
{
    for (std::atomic<pid_t>& slot : queries_) {
        pid_t free = 0;
        if (slot.compare_exchange_strong(free, child))
            return;
    }
}

void pending_removals::forget_query(pid_t child)
{
    for (std::atomic<pid_t>& slot : queries_) {
        pid_t noted = child;
        if (slot.compare_exchange_strong(noted, 0))
            return;
    }
}

void pending_removals::note_editor(pid_t child)
{
    editor_.store(child);
}

void pending_removals::forget_editor()
{
    editor_.store(0);
}

void pending_removals::ignore_keyboard_signals()
{
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    for (int signal : {SIGINT, SIGQUIT})
        if (sigismember(&keyboard_, signal) && sigaction(signal, &ignore, nullptr) != 0)
            perror("signal action");
}

void pending_removals::catch_keyboard_signals()
{
    const struct sigaction action = cleanup_action();
    for (int signal : {SIGINT, SIGQUIT})
        if (sigismember(&keyboard_, signal) && sigaction(signal, &action, nullptr) != 0)
            perror("signal action");
}

void pending_removals::remove_all(int signal) const
{
    // Each child is stopped with all below it before any of them is ended,
    // so that none goes on without envel, nor wakes to the end of another.
    // The editor gets the signal itself, as it would without envel.
    if (pid_t editor = editor_.load(); editor > 0)
        static_cast<void>(end_process_tree(editor, signal));
    // pgp's output is of no use now, and it must not make a file in the
    // directory after the directory is gone.
    if (pid_t writer = writer_.load(); writer > 0)
        static_cast<void>(end_process_tree(writer, SIGKILL));
    for (const std::atomic<pid_t>& slot : queries_)
        if (pid_t query = slot.load(); query > 0)
            static_cast<void>(end_process_tree(query, SIGKILL));
    if (rebuilt_article_noted_.load())
        static_cast<void>(unlink(rebuilt_article_));
    if (run_directory_noted_.load()) {
        for (const auto& file : working_files_)
            if (file[0])
                static_cast<void>(unlink(file));
        if (run_directory_[0])
            static_cast<void>(rmdir(run_directory_));
    }
}

interrupts_held::interrupts_held()
{
    sigset_t held = all_cleanup_signals();
    held_ = sigprocmask(SIG_BLOCK, &held, &outside_) == 0;
    if (!held_)
        perror("hold signals");
}

interrupts_held::~interrupts_held()
{
    if (held_ && sigprocmask(SIG_SETMASK, &outside_, nullptr) != 0)
        perror("release signals");
}
