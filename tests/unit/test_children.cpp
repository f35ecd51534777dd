// SPDX-License-Identifier: MIT
#include "children.h"
#include "fixture.h"

#include <sys/wait.h>

namespace {

using children_test = in_temp_dir;

// Whether pid has ended: gone, or a zombie that its new parent has yet to
// reap.
bool has_ended(pid_t pid)
{
    std::optional<std::string> stat = [&]() -> std::optional<std::string> {
        std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
        std::string line;
        if (!std::getline(in, line))
            return std::nullopt;
        return line;
    }();
    if (!stat)
        return true;
    const size_t name_end = stat->rfind(')');
    return name_end != std::string::npos && stat->compare(name_end, 3, ") Z") == 0;
}

// A child that waits on a grandchild of its own and then makes the file
// went_on, a step that must never come once the tree is ended; stopped first
// when asked, as a suspended editor is. The grandchild's pid in grandchild.
pid_t start_waiting_tree(const std::string& went_on, bool stopped, pid_t& grandchild)
{
    int ends[2];
    EXPECT_EQ(pipe2(ends, O_CLOEXEC), 0) << strerror(errno);
    pid_t child = fork();
    if (child == 0) {
        pid_t waited = fork();
        if (waited == 0) {
            pause();
            _exit(0);
        }
        if (write(ends[1], &waited, sizeof waited) != sizeof waited)
            _exit(1);
        if (stopped)
            raise(SIGSTOP);
        while (waitpid(waited, nullptr, 0) < 0 && errno == EINTR) {
        }
        _exit(open(went_on.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600) >= 0 ? 0 : 1);
    }
    EXPECT_GT(child, 0) << strerror(errno);
    EXPECT_EQ(read(ends[0], &grandchild, sizeof grandchild), static_cast<ssize_t>(sizeof grandchild));
    close(ends[0]);
    close(ends[1]);
    if (stopped) {
        int status = 0;
        EXPECT_EQ(waitpid(child, &status, WUNTRACED), child);
        EXPECT_TRUE(WIFSTOPPED(status)) << status;
    }
    return child;
}

TEST_F(children_test, the_tree_ends_by_the_signal_and_no_process_of_it_takes_another_step)
{
    struct tree_case {
        int signal;
        bool stopped;
    };
    hang_guard guard;
    for (const tree_case& c : {tree_case{SIGKILL, false}, tree_case{SIGTERM, false}, tree_case{SIGHUP, true}}) {
        SCOPED_TRACE(std::string(strsignal(c.signal)) + (c.stopped ? ", stopped before" : ""));
        pid_t grandchild = 0;
        const pid_t child = start_waiting_tree(path("went-on"), c.stopped, grandchild);
        const int status = end_process_tree(child, c.signal);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal) << status;
        // Reaped: the pid names no child of this process any more.
        EXPECT_EQ(waitpid(child, nullptr, WNOHANG), -1);
        while (grandchild > 0 && !has_ended(grandchild))
            usleep(1000);
        EXPECT_FALSE(exists("went-on"));
    }
}

}  // namespace
