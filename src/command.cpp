// SPDX-License-Identifier: MIT
#include "command.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

// Starts the shell with the signal mask that envel had before it held the
// signals, and with the signals of defaults at their default action; 0 or
// errno.
int start_shell(const std::string& command, const sigset_t& mask, const sigset_t& defaults, pid_t& child)
{
    posix_spawnattr_t attributes;
    int error = posix_spawnattr_init(&attributes);
    if (error != 0)
        return error;
    error = posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    if (error == 0)
        error = posix_spawnattr_setsigmask(&attributes, &mask);
    if (error == 0)
        error = posix_spawnattr_setsigdefault(&attributes, &defaults);
    if (error == 0) {
        const char* argv[] = {"sh", "-c", command.c_str(), nullptr};
        error = posix_spawn(&child, "/bin/sh", nullptr, &attributes, const_cast<char**>(argv), environ);
    }
    // Destroying attributes that init made cannot fail.
    static_cast<void>(posix_spawnattr_destroy(&attributes));
    return error;
}

// Waits for the child to end without reaping it, so that its pid cannot be
// reused while a signal handler may still stop it; true when it has ended.
bool wait_for_end(pid_t child)
{
    siginfo_t info;
    while (waitid(P_PID, child, &info, WEXITED | WNOWAIT) != 0) {
        if (errno != EINTR) {
            perror("wait for /bin/sh");
            return false;
        }
    }
    return true;
}

}  // namespace

int start_command(const std::string& command, pending_removals& pending, command_kind kind, pid_t& child)
{
    interrupts_held hold;
    pending.ignore_keyboard_signals();
    sigset_t none;
    sigemptyset(&none);
    const sigset_t& defaults = kind == command_kind::pgp ? pending.keyboard_signals() : none;
    // The shell executes pgp in its own place, so the child noted is pgp
    // itself, and no step of the shell's can come after pgp is stopped.
    int error = kind == command_kind::pgp ? start_shell("exec " + command, hold.outside_mask(), defaults, child)
                                          : start_shell(command, hold.outside_mask(), defaults, child);
    if (error != 0) {
        pending.catch_keyboard_signals();
        fprintf(stderr, "run /bin/sh: %s\n", strerror(error));
        return 1;
    }
    if (kind == command_kind::pgp)
        pending.note_writer(child);
    else
        pending.note_editor(child);
    return 0;
}

int finish_command(pid_t child, pending_removals& pending)
{
    bool ended = wait_for_end(child);
    interrupts_held hold;
    // A child that cannot be waited for is stopped, so that nothing writes
    // into the run directory while the run removes it.
    if (!ended && kill(child, SIGKILL) != 0 && errno != ESRCH)
        perror("stop /bin/sh");
    int status = 0;
    pid_t reaped;
    while ((reaped = waitpid(child, &status, 0)) < 0 && errno == EINTR) {
    }
    if (reaped < 0)
        perror("wait for /bin/sh");
    pending.forget_writer();
    pending.forget_editor();
    pending.catch_keyboard_signals();
    if (!ended || reaped != child)
        return 1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

int run_command(const std::string& command, pending_removals& pending, command_kind kind)
{
    pid_t child = 0;
    if (start_command(command, pending, kind, child) != 0)
        return 1;
    return finish_command(child, pending);
}

child_watch::child_watch(pid_t child) : child_(child), pidfd_(static_cast<int>(syscall(SYS_pidfd_open, child, 0)))
{
    // Without a pidfd the caller's poll times out and asks again; nothing is
    // lost but a little time.
}

child_watch::~child_watch()
{
    // Only read from, so its close has nothing to report.
    if (pidfd_ >= 0)
        static_cast<void>(close(pidfd_));
}

int child_watch::ended() const
{
    siginfo_t info;
    info.si_pid = 0;
    while (waitid(P_PID, child_, &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
        if (errno != EINTR) {
            perror("wait for /bin/sh");
            return -1;
        }
    }
    return info.si_pid == child_ ? 1 : 0;
}
