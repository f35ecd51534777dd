// SPDX-License-Identifier: MIT
#include "command.h"

#include "children.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <spawn.h>
#include <sys/prctl.h>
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

// In the child of start_bound_shell, before exec: the signals that envel
// catches at their default action, so that none runs envel's handler here,
// and those of defaults too; the death signal; the mask. 0 or errno. Only
// async-signal-safe calls that write no memory of envel's, as after vfork.
int prepare_bound_shell(pid_t envel, const sigset_t& mask, const sigset_t& defaults)
{
    struct sigaction default_action = {};
    default_action.sa_handler = SIG_DFL;
    sigemptyset(&default_action.sa_mask);
    for (int signal : cleanup_signals) {
        struct sigaction current;
        if (sigaction(signal, nullptr, &current) != 0)
            return errno;
        if ((current.sa_handler != SIG_IGN || sigismember(&defaults, signal)) &&
            sigaction(signal, &default_action, nullptr) != 0)
            return errno;
    }
    if (prctl(PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0) != 0)
        return errno;
    // envel may have died before the death signal was set: then nobody is
    // left to write the FIFO that the shell would wait on.
    if (getppid() != envel)
        _exit(1);
    return sigprocmask(SIG_SETMASK, &mask, nullptr) == 0 ? 0 : errno;
}

// Starts the shell as start_shell does, killed by the system when envel
// dies, even of SIGKILL, so that it never waits for ever on a FIFO whose
// other end is gone; 0 or errno. By vfork, as posix_spawn starts a child:
// no copy of envel's pages (fork's cost a twentieth of a short run), and
// envel waits until the child has executed the shell or given up. The child
// changes nothing of envel's but the one variable that tells why it gave up;
// its signal actions, death signal and mask are its own.
int start_bound_shell(const std::string& command, const sigset_t& mask, const sigset_t& defaults, pid_t& child)
{
    const char* argv[] = {"sh", "-c", command.c_str(), nullptr};
    const pid_t envel = getpid();
    volatile int exec_error = 0;
    child = vfork();
    if (child == 0) {
        int error = prepare_bound_shell(envel, mask, defaults);
        if (error == 0) {
            execve("/bin/sh", const_cast<char**>(argv), environ);
            error = errno;
        }
        exec_error = error;
        _exit(127);
    }
    if (child < 0)
        return errno;
    const int error = exec_error;
    // A child that did not become the shell has exited; it is reaped here.
    if (error != 0)
        static_cast<void>(end_process_tree(child, SIGKILL));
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
    int error = kind == command_kind::pgp
                    ? start_bound_shell("exec " + command, hold.outside_mask(), defaults, child)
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

namespace {

// The end of a command: it is forgotten, and ^C is envel's again; the status
// as finish_command gives it, from what waitpid gave, or -1 when it could
// not reap the child.
int forget_command(int wait_status, pending_removals& pending)
{
    pending.forget_writer();
    pending.forget_editor();
    pending.catch_keyboard_signals();
    if (wait_status == -1)
        return 1;
    return WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 128 + WTERMSIG(wait_status);
}

}  // namespace

int finish_command(pid_t child, pending_removals& pending)
{
    bool ended = wait_for_end(child);
    interrupts_held hold;
    // A child that cannot be waited for is stopped with all that it started,
    // so that nothing writes into the run directory while the run removes it.
    if (!ended) {
        static_cast<void>(end_process_tree(child, SIGKILL));
        return forget_command(-1, pending);
    }
    int status = 0;
    pid_t reaped;
    while ((reaped = waitpid(child, &status, 0)) < 0 && errno == EINTR) {
    }
    if (reaped < 0)
        perror("wait for /bin/sh");
    return forget_command(reaped == child ? status : -1, pending);
}

int stop_command(pid_t child, pending_removals& pending)
{
    interrupts_held hold;
    const int status = end_process_tree(child, SIGKILL);
    if (status == -1)
        perror("wait for /bin/sh");
    return forget_command(status, pending);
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
