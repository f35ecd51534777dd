// SPDX-License-Identifier: MIT
#include "gpg_query.h"

#include "children.h"

#include "command.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

long long monotonic_ms()
{
    struct timespec now;
    // CLOCK_MONOTONIC exists on every Linux; the call cannot fail with it.
    static_cast<void>(clock_gettime(CLOCK_MONOTONIC, &now));
    return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// The child between fork and exec: only async-signal-safe calls, and any
// failure ends it with the status a shell gives a command it cannot run.
// gpg dies with envel, even by SIGKILL; a parent that died before that was
// set is no longer the one that forked, so gpg does not start at all.
[[noreturn]] void become_gpg(const char* program, char* const argv[], int write_end, int null, pid_t parent,
                             const sigset_t& outside_mask)
{
    if (prctl(PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0) != 0 || getppid() != parent)
        _exit(127);
    // envel's handler would remove the run's files from in here; exec would
    // reset it, but a signal may come before that.
    struct sigaction default_action = {};
    default_action.sa_handler = SIG_DFL;
    sigemptyset(&default_action.sa_mask);
    for (int signal : cleanup_signals) {
        struct sigaction current;
        if (sigaction(signal, nullptr, &current) == 0 && current.sa_handler != SIG_IGN)
            static_cast<void>(sigaction(signal, &default_action, nullptr));
    }
    if (sigprocmask(SIG_SETMASK, &outside_mask, nullptr) != 0)
        _exit(127);
    if (dup2(null, STDIN_FILENO) < 0 || dup2(write_end, STDOUT_FILENO) < 0 || dup2(null, STDERR_FILENO) < 0)
        _exit(127);
    execve(program, argv, environ);
    _exit(127);
}

}  // namespace

std::string find_command(const std::string& name)
{
    const char* path = getenv("PATH");
    // execvp's search path when PATH is unset.
    const std::string directories = path ? path : "/bin:/usr/bin";
    size_t begin = 0;
    while (begin <= directories.size()) {
        size_t end = directories.find(':', begin);
        if (end == std::string::npos)
            end = directories.size();
        // An empty entry is the current directory.
        const std::string directory = end == begin ? "." : directories.substr(begin, end - begin);
        const std::string candidate = directory + "/" + name;
        struct stat status;
        if (stat(candidate.c_str(), &status) == 0 && S_ISREG(status.st_mode) && access(candidate.c_str(), X_OK) == 0)
            return candidate;
        begin = end + 1;
    }
    return {};
}

std::string colon_unescaped(std::string_view field)
{
    std::string plain;
    for (size_t position = 0; position < field.size(); ++position) {
        if (field[position] == '\\' && position + 3 < field.size() && field[position + 1] == 'x') {
            const std::string digits(field.substr(position + 2, 2));
            char* end = nullptr;
            const long code = strtol(digits.c_str(), &end, 16);
            if (end == digits.c_str() + 2) {
                plain += static_cast<char>(code);
                position += 3;
                continue;
            }
        }
        plain += field[position];
    }
    return plain;
}

gpg_query::~gpg_query()
{
    if (child_ > 0)
        stop();
}

void gpg_query::start(const std::vector<std::string>& arguments)
{
    if (tried_)
        return;
    tried_ = true;
    const std::string program = find_command("gpg");
    if (program.empty())
        return;
    // Made before the fork: the child may not allocate.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>("gpg"));
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    int pipe_ends[2];
    if (pipe2(pipe_ends, O_CLOEXEC) != 0)
        return;
    descriptor read_end(pipe_ends[0]);
    descriptor write_end(pipe_ends[1]);
    descriptor null(open("/dev/null", O_RDWR | O_CLOEXEC));
    if (!null.is_open())
        return;
    const pid_t parent = getpid();
    started_ms_ = monotonic_ms();
    pid_t child;
    {
        // The handler sees gpg noted from its first moment on.
        interrupts_held hold;
        child = fork();
        if (child == 0)
            become_gpg(program.c_str(), argv.data(), write_end.get(), null.get(), parent, hold.outside_mask());
        if (child > 0)
            pending_.note_query(child);
    }
    if (child < 0)
        return;
    child_ = child;
    // While envel holds the write end, the read would never reach an end.
    if (write_end.close() == 0)
        read_end_ = std::move(read_end);
}

std::optional<gpg_answer> gpg_query::answer()
{
    if (child_ <= 0)
        return std::nullopt;
    gpg_answer got;
    bool read_whole = false;
    while (read_end_.is_open()) {
        const long long left = started_ms_ + gpg_answer_bound_ms - monotonic_ms();
        if (left <= 0)
            break;
        struct pollfd readable = {read_end_.get(), POLLIN, 0};
        const int ready = poll(&readable, 1, static_cast<int>(left));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            break;
        char buffer[4096];
        const ssize_t size = read_some(read_end_.get(), buffer, sizeof buffer);
        if (size <= 0) {
            read_whole = size == 0;
            break;
        }
        got.output.append(buffer, static_cast<size_t>(size));
    }
    // Nothing read is lost by a failed close.
    static_cast<void>(read_end_.close());
    // A gpg that closed its output may still be ending; it has what is left
    // of the bound to do so, and is reaped only once it has.
    bool ended = false;
    if (read_whole) {
        child_watch watch(child_);
        int state = 0;
        while ((state = watch.ended()) == 0) {
            const long long left = started_ms_ + gpg_answer_bound_ms - monotonic_ms();
            if (left <= 0)
                break;
            struct pollfd end = {watch.poll_fd(), POLLIN, 0};
            const int timeout = watch.poll_timeout() < 0 ? static_cast<int>(left) : watch.poll_timeout();
            if (poll(&end, watch.poll_fd() >= 0 ? 1 : 0, timeout) < 0 && errno != EINTR)
                break;
        }
        ended = state == 1;
    }
    if (!ended) {
        stop();
        return std::nullopt;
    }
    int status = 0;
    pid_t reaped;
    {
        interrupts_held hold;
        while ((reaped = waitpid(child_, &status, 0)) < 0 && errno == EINTR) {
        }
        if (reaped < 0)
            perror("wait for gpg");
        pending_.forget_query(child_);
        child_ = -1;
    }
    if (reaped <= 0 || !WIFEXITED(status))
        return std::nullopt;
    got.exit_status = WEXITSTATUS(status);
    return got;
}

void gpg_query::stop()
{
    interrupts_held hold;
    // With whatever gpg started that is still below it.
    if (end_process_tree(child_, SIGKILL) < 0)
        perror("wait for gpg");
    pending_.forget_query(child_);
    child_ = -1;
}
