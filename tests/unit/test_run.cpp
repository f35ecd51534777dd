#include "envel.h"
#include "fixture.h"

#include <sys/wait.h>

namespace {

using namespace std::string_literals;

// A line of length characters with text written in at each of the offsets:
// where a reader in pieces of 254, 255 or 256 bytes would start a piece.
std::string line_with_text_at(size_t length, const std::string& text)
{
    std::string line(length, 'x');
    for (size_t offset : {254, 510, 1024})
        line.replace(offset, text.size(), text);
    return line;
}

// Splits the NUL-terminated arguments that the stand-in pgp recorded.
std::vector<std::string> split_arguments(const std::string& recorded)
{
    std::vector<std::string> arguments;
    size_t start = 0;
    for (size_t end; (end = recorded.find('\0', start)) != std::string::npos; start = end + 1)
        arguments.push_back(recorded.substr(start, end - start));
    return arguments;
}

// --- search_header -----------------------------------------------------------

struct header_case {
    const char* name;
    std::string header;
    int status;
    std::string recipient;
    std::string signer;
};

void PrintTo(const header_case& c, std::ostream* os)
{
    *os << c.name;
}

std::vector<header_case> header_cases()
{
    return {
        {"one_address", "To: alice@example.org\n\n", 0, "alice@example.org", ""},
        {"name_and_address_gives_the_first_word", "To: Alice Smith <alice@x>\n", 0, "Alice", ""},
        {"two_addresses_give_the_first_with_its_comma", "To: a@x, b@y\n", 0, "a@x,", ""},
        {"two_spaces_give_empty_but_count", "To:  alice\n", 0, "", ""},
        {"nothing_behind_the_key_gives_empty_but_counts", "To: \n", 0, "", ""},
        {"from_gives_the_signer", "From: bob@example.org (Bob)\n", 0, "", "bob@example.org"},
        {"lower_case_key_is_not_a_header", "to: alice\nfrom: bob\n", 1, "", ""},
        {"key_without_space_is_not_a_header", "To:alice\nFrom:bob\n", 1, "", ""},
        {"subject_ending_at_the_colon_is_not_a_header", "Subject:\n", 1, "", ""},
        {"key_not_at_line_start_is_not_a_header", " To: alice\nX-To: eve\n", 1, "", ""},
        {"subject_alone_is_a_header", "Subject: hello\n\n", 0, "", ""},
        {"last_to_and_from_lines_win", "To: a\nFrom: b\nTo: c\nFrom: d\n", 0, "c", "d"},
        {"tab_does_not_end_a_value", "To: a\tb c\n", 0, "a\tb", ""},
        {"last_line_without_line_end_gives_the_rest", "Subject: s\nFrom: bob@x", 0, "", "bob@x"},
        {"nul_ends_a_value", "From: b\0ob\n"s, 0, "", "b"},
        {"long_first_line_then_to", "X-Long: " + std::string(10000, 'x') + "\nTo: bob\n", 0, "bob", ""},
        {"key_inside_a_long_line_is_not_a_header", line_with_text_at(10000, "To: mallory ") + "\n", 1,
         "", ""},
    };
}

class search_header_cases : public in_temp_dir, public testing::WithParamInterface<header_case> {};

TEST_P(search_header_cases, takes_first_words_of_the_last_to_and_from_lines)
{
    const header_case& c = GetParam();
    write_file("header", c.header);
    std::string recipient;
    std::string signer;

    EXPECT_EQ(search_header("header", recipient, signer), c.status);
    EXPECT_EQ(recipient, c.recipient);
    EXPECT_EQ(signer, c.signer);
}

INSTANTIATE_TEST_SUITE_P(headers, search_header_cases, testing::ValuesIn(header_cases()),
                         [](const testing::TestParamInfo<header_case>& info) { return info.param.name; });

using search_header_test = in_temp_dir;

TEST_F(search_header_test, missing_file_fails_with_the_open_report)
{
    std::string recipient;
    std::string signer;
    testing::internal::CaptureStderr();
    int status = search_header("missing", recipient, signer);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Open header file: No such file or directory\n");
    EXPECT_EQ(status, 2);
}

// --- scan_directives ---------------------------------------------------------

struct directive_case {
    const char* name;
    std::string body;
    std::string plaintext;
    std::string options;
    bool encrypt;
    bool sign;
    std::string recipient;
    std::string signer;
};

void PrintTo(const directive_case& c, std::ostream* os)
{
    *os << c.name;
}

const char encrypt_option[] = " -e ";
const char sign_option[] = " -s +clearsig=on ";

// Every case starts from the header's recipient "to@x" and signer "from@x".
std::vector<directive_case> directive_cases()
{
    const std::string both = std::string(encrypt_option) + sign_option;
    const std::string long_text = line_with_text_at(10000, "[sign] eve") + "\n";
    return {
        {"no_directive_keeps_the_body", "Hi\0 there\n\n[x]\nno end"s, "Hi\0 there\n\n[x]\nno end"s, "",
         false, false, "to@x", "from@x"},
        {"empty_body", "", "", "", false, false, "to@x", "from@x"},
        {"bare_encrypt_then_sign_keep_the_header_values", "hello\n[encrypt]\nmid\n[sign]\nend\n",
         "hello\nmid\nend\n", both, true, true, "to@x", "from@x"},
        {"sign_before_encrypt_orders_the_options", "[sign]\n[encrypt]\ntext\n", "text\n",
         std::string(sign_option) + encrypt_option, true, true, "to@x", "from@x"},
        {"second_directive_is_plain_text", "[encrypt] alice\ntext\n[encrypt] eve\n[sign]\n[sign] eve\n",
         "text\n[encrypt] eve\n[sign] eve\n", both, true, true, "alice", "from@x"},
        {"keyword_followed_by_letters_counts", "[encrypt]xyz alice more\n", "", encrypt_option, true,
         false, "alice", "from@x"},
        {"keyword_variants_are_plain_lines", "[Encrypt] a\n [encrypt] b\n[encrypta c\n[Sign] d\n[sig] e\n",
         "[Encrypt] a\n [encrypt] b\n[encrypta c\n[Sign] d\n[sig] e\n", "", false, false, "to@x",
         "from@x"},
        {"two_spaces_give_an_empty_value", "[encrypt]  bob\n", "", encrypt_option, true, false, "",
         "from@x"},
        {"space_and_line_end_give_an_empty_value", "[sign] \n", "", sign_option, false, true, "to@x", ""},
        {"tab_does_not_end_a_value", "[sign] a\tb\n", "", sign_option, false, true, "to@x", "a\tb"},
        {"nul_ends_a_value", "[encrypt] al\0ice x\n"s, "", encrypt_option, true, false, "al", "from@x"},
        {"last_line_without_line_end", "text\n[sign] bob", "text\n", sign_option, false, true, "to@x",
         "bob"},
        {"keyword_inside_a_long_line_is_plain_text", long_text, long_text, "", false, false, "to@x",
         "from@x"},
        {"directive_split_by_a_read_block_boundary", std::string(65530, 'x') + "\n[encrypt] bob\nrest\n",
         std::string(65530, 'x') + "\nrest\n", encrypt_option, true, false, "bob", "from@x"},
        {"directive_starting_a_read_block", std::string(65535, 'x') + "\n[sign] bob\n",
         std::string(65535, 'x') + "\n", sign_option, false, true, "to@x", "bob"},
        {"long_directive_line_is_one_directive", "[encrypt] " + std::string(10000, 'a') + "\nrest\n",
         "rest\n", encrypt_option, true, false, std::string(10000, 'a'), "from@x"},
    };
}

class scan_directives_cases : public in_temp_dir, public testing::WithParamInterface<directive_case> {};

TEST_P(scan_directives_cases, copies_all_but_the_first_directive_lines)
{
    const directive_case& c = GetParam();
    write_file("body", c.body);
    directives found;
    std::string recipient = "to@x";
    std::string signer = "from@x";

    EXPECT_EQ(scan_directives("body", "plaintext", found, recipient, signer), 0);
    EXPECT_EQ(read_file("plaintext"), c.plaintext);
    EXPECT_EQ(found.options, c.options);
    EXPECT_EQ(found.encrypt, c.encrypt);
    EXPECT_EQ(found.sign, c.sign);
    EXPECT_EQ(recipient, c.recipient);
    EXPECT_EQ(signer, c.signer);
}

INSTANTIATE_TEST_SUITE_P(bodies, scan_directives_cases, testing::ValuesIn(directive_cases()),
                         [](const testing::TestParamInfo<directive_case>& info) { return info.param.name; });

using scan_directives_test = in_temp_dir;

TEST_F(scan_directives_test, missing_body_fails_before_the_plaintext_is_made)
{
    directives found;
    std::string recipient;
    std::string signer;
    testing::internal::CaptureStderr();
    int status = scan_directives("missing", "plaintext", found, recipient, signer);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "envel: No such file or directory\n");
    EXPECT_EQ(status, 3);
    EXPECT_FALSE(exists("plaintext"));
}

TEST_F(scan_directives_test, unwritable_plaintext_fails)
{
    // A plaintext cut short must never reach pgp, so a full disk fails the
    // scan as a failed open does.
    write_file("body", "[encrypt]\n" + std::string(100000, 's') + "\n");
    struct failure_case {
        const char* plaintext;
        const char* report;
    };
    for (const failure_case& c : {failure_case{"missing-dir/plaintext", "envel: No such file or directory\n"},
                                  failure_case{"/dev/full", "envel: No space left on device\n"}}) {
        SCOPED_TRACE(c.plaintext);
        directives found;
        std::string recipient;
        std::string signer;
        testing::internal::CaptureStderr();
        int status = scan_directives("body", c.plaintext, found, recipient, signer);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.report);
        EXPECT_EQ(status, 3);
    }
}

// --- pgp_command -------------------------------------------------------------

directives asked(bool encrypt, bool sign, bool sign_first = false)
{
    directives found;
    found.encrypt = encrypt;
    found.sign = sign;
    if (sign_first && sign)
        found.options += sign_option;
    if (encrypt)
        found.options += encrypt_option;
    if (!sign_first && sign)
        found.options += sign_option;
    return found;
}

TEST(pgp_command, puts_options_recipient_and_signer_in_their_places)
{
    struct command_case {
        const char* name;
        directives found;
        std::string recipient;
        std::string signer;
        std::string plaintext;
        std::string body;
        std::string command;
    };
    const command_case cases[] = {
        {"encrypt", asked(true, false), "alice", "bob", "P", "B", "pgp  -waft  -e  alice -u bob < P > B"},
        {"sign", asked(false, true), "alice", "bob", "P", "B",
         "pgp  -waft  -s +clearsig=on  alice -u bob < P > B"},
        {"both", asked(true, true), "alice", "bob", "P", "B",
         "pgp  -waft  -e  -s +clearsig=on  alice -u bob < P > B"},
        {"sign_then_encrypt", asked(true, true, true), "alice", "bob", "P", "B",
         "pgp  -waft  -s +clearsig=on  -e  alice -u bob < P > B"},
        {"no_recipient_no_signer", asked(true, false), "", "", "P", "B", "pgp  -waft  -e   < P > B"},
        {"no_recipient", asked(false, true), "", "bob", "P", "B", "pgp  -waft  -s +clearsig=on   -u bob < P > B"},
        {"no_signer", asked(true, false), "alice@example.org", "", "P", "B",
         "pgp  -waft  -e  alice@example.org < P > B"},
        {"quoted_values_and_files", asked(true, false), "a b", "it's", "/t mp/p", "/t mp/b",
         "pgp  -waft  -e  'a b' -u 'it'\\''s' < '/t mp/p' > '/t mp/b'"},
    };
    for (const command_case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(pgp_command(c.found, c.recipient, c.signer, c.plaintext, c.body), c.command);
    }
}

using pgp_command_test = in_temp_dir;

TEST_F(pgp_command_test, each_value_reaches_pgp_as_one_unchanged_argument)
{
    install_command("pgp", "printf '%s\\0' \"$@\" > \"$ENVEL_TEST_ARGS\"\ncat\n");
    set_env("ENVEL_TEST_ARGS", path("arguments"));
    const std::string work = path("work dir 'x' $y;`z`");
    fs::create_directories(work);
    const std::string plaintext = work + "/plain text";
    const std::string body = work + "/body\t'\"";
    write_file(plaintext, "the plaintext\n");

    const std::string values[] = {
        "a b",          "it's",          "\"q\"",           "$HOME",           "$(touch pwned)",
        "`touch pwned`", "x;touch pwned", "a|b&c<d>e*",     "back\\slash",     "tab\there",
        "new\nline",    "'",             "\\'\"$`!#~{}[]?", "\xe2\x82\xac\xff",
    };
    for (const std::string& value : values) {
        SCOPED_TRACE(value);
        unlink(path("arguments").c_str());
        std::string command = pgp_command(asked(true, true), value, value + "2", plaintext, body);

        ASSERT_EQ(system(command.c_str()), 0) << command;
        std::optional<std::string> recorded = read_file(path("arguments"));
        ASSERT_TRUE(recorded);
        EXPECT_EQ(split_arguments(*recorded),
                  (std::vector<std::string>{"-waft", "-e", "-s", "+clearsig=on", value, "-u", value + "2"}));
        EXPECT_EQ(read_file(body), "the plaintext\n");
        EXPECT_FALSE(exists("pwned"));
    }
}

// --- shell_quote -------------------------------------------------------------

TEST(shell_quote, leaves_plain_text_bare_and_quotes_the_rest)
{
    const std::pair<std::string, std::string> cases[] = {
        {"", "''"},
        {"alice@example.org", "alice@example.org"},
        {"/tmp/envel-Ab3_x/plain.txt", "/tmp/envel-Ab3_x/plain.txt"},
        {"%+=:,-", "%+=:,-"},
        {"a b", "'a b'"},
        {"'", "''\\'''"},
        {"it's", "'it'\\''s'"},
        {"~user", "'~user'"},
        {"a\nb", "'a\nb'"},
    };
    for (const auto& [text, quoted] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(shell_quote(text), quoted);
    }
}

// What /bin/sh makes of the word: the text that printf %s prints for it.
std::optional<std::string> shell_word(const std::string& word)
{
    std::string command = "printf %s " + word;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return std::nullopt;
    std::string output;
    char buffer[4096];
    size_t got;
    while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        output.append(buffer, got);
    int status = pclose(pipe);
    if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return std::nullopt;
    return output;
}

using shell_quote_test = in_temp_dir;

TEST_F(shell_quote_test, the_shell_reads_the_quoted_text_back_unchanged)
{
    std::string every_byte;
    for (int c = 1; c < 256; ++c)
        every_byte += static_cast<char>(c);
    const std::string texts[] = {
        "plain", "a b", "'", "''", "it's", "\"", "$HOME", "${x:-y}", "$(touch pwned)", "`touch pwned`",
        ";touch pwned", "a|b&c", "<in >out", "*", "?", "[a]", "\\", "\\'", "#comment", "~", "!x",
        "tab\there", "new\nline\n", "-n", "%s%d", every_byte,
    };
    for (const std::string& text : texts) {
        SCOPED_TRACE(text);
        EXPECT_EQ(shell_word(shell_quote(text)), text);
        EXPECT_FALSE(exists("pwned"));
    }
}

// --- write_rebuilt_article and put_rebuilt_article ----------------------------

class rebuild_test : public in_temp_dir {
protected:
    // The two steps as the driver takes them when nothing comes between.
    int rebuild_article(const std::string& article, const std::string& header, const std::string& body)
    {
        std::string rebuilt;
        if (write_rebuilt_article(article, header, body, rebuilt) != 0)
            return 4;
        return put_rebuilt_article(rebuilt, article);
    }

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

TEST_F(rebuild_test, a_missing_article_is_not_created)
{
    write_file("header", "To: a\n\n");
    write_file("body", "armored\n");

    testing::internal::CaptureStderr();
    int status = rebuild_article("article", "header", "body");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "article file: No such file or directory\n");
    EXPECT_EQ(status, 4);
    EXPECT_FALSE(exists("article"));
    EXPECT_EQ(leftovers("."), std::vector<std::string>{});
}

// --- envel_main --------------------------------------------------------------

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
        return "sh -c 'cat \"$ENVEL_TEST_KNOWN\" > \"$1\"' editor";
    }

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
    const std::string article_path = path("my 'article' $x;.txt");

    std::string report;
    EXPECT_EQ(run({"envel", editor, article_path}, report), 0);
    EXPECT_EQ(read_file(article_path), article);
    EXPECT_EQ(entries(path("tmp")), std::vector<std::string>{});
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
    for (const editor_case& c : {editor_case{"false", false}, editor_case{"exit 7;", false},
                                 editor_case{"no-such-editor-anywhere", true}}) {
        SCOPED_TRACE(c.editor);
        std::string report;
        EXPECT_EQ(run({"envel", c.editor, path("article")}, report), 2);
        if (c.shell_reports) {
            EXPECT_EQ(report.rfind(banner_text, 0), 0u) << report;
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
    install_command("pgp", "printf '%s\\0' \"$@\" > \"$ENVEL_TEST_ARGS\"\necho ARMORED\ncat\n");
    set_env("ENVEL_TEST_ARGS", path("arguments"));
    const std::string header = "From: bob@example.org\nTo: alice@example.org\n\n";
    const std::string editor = scripted_editor(header + "[encrypt]\nsecret\n");

    std::string report;
    EXPECT_EQ(run({"envel", editor, path("article")}, report), 0);
    EXPECT_EQ(read_file(path("article")), header + "ARMORED\nsecret\n");
    EXPECT_EQ(split_arguments(read_file(path("arguments")).value_or("")),
              (std::vector<std::string>{"-waft", "-e", "alice@example.org", "-u", "bob@example.org"}));
    EXPECT_EQ(entries(path("tmp")), std::vector<std::string>{});
    EXPECT_EQ(report, banner());
}

}  // namespace
