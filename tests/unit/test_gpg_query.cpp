// SPDX-License-Identifier: MIT
#include "fixture.h"
#include "gpg_query.h"
#include "interrupt.h"

#include <sys/wait.h>

namespace {

using gpg_query_test = in_temp_dir;

// The gpg first on PATH is asked, with the arguments given and nothing on
// its standard input; one that ends in time gives its output and status,
// and one that does not, or is not there, gives none and is not left.
TEST_F(gpg_query_test, answers_with_what_gpg_wrote_or_not_at_all)
{
    struct query_case {
        const char* name;
        const char* script;
        std::optional<std::string> output;
        int exit_status;
    };
    const query_case cases[] = {
        {"output_and_status", "printf '%s|' \"$@\"; cat; exit 2\n", "--list-config|group|", 2},
        {"killed_by_a_signal", "kill -TERM $$\n", std::nullopt, 0},
        // Its output closed at once, and then no end: the bound holds for
        // the wait as for the read.
        {"closes_its_output_and_runs_on", "exec >&-\nexec sleep 60\n", std::nullopt, 0},
    };
    hang_guard guard;
    pending_removals pending;
    for (const query_case& c : cases) {
        SCOPED_TRACE(c.name);
        install_command("gpg", c.script);
        gpg_query query(pending);
        query.start({"--list-config", "group"});
        const std::optional<gpg_answer> answer = query.answer();
        ASSERT_EQ(answer.has_value(), c.output.has_value());
        if (answer) {
            EXPECT_EQ(answer->output, *c.output);
            EXPECT_EQ(answer->exit_status, c.exit_status);
        }
        // Whatever the ending, the child has been reaped.
        EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
        EXPECT_EQ(errno, ECHILD);
    }
    set_env("PATH", path("nowhere"));
    gpg_query missing(pending);
    missing.start({"--list-config", "group"});
    EXPECT_FALSE(missing.answer());
}

}  // namespace
