// SPDX-License-Identifier: MIT
#include "rebuild.h"
#include "fixture.h"

#include <functional>

namespace {

using namespace std::string_literals;

class rebuild_test : public in_temp_dir {
protected:
    // The three steps as the driver takes them when nothing comes between.
    int rebuild_article(const std::string& article, const std::string& header, const std::string& body)
    {
        article_target target;
        if (prepare_rebuild(article, target) != 0)
            return 4;
        rebuilt_article rebuilt(pending_);
        if (rebuilt.write(target, header, body) != 0)
            return 4;
        return rebuilt.commit();
    }

    pending_removals pending_;

    // The files that the rebuild may have left beside the article.
    std::vector<std::string> leftovers(const std::string& directory)
    {
        std::vector<std::string> found;
        for (const std::string& name : entries(directory))
            if (name.rfind(".envel-", 0) == 0)
                found.push_back(name);
        return found;
    }
};

TEST_F(rebuild_test, article_becomes_header_then_body_with_its_permissions)
{
    write_file("header", "To: a\n\n");
    write_file("body", "-----BEGIN PGP MESSAGE-----\n\0\xff\n"s);
    for (mode_t mode : {0600, 0640, 0666}) {
        SCOPED_TRACE(mode);
        write_file("article", "To: a\n\n[encrypt]\nold\n");
        ASSERT_EQ(chmod("article", mode), 0);

        EXPECT_EQ(rebuild_article(path("article"), "header", "body"), 0);
        EXPECT_EQ(read_file("article"), "To: a\n\n-----BEGIN PGP MESSAGE-----\n\0\xff\n"s);
        EXPECT_EQ(permissions("article"), mode);
        EXPECT_EQ(leftovers("."), std::vector<std::string>{});
    }
}

TEST_F(rebuild_test, without_a_header_the_article_is_the_body_alone)
{
    write_file("article", "[sign]\ntext\n");
    write_file("body", "signed text\n");

    EXPECT_EQ(rebuild_article("article", "", "body"), 0);
    EXPECT_EQ(read_file("article"), "signed text\n");
    EXPECT_EQ(leftovers("."), std::vector<std::string>{});
}

TEST_F(rebuild_test, a_failed_step_leaves_the_article_as_it_was)
{
    const std::string original = "To: a\n\n[encrypt]\nsecret\n";
    write_file("header", "To: a\n\n");
    write_file("body", "armored\n");
    ASSERT_EQ(mkdir("directory-article", 0700), 0);
    struct failure_case {
        const char* name;
        std::string header;
        std::string body;
        std::string article;
        std::string report;
    };
    const failure_case cases[] = {
        {"body missing", "header", "missing", "article", "copy: No such file or directory\n"},
        {"header missing", "missing", "body", "article", "copy: No such file or directory\n"},
        {"rename over a directory", "header", "body", "directory-article",
         "rename rebuilt article: Is a directory\n"},
    };
    for (const failure_case& c : cases) {
        SCOPED_TRACE(c.name);
        write_file("article", original);

        testing::internal::CaptureStderr();
        int status = rebuild_article(c.article, c.header, c.body);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.report);
        EXPECT_EQ(status, 4);
        EXPECT_EQ(read_file("article"), original);
        EXPECT_TRUE(fs::is_directory("directory-article"));
        EXPECT_EQ(leftovers("."), std::vector<std::string>{});
        EXPECT_EQ(read_file("body"), "armored\n");
    }
}

// An article that is gone, before the rebuild or while pgp ran, stays gone:
// a new one there could be read by whoever may read the directory.
TEST_F(rebuild_test, an_article_that_is_gone_is_not_made_anew)
{
    write_file("header", "To: a\n\n");
    write_file("body", "armored\n");
    struct missing_case {
        const char* name;
        std::function<int()> rebuild;
    };
    const missing_case cases[] = {
        {"missing before the rebuild", [this] { return rebuild_article("article", "header", "body"); }},
        {"removed while pgp ran",
         [this] {
             write_file("article", "To: a\n\n[encrypt]\nsecret\n");
             article_target target;
             if (prepare_rebuild("article", target) != 0 || unlink("article") != 0)
                 return -1;
             rebuilt_article rebuilt(pending_);
             return rebuilt.write(target, "", "body");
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
    write_file("body", "armored\n");
    article_target target;
    ASSERT_EQ(prepare_rebuild("article", target), 0);
    std::string left;
    testing::internal::CaptureStderr();
    {
        rebuilt_article rebuilt(pending_);
        ASSERT_EQ(rebuilt.write(target, "", "body"), 0);
        // A directory in its place cannot be unlinked.
        left = leftovers(".").at(0);
        ASSERT_EQ(unlink(left.c_str()), 0);
        ASSERT_EQ(mkdir(left.c_str(), 0700), 0);
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "remove rebuilt article " + fs::current_path().string() + "/" + left + ": Is a directory\n");
    EXPECT_EQ(read_file("article"), "To: a\n\n[encrypt]\nsecret\n");
    ASSERT_EQ(rmdir(left.c_str()), 0);
}

TEST_F(rebuild_test, an_article_replaced_while_pgp_ran_is_not_written)
{
    write_file("article", "To: a\n\n[encrypt]\nsecret\n");
    write_file("body", "armored\n");
    article_target target;
    ASSERT_EQ(prepare_rebuild("article", target), 0);
    write_file("other", "another file\n");
    ASSERT_EQ(rename("other", "article"), 0);

    rebuilt_article rebuilt(pending_);
    testing::internal::CaptureStderr();
    EXPECT_EQ(rebuilt.write(target, "", "body"), 4);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Article was replaced while pgp ran: article\n");
    EXPECT_EQ(read_file("article"), "another file\n");
    EXPECT_EQ(leftovers("."), std::vector<std::string>{});
}

}  // namespace
