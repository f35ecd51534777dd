// SPDX-License-Identifier: MIT
#include "command.h"
#include "fixture.h"
#include "refused_calls.h"

#include <sys/syscall.h>
#include <sys/wait.h>

namespace {

using command_test = in_temp_dir;

TEST_F(command_test, the_status_is_the_shells_as_a_shell_reports_it)
{
    pending_removals pending;
    write_file(path("not-executable"), "true\n");
    const std::pair<const char*, int> cases[] = {
        {"true", 0},
        {"sh -c 'exit 0'", 0},
        {"false", 1},
        {"sh -c 'exit 7'", 7},
        {"sh -c 'kill -TERM $$'", 128 + SIGTERM},
        {"no-such-command-x", 127},
        {"./not-executable", 126},
    };
    for (const auto& [command, status] : cases) {
        SCOPED_TRACE(command);
        for (command_kind kind : {command_kind::editor, command_kind::pgp})
            EXPECT_EQ(run_command(command, pending, kind), status);
    }
}

// A shell that cannot be started (no process left to the user) or waited
// for fails the command with its own report; one that cannot be waited for
// is stopped and reaped, so that nothing of the run goes on.
TEST_F(command_test, a_shell_that_cannot_be_started_or_waited_for_fails_the_command)
{
    struct failure_case {
        const char* name;
        std::vector<refused_call> refused;
        const char* report;
    };
    const failure_case cases[] = {
        // posix_spawn starts the editor's shell by clone, pgp's by vfork.
        {"no process to start", {{SYS_clone3, EAGAIN}, {SYS_clone, EAGAIN}, {SYS_vfork, EAGAIN}},
         "run /bin/sh: Resource temporarily unavailable\n"},
        {"no child to wait for", {{SYS_waitid, ECHILD}}, "wait for /bin/sh: No child processes\n"},
    };
    hang_guard guard;
    for (const failure_case& c : cases) {
        for (command_kind kind : {command_kind::editor, command_kind::pgp}) {
            SCOPED_TRACE(c.name);
            pending_removals pending;
            int status = -1;
            std::string report;
            ASSERT_TRUE(with_calls_refused(c.refused, [&] {
                testing::internal::CaptureStderr();
                // Executed by the editor's shell too, so that stopping the
                // shell stops it; pgp's shell executes its command anyway.
                status = run_command(kind == command_kind::pgp ? "sleep 600" : "exec sleep 600", pending, kind);
                report = testing::internal::GetCapturedStderr();
            })) << "cannot filter system calls";
            EXPECT_EQ(report, c.report);
            EXPECT_EQ(status, 1);
            EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1) << "a child is left";
            EXPECT_EQ(errno, ECHILD);
        }
    }
}

TEST_F(command_test, a_keyboard_signal_during_the_command_is_the_commands_alone)
{
    // The shell sends SIGINT to envel (its parent) and reports what it has
    // SIGINT set to; envel goes on and catches SIGINT again afterwards.
    for (command_kind kind : {command_kind::editor, command_kind::pgp}) {
        SCOPED_TRACE(kind == command_kind::editor ? "editor" : "pgp");
        std::string record = path("record");
        pid_t child = fork();
        if (child == 0) {
            pending_removals pending;
            if (pending.catch_signals() != 0)
                _exit(99);
            std::string command = "sh -c 'kill -INT $0; kill -QUIT $0; grep SigIgn /proc/$$/status > " + record +
                                  "' " + std::to_string(getpid());
            int status = run_command(command, pending, kind);
            if (status != 0)
                _exit(98);
            raise(SIGINT);
            _exit(97);
        }
        int status = -1;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << status;
        // SIGINT is bit 1 and SIGQUIT bit 2 of the mask: ignored by the
        // editor's shell, at their default for pgp's.
        std::string ignored = read_file(record).value_or("");
        ASSERT_GE(ignored.size(), 2u);
        unsigned long mask = std::stoul(ignored.substr(ignored.find(':') + 1), nullptr, 16);
        EXPECT_EQ(mask & 6, kind == command_kind::editor ? 6u : 0u) << ignored;
    }
}

TEST_F(command_test, the_shell_executes_pgp_so_that_the_child_is_pgp_itself)
{
    // The command reports its parent, which is this process only when the
    // shell became the command rather than forking it.
    pending_removals pending;
    ASSERT_EQ(run_command("sh -c 'echo $PPID > " + path("parent") + "'", pending, command_kind::pgp), 0);
    EXPECT_EQ(read_file("parent"), std::to_string(getpid()) + "\n");
}

}  // namespace
