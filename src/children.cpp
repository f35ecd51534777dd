// SPDX-License-Identifier: MIT
#include "children.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// More than any run makes; a process found beyond it is ended at once, and
// its own children are not looked for.
constexpr size_t most_processes = 1024;

// The processes of one tree, child first, each stopped before it was listed.
struct process_tree {
    pid_t pids[most_processes];
    size_t count = 0;

    bool holds(pid_t pid) const
    {
        for (size_t i = 0; i < count; ++i)
            if (pids[i] == pid)
                return true;
        return false;
    }
};

// The parent that /proc/PID/stat names, which dir opens as "PID/stat"; 0
// when it cannot be read. The command name in parentheses may hold any
// character, so the fields are counted from the last ')'.
pid_t parent_of(int proc, const char* pid_name)
{
    char path[32];
    size_t length = strlen(pid_name);
    if (length + sizeof "/stat" > sizeof path)
        return 0;
    memcpy(path, pid_name, length);
    memcpy(path + length, "/stat", sizeof "/stat");
    int fd = openat(proc, path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    char line[512];
    ssize_t got = read(fd, line, sizeof line);
    static_cast<void>(close(fd));
    if (got <= 0)
        return 0;
    const char* name_end = nullptr;
    for (ssize_t i = 0; i < got; ++i)
        if (line[i] == ')')
            name_end = line + i;
    // ") S PPID ": the state, then the parent.
    if (!name_end || line + got - name_end < 5)
        return 0;
    pid_t parent = 0;
    for (const char* digit = name_end + 4; digit < line + got && *digit >= '0' && *digit <= '9'; ++digit)
        parent = parent * 10 + (*digit - '0');
    return parent;
}

// Sends signal, and SIGCONT after it unless it is SIGKILL.
void end_one(pid_t pid, int signal)
{
    static_cast<void>(kill(pid, signal));
    if (signal != SIGKILL)
        static_cast<void>(kill(pid, SIGCONT));
}

// Looks through /proc once for the processes whose parent the tree holds and
// that it does not hold yet: stops each and adds it. True when it added one.
// /bin/sh forks the editor rather than executing it, so only the parent
// each process names finds it. A process that cannot be read is one that
// has ended.
bool stop_children(int proc, process_tree& tree, int signal)
{
    bool added = false;
    if (lseek(proc, 0, SEEK_SET) != 0)
        return false;
    alignas(struct dirent64) char entries[4096];
    ssize_t got;
    while ((got = getdents64(proc, entries, sizeof entries)) > 0) {
        for (ssize_t offset = 0; offset < got;) {
            const auto* entry = reinterpret_cast<const struct dirent64*>(entries + offset);
            offset += entry->d_reclen;
            const char* name = entry->d_name;
            pid_t pid = 0;
            for (; *name >= '0' && *name <= '9'; ++name)
                pid = pid * 10 + (*name - '0');
            if (*name != '\0' || pid <= 0 || tree.holds(pid) || !tree.holds(parent_of(proc, entry->d_name)))
                continue;
            static_cast<void>(kill(pid, SIGSTOP));
            if (tree.count == most_processes) {
                end_one(pid, signal);
                continue;
            }
            tree.pids[tree.count++] = pid;
            added = true;
        }
    }
    return added;
}

}  // namespace

int end_process_tree(pid_t child, int signal)
{
    if (child <= 0)
        return -1;
    process_tree tree;
    static_cast<void>(kill(child, SIGSTOP));
    tree.pids[tree.count++] = child;
    // A stopped process forks no more, so once one look finds nobody new,
    // the whole tree is held. A process with a stop pending runs no step of
    // its own before it stops, so it cannot see its children end either.
    int proc = open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (proc >= 0) {
        while (stop_children(proc, tree, signal)) {
        }
        static_cast<void>(close(proc));
    }
    // Children before their parents, as they were found: all of them are
    // stopped, so the order only decides who is let go first.
    for (size_t i = tree.count; i-- > 0;)
        static_cast<void>(kill(tree.pids[i], signal));
    if (signal != SIGKILL)
        for (size_t i = tree.count; i-- > 0;)
            static_cast<void>(kill(tree.pids[i], SIGCONT));
    int status = 0;
    pid_t reaped;
    while ((reaped = waitpid(child, &status, 0)) < 0 && errno == EINTR) {
    }
    return reaped == child ? status : -1;
}
