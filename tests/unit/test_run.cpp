// SPDX-License-Identifier: MIT
#include "run.h"
#include "fixture.h"

namespace {

using namespace std::string_literals;

// Calls envel_main in this process with a scripted editor and checks its status, its report on
// stderr, the article and the temporary directory. The editor command fills the article, and what
// it wrote decides whether pgp runs, here a shell script in its place. Statuses are 0 for success,
// 1 for a wrong argument count and 2 for a failed editor. TMPDIR points to a directory of the
// test's own, so that any entry left there comes from the run.
class envel_main_test : public in_temp_dir {
protected:
    void SetUp() override
    {
        in_temp_dir::SetUp();
        ASSERT_EQ(mkdir(path("tmp").c_str(), 0700), 0);
        set_env("TMPDIR", path("tmp"));
    }

    int run(std::vector<std::string> arguments, std::string& report)
    {
        std::vector<char*> argv;
        // These pointers lead into the strings of arguments, which is this function's own copy and
        // lives until the call is over.
        for (std::string& argument : arguments)
            argv.push_back(argument.data());
        argv.push_back(nullptr);
        testing::internal::CaptureStderr();
        int status = envel_main(static_cast<int>(arguments.size()), argv.data());
        report = testing::internal::GetCapturedStderr();
        return status;
    }

    // An editor command that writes the bytes of article over its argument;
    // it names no path, since the command reaches the shell unquoted.
    std::string scripted_editor(const std::string& article)
    {
        write_file(path("known"), article);
        set_env("ENVEL_TEST_KNOWN", path("known"));
        // The inner sh takes the word editor as its $0, so the article path added behind it
        // becomes $1.
        return "sh -c 'cat \"$ENVEL_TEST_KNOWN\" > \"$1\"' editor";
    }

    // The report of a run in which nothing goes wrong, for comparison with others. It captures
    // stderr itself, so it must not be called during another capture.
    std::string banner()
    {
        std::string report;
        write_file(path("plain"), "text\n");
        EXPECT_EQ(run({"envel", "true", path("plain")}, report), 0);
        return report;
    }
};

TEST_F(envel_main_test, article_without_directive_stays_byte_identical_and_nothing_is_left)
{
    const std::string article = "To: alice@example.org\nSubject: s\n\n" + std::string(10000, 'l') +
                                "\nnul \0 inside\n[encrypted] no directive\nno line end"s;
    const std::string editor = scripted_editor(article);
    // The quotes, blanks, dollar sign and semicolon would split or change the name if it reached
    // the shell unquoted.
    const std::string article_path = path("my 'article' $x;.txt");

    std::string report;
    EXPECT_EQ(run({"envel", editor, article_path}, report), 0);
    EXPECT_EQ(read_file(article_path), article);
    EXPECT_EQ(entries(path("tmp")), std::vector<std::string>{});
    // Comparing with banner() alone would hold even if both reports were empty.
    EXPECT_EQ(report.rfind("envel - ", 0), 0u) << report;
    EXPECT_EQ(report, banner());
}

TEST_F(envel_main_test, wrong_argument_count_ends_with_status_1_before_the_editor_runs)
{
    const std::string expected = banner() + "Incorrect number of command-line args!";
    const std::vector<std::vector<std::string>> calls = {
        {"envel"},
        {"envel", "touch ran"},
        {"envel", "touch ran", path("article"), "extra"},
    };
    for (const auto& call : calls) {
        SCOPED_TRACE(call.size());
        std::string report;
        EXPECT_EQ(run(call, report), 1);
        EXPECT_EQ(report, expected);
        EXPECT_FALSE(exists("ran"));
        EXPECT_FALSE(exists("article"));
    }
}

TEST_F(envel_main_test, failing_editor_ends_with_status_2_and_no_temporary_files)
{
    const std::string banner_text = banner();
    const std::string ending = "Error executing editor!";
    struct editor_case {
        const char* editor;
        bool shell_reports;
    };
    // The semicolon ends the exit command before the article path added behind it, so the shell
    // leaves with 7. For an unknown command the shell adds a message in its own words, so only the
    // start and end of that report are compared.
    for (const editor_case& c : {editor_case{"false", false}, editor_case{"exit 7;", false},
                                 editor_case{"no-such-editor-anywhere", true}}) {
        SCOPED_TRACE(c.editor);
        std::string report;
        EXPECT_EQ(run({"envel", c.editor, path("article")}, report), 2);
        if (c.shell_reports) {
            EXPECT_EQ(report.rfind(banner_text, 0), 0u) << report;
            // In a shorter report the subtraction below would wrap around and substr would throw.
            ASSERT_GE(report.size(), ending.size());
            EXPECT_EQ(report.substr(report.size() - ending.size()), ending) << report;
        } else {
            EXPECT_EQ(report, banner_text + ending);
        }
        EXPECT_EQ(entries(path("tmp")), std::vector<std::string>{});
        EXPECT_FALSE(exists("article"));
    }
}

TEST_F(envel_main_test, directive_replaces_the_body_with_pgp_output_under_the_header)
{
    // The script stores its arguments, each ended by a NUL, then prints a line and copies its
    // input, so the article shows what pgp was given: the body without the directive line.
    install_command("pgp", "printf '%s\\0' \"$@\" > \"$ENVEL_TEST_ARGS\"\necho ARMORED\ncat\n");
    set_env("ENVEL_TEST_ARGS", path("arguments"));
    // The recipient's name asks gpg for the groups of a keyring of its own.
    set_env("GNUPGHOME", path("gnupg"));
    const std::string header = "From: bob@example.org\nTo: alice@example.org\n\n";
    const std::string editor = scripted_editor(header + "[encrypt]\nsecret\n");

    std::string report;
    hang_guard guard;
    EXPECT_EQ(run({"envel", editor, path("article")}, report), 0);
    EXPECT_EQ(read_file(path("article")), header + "ARMORED\nsecret\n");
    // If the script never ran there is no such file, and the empty string makes the comparison
    // fail. The directive names nobody, so the recipient comes from the To line.
    EXPECT_EQ(split_arguments(read_file(path("arguments")).value_or("")),
              (std::vector<std::string>{"-waft", "-e", "<alice@example.org>"}));
    EXPECT_EQ(entries(path("tmp")), std::vector<std::string>{});
    EXPECT_EQ(report, banner());
}

}  // namespace
