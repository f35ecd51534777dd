// SPDX-License-Identifier: MIT
#include "rebuild.h"
#include "fixture.h"

#include <fcntl.h>
#include <functional>

namespace {

using namespace std::string_literals;

// Runs the rebuild of an article on real files. prepare_rebuild fills a target from the article's
// path and an earlier stat, create makes a new file beside the article and copies the header into
// it, pgp's output goes through fd(), and commit puts the new file in the article's place.
// rebuild_article takes these steps undisturbed; tests that have to step in between spell them
// out. What counts afterwards is the status, 4 for a failure, the exact report on stderr, the
// article's bytes, and that no .envel- file stays behind.
class rebuild_test : public in_temp_dir {
protected:
    // The steps as the driver takes them when nothing comes between: the new
    // file made with the article's first header_length bytes, pgp's output
    // written behind them, and the commit.
    int rebuild_article(const std::string& article, off_t header_length, const std::string& output)
    {
        article_target target;
        if (prepare_rebuild(article, as_read(article), target) != 0)
            return 4;
        descriptor fd(open(article.c_str(), O_RDONLY | O_CLOEXEC));
        // A missing article has to stop at prepare_rebuild above: coming this far without a file
        // fails the test.
        EXPECT_TRUE(fd.is_open()) << strerror(errno);
        rebuilt_article rebuilt(pending_);
        if (rebuilt.create(target, fd.get(), header_length) != 0)
            return 4;
        // After create the descriptor stands right behind the header, so the output follows the
        // header instead of overwriting it.
        EXPECT_TRUE(write_all(rebuilt.fd(), output.data(), output.size()));
        return rebuilt.commit();
    }

    // Belongs to the fixture and so outlasts the rebuilt_article objects that are given it, which
    // are locals of the functions here.
    pending_removals pending_;

    // What the layout read sees of the article when nothing changes it.
    static struct stat as_read(const std::string& article)
    {
        struct stat status {};
        // A failed stat is passed over: for a missing article the zeroed status goes on to
        // prepare_rebuild, which has to report it.
        static_cast<void>(stat(article.c_str(), &status));
        return status;
    }

    // The files that the rebuild may have left beside the article.
    std::vector<std::string> leftovers(const std::string& directory)
    {
        std::vector<std::string> found;
        // A search by rfind from place 0 can match only there, so this tests for a prefix.
        for (const std::string& name : entries(directory))
            if (name.rfind(".envel-", 0) == 0)
                found.push_back(name);
        return found;
    }
};

// Output with a NUL and a byte that is not UTF-8, to show that it is written by length; the s
// suffix keeps what stands behind the NUL.
const std::string armored = "-----BEGIN PGP MESSAGE-----\n\0\xff\n"s;

TEST_F(rebuild_test, article_becomes_header_then_output_with_its_permissions)
{
    // A umask such as 022 would turn 0666 into 0644 in a newly made file, so the last mode holds
    // only if the article's permissions are set regardless of the mask.
    for (mode_t mode : {0600, 0640, 0666}) {
        SCOPED_TRACE(mode);
        write_file("article", "To: a\n\n[encrypt]\nold\n");
        ASSERT_EQ(chmod("article", mode), 0);

        // The header "To: a\n\n" is 7 bytes long, so everything from the directive on gives way to
        // the output.
        EXPECT_EQ(rebuild_article(path("article"), 7, armored), 0);
        EXPECT_EQ(read_file("article"), "To: a\n\n" + armored);
        EXPECT_EQ(permissions("article"), mode);
        EXPECT_EQ(leftovers("."), std::vector<std::string>{});
    }
}

// The new file holds the header from its making, before pgp has written
// anything, and is the article's already: nobody else may read it.
TEST_F(rebuild_test, the_new_file_holds_the_header_with_the_articles_permissions_before_pgp_runs)
{
    // The header has 7 + 196608 + 4 = 196619 bytes, so a copy that stops after one block of 64 KiB
    // would come out short.
    const std::string header = "To: a\r\n" + std::string(3 * 65536, 'x') + "\r\n\r\n";
    write_file("article", header + "[encrypt]\nsecret\n");
    ASSERT_EQ(chmod("article", 0640), 0);
    article_target target;
    ASSERT_EQ(prepare_rebuild("article", as_read("article"), target), 0);
    descriptor fd(open("article", O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(fd.is_open());
    rebuilt_article rebuilt(pending_);
    // With no mask, a new file made with wider permissions would show them. The mask holds for the
    // whole process, so it is put back before the first assertion that could leave the test.
    mode_t old_mask = umask(0);
    int status = rebuilt.create(target, fd.get(), header.size());
    umask(old_mask);
    ASSERT_EQ(status, 0);

    const std::vector<std::string> made = leftovers(".");
    ASSERT_EQ(made.size(), 1u);
    EXPECT_TRUE(same_bytes(read_file(made[0]), header));
    EXPECT_EQ(permissions(made[0]), 0640u);
    // Moving by 0 from the current place only reads the offset, which has to be the end of the
    // header for pgp's output to follow it.
    EXPECT_EQ(lseek(rebuilt.fd(), 0, SEEK_CUR), static_cast<off_t>(header.size()));
}

TEST_F(rebuild_test, without_a_header_the_article_is_the_output_alone)
{
    write_file("article", "[sign]\ntext\n");

    EXPECT_EQ(rebuild_article("article", 0, "signed text\n"), 0);
    EXPECT_EQ(read_file("article"), "signed text\n");
    EXPECT_EQ(leftovers("."), std::vector<std::string>{});
}

TEST_F(rebuild_test, a_failed_step_leaves_the_article_as_it_was)
{
    const std::string original = "To: a\n\n[encrypt]\nsecret\n";
    ASSERT_EQ(mkdir("directory-article", 0700), 0);
    struct failure_case {
        const char* name;
        std::string article;
        off_t header_length;
        std::string report;
    };
    // The first case fails in create: it asks for 25 header bytes of an article that has 24. The
    // second has no header to copy, so it gets as far as the commit, where a file cannot be
    // renamed over a directory.
    const failure_case cases[] = {
        {"article shorter than its header", "article", static_cast<off_t>(original.size()) + 1,
         "read article file: the article is shorter than it was\n"},
        {"rename over a directory", "directory-article", 0, "rename rebuilt article: Is a directory\n"},
    };
    for (const failure_case& c : cases) {
        SCOPED_TRACE(c.name);
        write_file("article", original);

        testing::internal::CaptureStderr();
        int status = rebuild_article(c.article, c.header_length, armored);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.report);
        EXPECT_EQ(status, 4);
        EXPECT_EQ(read_file("article"), original);
        EXPECT_TRUE(fs::is_directory("directory-article"));
        EXPECT_EQ(leftovers("."), std::vector<std::string>{});
    }
}

// An article that is gone, before the rebuild or while pgp ran, stays gone:
// a new one there could be read by whoever may read the directory.
TEST_F(rebuild_test, an_article_that_is_gone_is_not_made_anew)
{
    struct missing_case {
        const char* name;
        std::function<int()> rebuild;
    };
    // In the second case the open descriptor still reaches the file after the unlink, so the
    // commit has to look the article up by its name. The -1 for a failed preparation cannot be
    // taken for the expected status 4.
    const missing_case cases[] = {
        {"missing before the rebuild", [this] { return rebuild_article("article", 0, armored); }},
        {"removed while pgp ran",
         [this] {
             write_file("article", "To: a\n\n[encrypt]\nsecret\n");
             article_target target;
             descriptor fd(open("article", O_RDONLY | O_CLOEXEC));
             rebuilt_article rebuilt(pending_);
             if (prepare_rebuild("article", as_read("article"), target) != 0 ||
                 rebuilt.create(target, fd.get(), 7) != 0 || unlink("article") != 0)
                 return -1;
             return rebuilt.commit();
         }},
    };
    for (const missing_case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::internal::CaptureStderr();
        int status = c.rebuild();
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "article file: No such file or directory\n");
        EXPECT_EQ(status, 4);
        EXPECT_FALSE(exists("article"));
        EXPECT_EQ(leftovers("."), std::vector<std::string>{});
    }
}

TEST_F(rebuild_test, a_rebuilt_article_that_cannot_be_removed_is_named)
{
    write_file("article", "To: a\n\n[encrypt]\nsecret\n");
    article_target target;
    ASSERT_EQ(prepare_rebuild("article", as_read("article"), target), 0);
    descriptor fd(open("article", O_RDONLY | O_CLOEXEC));
    std::string left;
    // The capture starts before the inner block because the report comes from the destructor of
    // rebuilt, at the closing brace. For the same reason the name is kept in a string outside the
    // block.
    testing::internal::CaptureStderr();
    {
        rebuilt_article rebuilt(pending_);
        ASSERT_EQ(rebuilt.create(target, fd.get(), 7), 0);
        // A directory in its place cannot be unlinked.
        left = leftovers(".").at(0);
        ASSERT_EQ(unlink(left.c_str()), 0);
        ASSERT_EQ(mkdir(left.c_str(), 0700), 0);
    }
    // The report gives the full path, although the article was named relative to the current
    // directory.
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "remove rebuilt article " + fs::current_path().string() + "/" + left + ": Is a directory\n");
    EXPECT_EQ(read_file("article"), "To: a\n\n[encrypt]\nsecret\n");
    // This works only if the directory is still there and empty, so it also shows that the failed
    // removal left it alone.
    ASSERT_EQ(rmdir(left.c_str()), 0);
}

// One that is never committed, as when pgp fails, is removed at its end.
TEST_F(rebuild_test, a_rebuilt_article_not_committed_is_removed)
{
    write_file("article", "To: a\n\n[encrypt]\nsecret\n");
    article_target target;
    ASSERT_EQ(prepare_rebuild("article", as_read("article"), target), 0);
    descriptor fd(open("article", O_RDONLY | O_CLOEXEC));
    {
        rebuilt_article rebuilt(pending_);
        ASSERT_EQ(rebuilt.create(target, fd.get(), 7), 0);
        ASSERT_TRUE(write_all(rebuilt.fd(), armored.data(), armored.size()));
        // Shows that there was a file to remove; without this the empty list after the block would
        // prove nothing.
        EXPECT_EQ(leftovers(".").size(), 1u);
    }
    EXPECT_EQ(leftovers("."), std::vector<std::string>{});
    EXPECT_EQ(read_file("article"), "To: a\n\n[encrypt]\nsecret\n");
}

TEST_F(rebuild_test, an_article_replaced_while_pgp_ran_is_not_written)
{
    write_file("article", "To: a\n\n[encrypt]\nsecret\n");
    article_target target;
    ASSERT_EQ(prepare_rebuild("article", as_read("article"), target), 0);
    descriptor fd(open("article", O_RDONLY | O_CLOEXEC));
    rebuilt_article rebuilt(pending_);
    ASSERT_EQ(rebuilt.create(target, fd.get(), 7), 0);
    write_file("other", "another file\n");
    // The rename puts another file under the article's name while fd still holds the old one. The
    // commit has to tell this from a change within the same file, which has a report of its own.
    ASSERT_EQ(rename("other", "article"), 0);

    testing::internal::CaptureStderr();
    EXPECT_EQ(rebuilt.commit(), 4);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Article was replaced while pgp ran: article\n");
    EXPECT_EQ(read_file("article"), "another file\n");
    EXPECT_EQ(leftovers("."), std::vector<std::string>{});
}

// Written in place, behind its end or cut short while pgp ran, the article
// holds what pgp never read, or pgp read it mixed: it stays as it now is. A
// modification time set back still leaves the change time.
TEST_F(rebuild_test, an_article_changed_while_pgp_ran_is_not_written)
{
    struct change_case {
        const char* name;
        std::function<void()> change;
        std::string now;
    };
    const std::string original = "To: a\n\n[encrypt]\nsecret\n";
    auto write_in_place = [] {
        int fd = open("article", O_WRONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0) << strerror(errno);
        // Offset 20 is the r of "secret", which becomes "secXYt". The size stays 24, so it cannot
        // give the change away.
        ASSERT_EQ(pwrite(fd, "XY", 2, 20), 2);
        ASSERT_EQ(close(fd), 0);
    };
    const change_case cases[] = {
        {"written in place", write_in_place, "To: a\n\n[encrypt]\nsecXYt\n"},
        {"written in place, its modification time set back",
         [&] {
             // Both times are noted before the write and set back after it, so with the size the
             // same too, only the change time differs.
             struct stat before = as_read("article");
             write_in_place();
             const struct timespec times[2] = {before.st_atim, before.st_mtim};
             ASSERT_EQ(utimensat(AT_FDCWD, "article", times, 0), 0) << strerror(errno);
         },
         "To: a\n\n[encrypt]\nsecXYt\n"},
        {"appended to", [&] { ASSERT_EQ(truncate("article", static_cast<off_t>(original.size()) + 2), 0); },
         original + "\0\0"s},
        {"cut short", [] { ASSERT_EQ(truncate("article", 10), 0); }, original.substr(0, 10)},
    };
    for (const change_case& c : cases) {
        SCOPED_TRACE(c.name);
        write_file("article", original);
        article_target target;
        // The status has to be taken before the change below; taken after it, it would already
        // describe the changed article.
        ASSERT_EQ(prepare_rebuild("article", as_read("article"), target), 0);
        descriptor fd(open("article", O_RDONLY | O_CLOEXEC));
        rebuilt_article rebuilt(pending_);
        ASSERT_EQ(rebuilt.create(target, fd.get(), 7), 0);
        c.change();

        testing::internal::CaptureStderr();
        EXPECT_EQ(rebuilt.commit(), 4);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "Article was changed while pgp ran: article\n");
        EXPECT_EQ(read_file("article"), c.now);
        EXPECT_EQ(leftovers("."), std::vector<std::string>{});
    }
}

}  // namespace
