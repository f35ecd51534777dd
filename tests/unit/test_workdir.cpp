// SPDX-License-Identifier: MIT
#include "workdir.h"
#include "fixture.h"

namespace {

using workdir_test = in_temp_dir;

// Each case makes a run directory, checks it and removes it again before the next one, so the
// cases share nothing but the environment of the process.
TEST_F(workdir_test, the_base_is_tmpdir_when_set_and_not_empty_else_tmp)
{
    ASSERT_EQ(mkdir(path("base").c_str(), 0700), 0);
    // Stale values of the variables that only TMPDIR stands for.
    for (const char* name : {"TMP", "TEMP", "TEMPDIR"})
        set_env(name, path("stale"));
    struct base_case {
        std::optional<std::string> tmpdir;
        std::string base;
    };
    // An empty TMPDIR and an unset one are separate cases with the same result: "" and
    // std::nullopt both have to lead to a directory under /tmp.
    for (const base_case& c : {base_case{path("base"), path("base")}, base_case{"", "/tmp"},
                               base_case{std::nullopt, "/tmp"}}) {
        SCOPED_TRACE(c.tmpdir.value_or("(unset)"));
        if (c.tmpdir)
            set_env("TMPDIR", *c.tmpdir);
        else
            ASSERT_EQ(unsetenv("TMPDIR"), 0);
        pending_removals pending;
        run_directory directory;
        ASSERT_EQ(make_run_directory(directory, pending), 0);
        // rfind with position 0 can match only at the start, so a result of 0 means that the path
        // begins with the prefix. For the base /tmp, a path such as /tmp/envel-abc passes and
        // /var/tmp/envel-abc does not.
        EXPECT_EQ(directory.path.rfind(c.base + "/envel-", 0), 0u) << directory.path;
        EXPECT_EQ(permissions(directory.path), 0700u);
        EXPECT_EQ(directory.plaintext_file, directory.path + "/plaintext");
        EXPECT_EQ(remove_run_files(directory, pending), 0);
        EXPECT_FALSE(exists(directory.plaintext_file.substr(0, directory.plaintext_file.rfind('/'))));
    }
}

// pgp's input and output go through the directory as FIFOs, so that no byte
// of the message is written there; nothing else is in it.
TEST_F(workdir_test, the_working_files_are_private_fifos_and_nothing_else)
{
    ASSERT_EQ(mkdir(path("tmp").c_str(), 0700), 0);
    set_env("TMPDIR", path("tmp"));
    pending_removals pending;
    run_directory directory;
    // With an empty mask the modes checked below are those the code asks for itself. A usual mask
    // would hide a mode that is too wide: 0666 under 077 also comes out as 0600.
    mode_t old_mask = umask(0);
    int status = make_run_directory(directory, pending);
    // The mask belongs to the whole process, and a failed ASSERT returns from the test at once, so
    // it is put back before the status is checked.
    umask(old_mask);
    ASSERT_EQ(status, 0);

    EXPECT_EQ(entries(directory.path), (std::vector<std::string>{"body", "plaintext"}));
    for (const std::string& fifo : {directory.body_file, directory.plaintext_file}) {
        SCOPED_TRACE(fifo);
        struct stat made;
        // lstat does not follow links, so a symlink to a FIFO would fail the type check.
        ASSERT_EQ(lstat(fifo.c_str(), &made), 0) << strerror(errno);
        EXPECT_TRUE(S_ISFIFO(made.st_mode));
        // The mask 07777 drops the file type but keeps the setuid, setgid and sticky bits, so none
        // of these may be set either.
        EXPECT_EQ(made.st_mode & 07777, 0600u);
    }
    EXPECT_EQ(remove_run_files(directory, pending), 0);
    EXPECT_EQ(entries(path("tmp")), std::vector<std::string>{});
}

TEST_F(workdir_test, an_unusable_base_is_named_in_the_report)
{
    write_file("file", "");
    ASSERT_EQ(mkdir(path("open").c_str(), 0700), 0);
    // The mode given to mkdir is cut by the umask, 0777 under 022 becoming 0755, while chmod sets
    // it exactly. The directories below are made in the same two steps for that reason.
    ASSERT_EQ(chmod(path("open").c_str(), 0777), 0);
    // Open to others but not to its group: each bit is refused on its own.
    ASSERT_EQ(mkdir(path("others").c_str(), 0700), 0);
    ASSERT_EQ(chmod(path("others").c_str(), 0757), 0);
    ASSERT_EQ(mkdir(path("group").c_str(), 0700), 0);
    ASSERT_EQ(chmod(path("group").c_str(), 0770), 0);
    ASSERT_EQ(mkdir(path("sticky").c_str(), 0700), 0);
    ASSERT_EQ(chmod(path("sticky").c_str(), 01777), 0);
    ASSERT_EQ(mkdir(path("group-sticky").c_str(), 0700), 0);
    ASSERT_EQ(chmod(path("group-sticky").c_str(), 01770), 0);
    // Each report is compared in full, so a second line or other wording on stderr fails the case
    // too.
    const std::pair<std::string, std::string> cases[] = {
        {path("missing"), "temporary directory " + path("missing") + ": No such file or directory\n"},
        {path("file"), "temporary directory " + path("file") + ": Not a directory\n"},
        {path("open"), "temporary directory " + path("open") + " is writable by others and not sticky\n"},
        {path("others"), "temporary directory " + path("others") + " is writable by others and not sticky\n"},
        {path("group"), "temporary directory " + path("group") + " is writable by its group and not sticky\n"},
        {path(std::string(PATH_MAX, 'x')), "temporary directory " + path(std::string(PATH_MAX, 'x')) +
                                               ": File name too long\n"},
    };
    for (const auto& [base, report] : cases) {
        // The last base is longer than PATH_MAX; the cut keeps the trace of a failure readable.
        SCOPED_TRACE(base.substr(0, 80));
        set_env("TMPDIR", base);
        pending_removals pending;
        run_directory directory;
        testing::internal::CaptureStderr();
        EXPECT_EQ(make_run_directory(directory, pending), 5);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), report);
        // A refusal has to come before anything is created, so the directories that could have
        // been written to must still be empty.
        EXPECT_EQ(entries(path("open")), std::vector<std::string>{});
        EXPECT_EQ(entries(path("others")), std::vector<std::string>{});
        EXPECT_EQ(entries(path("group")), std::vector<std::string>{});
    }

    // Sticky, as /tmp is, a directory open to its group or to all is fine.
    for (const char* base : {"sticky", "group-sticky"}) {
        SCOPED_TRACE(base);
        set_env("TMPDIR", path(base));
        pending_removals pending;
        run_directory directory;
        EXPECT_EQ(make_run_directory(directory, pending), 0);
        EXPECT_EQ(remove_run_files(directory, pending), 0);
    }
}

// Whoever may rename an entry of a directory above the base could put
// another base in its place; a sticky one is as safe as /tmp.
TEST_F(workdir_test, a_directory_above_the_base_that_others_could_change_is_refused)
{
    struct ancestor_case {
        const char* above;
        mode_t mode;
        uid_t owner;
        const char* report;
    };
    const uid_t me = geteuid();
    // For a directory above the base, group write is reported in the same words as write by
    // others, unlike for the base itself. 0703 gives others write and search but the group
    // nothing, so that bit is tested alone. A null report marks the case that is accepted.
    const ancestor_case cases[] = {
        {"group", 0770, me, "is writable by others"},
        {"others", 0703, me, "is writable by others"},
        {"sticky", 01777, me, nullptr},
        {"foreign", 0755, 65534, "is owned by another user"},
    };
    for (const ancestor_case& c : cases) {
        SCOPED_TRACE(c.above);
        // Giving a directory to another user takes root, so the foreign case is skipped for anyone
        // else.
        if (c.owner != me && me != 0)
            continue;
        const std::string above = path(c.above);
        ASSERT_EQ(mkdir(above.c_str(), 0700), 0);
        // The base itself is private and owned by the user running the test, so a refusal can only
        // come from the directory above it.
        ASSERT_EQ(mkdir((above + "/base").c_str(), 0700), 0);
        ASSERT_EQ(chmod(above.c_str(), c.mode), 0);
        // A group of -1 leaves the group unchanged.
        ASSERT_EQ(chown(above.c_str(), c.owner, static_cast<gid_t>(-1)), 0) << strerror(errno);
        set_env("TMPDIR", above + "/base");
        pending_removals pending;
        run_directory directory;
        testing::internal::CaptureStderr();
        const int status = make_run_directory(directory, pending);
        const std::string report = testing::internal::GetCapturedStderr();
        if (c.report) {
            EXPECT_EQ(status, 5);
            EXPECT_EQ(report, "temporary directory " + above + "/base: " + above + " " + c.report + "\n");
            EXPECT_EQ(entries(above + "/base"), std::vector<std::string>{});
        } else {
            EXPECT_EQ(status, 0) << report;
            EXPECT_EQ(remove_run_files(directory, pending), 0);
        }
    }
}

// The base is resolved once: every path of the run is under the directory
// that a symlink named then, whatever the link names later.
TEST_F(workdir_test, a_symlinked_base_is_resolved_to_its_directory)
{
    ASSERT_EQ(mkdir(path("real").c_str(), 0700), 0);
    ASSERT_EQ(symlink(path("real").c_str(), path("link").c_str()), 0);
    // The trailing slash must vanish along with the link: the expected prefix has a single slash
    // before envel-.
    set_env("TMPDIR", path("link") + "/");
    pending_removals pending;
    run_directory directory;
    ASSERT_EQ(make_run_directory(directory, pending), 0);
    EXPECT_EQ(directory.path.rfind(path("real/envel-"), 0), 0u) << directory.path;
    EXPECT_EQ(directory.body_file, directory.path + "/body");
    EXPECT_EQ(remove_run_files(directory, pending), 0);
    EXPECT_EQ(entries(path("real")), std::vector<std::string>{});
}

TEST_F(workdir_test, a_file_that_cannot_be_removed_is_named_and_the_others_still_go)
{
    ASSERT_EQ(mkdir(path("tmp").c_str(), 0700), 0);
    set_env("TMPDIR", path("tmp"));
    pending_removals pending;
    run_directory directory;
    ASSERT_EQ(make_run_directory(directory, pending), 0);
    // A directory where the body FIFO should be cannot be unlinked.
    ASSERT_EQ(unlink(directory.body_file.c_str()), 0);
    ASSERT_EQ(mkdir(directory.body_file.c_str(), 0700), 0);

    testing::internal::CaptureStderr();
    EXPECT_EQ(remove_run_files(directory, pending), 1);
    // The run directory still holds body, so it stays and is the one entry of tmp, which is how
    // its name is found here. The text is that of EISDIR, which Linux gives for unlink on a
    // directory.
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "remove temporary file " + path("tmp/") + entries(path("tmp"))[0] + "/body: Is a directory\n");
    const std::string left = path("tmp/") + entries(path("tmp"))[0];
    // The plaintext FIFO is gone, so the failure on body did not end the removal early.
    EXPECT_EQ(entries(left), std::vector<std::string>{"body"});
    // Removed once: the ending does not try again.
    EXPECT_EQ(remove_run_files(directory, pending), 0);
}

}  // namespace
