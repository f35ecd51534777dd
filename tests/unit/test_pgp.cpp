// SPDX-License-Identifier: MIT
#include "pgp.h"
#include "fixture.h"
#include "streams_fixture.h"

#include <sys/wait.h>

namespace {

using namespace std::string_literals;

// --- pgp_command -------------------------------------------------------------

directives asked(bool encrypt, bool sign, bool sign_first = false)
{
    directives found;
    found.encrypt = encrypt;
    found.sign = sign;
    // The order of the appends is the order of the options in the command. The two conditions on
    // sign_first exclude each other, so sign_option is added at most once, and sign_first without
    // sign changes nothing.
    if (sign_first && sign)
        found.options += sign_option;
    if (encrypt)
        found.options += encrypt_option;
    if (!sign_first && sign)
        found.options += sign_option;
    return found;
}

TEST(pgp_command, puts_options_recipients_and_signer_in_their_places)
{
    struct command_case {
        const char* name;
        directives found;
        correspondents names;
        std::string plaintext;
        std::string body;
        std::string command;
    };
    // The commands are compared byte for byte, so the doubled spaces around the options count. An
    // empty signer drops "-u" altogether, and an empty recipient list leaves only its spaces. File
    // names are quoted like the other values.
    const command_case cases[] = {
        {"encrypt", asked(true, false), {{"alice"}, "bob"}, "P", "B", "pgp  -waft  -e  alice -u bob < P > B"},
        {"sign", asked(false, true), {{"alice"}, "bob"}, "P", "B",
         "pgp  -waft  -s +clearsig=on  alice -u bob < P > B"},
        {"both", asked(true, true), {{"alice"}, "bob"}, "P", "B",
         "pgp  -waft  -e  -s +clearsig=on  alice -u bob < P > B"},
        {"sign_then_encrypt", asked(true, true, true), {{"alice"}, "bob"}, "P", "B",
         "pgp  -waft  -s +clearsig=on  -e  alice -u bob < P > B"},
        {"several_recipients_in_order", asked(true, true), {{"<a@x>", "team", "0xABCD1234"}, "<b@x>"}, "P", "B",
         "pgp  -waft  -e  -s +clearsig=on  '<a@x>' team 0xABCD1234 -u '<b@x>' < P > B"},
        {"no_recipient_no_signer", asked(true, false), {}, "P", "B", "pgp  -waft  -e   < P > B"},
        {"no_recipient", asked(false, true), {{}, "bob"}, "P", "B", "pgp  -waft  -s +clearsig=on   -u bob < P > B"},
        {"no_signer", asked(true, false), {{"alice@example.org"}, ""}, "P", "B",
         "pgp  -waft  -e  alice@example.org < P > B"},
        {"quoted_values_and_files", asked(true, false), {{"a b"}, "it's"}, "/t mp/p", "/t mp/b",
         "pgp  -waft  -e  'a b' -u 'it'\\''s' < '/t mp/p' > '/t mp/b'"},
    };
    for (const command_case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(pgp_command(c.found, c.names, c.plaintext, c.body), c.command);
    }
}

using pgp_command_test = in_temp_dir;

TEST_F(pgp_command_test, each_value_reaches_pgp_as_one_unchanged_argument)
{
    install_command("pgp", "printf '%s\\0' \"$@\" > \"$ENVEL_TEST_ARGS\"\ncat\n");
    set_env("ENVEL_TEST_ARGS", path("arguments"));
    // The directory and the file names hold quotes, blanks, "$", ";" and backquotes, so the
    // redirection targets are put to the same test as the arguments.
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
        // The suffixes keep the three values apart: "a b" goes in with "a b1" as second recipient
        // and "a b2" as signer, so a swapped or dropped one shows in the comparison below.
        std::string command = pgp_command(asked(true, true), {{value, value + "1"}, value + "2"}, plaintext, body);

        ASSERT_EQ(system(command.c_str()), 0) << command;
        std::optional<std::string> recorded = read_file(path("arguments"));
        ASSERT_TRUE(recorded);
        EXPECT_EQ(split_arguments(*recorded),
                  (std::vector<std::string>{"-waft", "-e", "-s", "+clearsig=on", value, value + "1", "-u", value + "2"}));
        EXPECT_EQ(read_file(body), "the plaintext\n");
        // Some values carry the command touch pwned; had the shell run it instead of passing it on
        // as text, this file would exist.
        EXPECT_FALSE(exists("pwned"));
    }
}

using run_pgp_test = through_fifos;

// pgp's status alone does not make a run good: it has to have read all of
// the plaintext and written something.
TEST_F(run_pgp_test, a_pgp_that_succeeds_without_reading_all_or_writing_fails)
{
    directives found;
    found.options = encrypt_option;
    found.encrypt = true;
    const correspondents names = {{"<alice@x>"}, ""};
    struct output_case {
        const char* pgp;
        int status;
        const char* report;
    };
    for (const output_case& c : {output_case{"cat >/dev/null\n", 2, ""},
                                 output_case{"head -c 1\n", 2, "pgp ended before it had read the whole message\n"},
                                 output_case{"exit 0\n", 2, "pgp ended before it had read the whole message\n"},
                                 output_case{"cat\n", 0, ""}}) {
        SCOPED_TRACE(c.pgp);
        ASSERT_TRUE(lay_out("To: a@x\n\n[encrypt]\n" + short_lines(300000)));
        install_command("pgp", c.pgp);
        const std::string command = pgp_command(found, names, streams_.input_fifo, streams_.output_fifo);
        pending_removals pending;
        testing::internal::CaptureStderr();
        int status = run_pgp(found, names, streams_, pending);
        std::string report = testing::internal::GetCapturedStderr();
        EXPECT_EQ(status, c.status);
        // The specific line, if there is one, comes before the general one with the command. The
        // inner parentheses make a std::string first, since c.report and the literal are both
        // plain character pointers and cannot be added.
        EXPECT_EQ(report, c.status == 0 ? "" : c.report + ("Error executing pgp!Command-line: " + command + "\n"));
    }
}

// --- shell_quote -------------------------------------------------------------

TEST(shell_quote, leaves_plain_text_bare_and_quotes_the_rest)
{
    // An empty text becomes '' so that it remains a word. A single quote cannot stand within
    // single quotes, so it closes them, follows as \' and opens them again: it's becomes
    // 'it'\''s'. "~user" is quoted because the shell would expand it.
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
    // The format is fixed, so "%" and backslashes in the word print as they are. A word that the
    // shell splits shows too: an unquoted a b would print as "ab", because printf repeats %s
    // without a separator.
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
    // A shell that rejects the word, for instance over an unclosed quote, exits with a status
    // other than 0. The caller then gets nullopt, which equals no text, not even an empty one.
    if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return std::nullopt;
    return output;
}

using shell_quote_test = in_temp_dir;

TEST_F(shell_quote_test, the_shell_reads_the_quoted_text_back_unchanged)
{
    std::string every_byte;
    // Starts at 1 because a command line is a C string and ends at the first NUL.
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

}  // namespace
