// SPDX-License-Identifier: MIT
#include "pgp.h"


#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace {

bool looks_like_option(const std::string& value)
{
    return !value.empty() && (value[0] == '-' || value[0] == '+');
}

// The first recipient or signer that pgp would read as an option, or null.
const std::string* value_like_option(const correspondents& values)
{
    for (const std::string& recipient : values.recipients) {
        if (looks_like_option(recipient))
            return &recipient;
    }
    return looks_like_option(values.signer) ? &values.signer : nullptr;
}

// pgp reads its input from a file, so GnuPG cannot find the terminal for a
// passphrase prompt unless it is told.
void tell_gnupg_the_terminal()
{
    if (getenv("GPG_TTY") || !isatty(STDERR_FILENO))
        return;
    const char* terminal = ttyname(STDERR_FILENO);
    if (terminal && setenv("GPG_TTY", terminal, 0) != 0)
        perror("GPG_TTY");
}

// The shell's own report ("pgp: not found") says what went wrong but not
// what to do about it.
void suggest_remedy(int shell_status)
{
    if (shell_status == 127)
        fprintf(stderr, "pgp was not found: install it (on Debian: apt-get install pgpgpg)\n");
    else if (shell_status == 126)
        fprintf(stderr, "pgp could not be executed: reinstall it (on Debian: apt-get install --reinstall pgpgpg)\n");
}

}  // namespace

std::string shell_quote(const std::string& text)
{
    static const char plain[] =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789@%+=:,./_-";
    if (!text.empty() && text.find_first_not_of(plain) == std::string::npos)
        return text;
    std::string quoted = "'";
    for (char c : text) {
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    quoted += '\'';
    return quoted;
}

std::string pgp_command(const directives& found, const correspondents& names,
                        const std::string& plaintext_file, const std::string& body_file)
{
    std::string command = "pgp  -waft " + found.options + " ";
    for (size_t i = 0; i < names.recipients.size(); ++i)
        command += (i == 0 ? "" : " ") + shell_quote(names.recipients[i]);
    if (!names.signer.empty())
        command += " -u " + shell_quote(names.signer);
    command += " < " + shell_quote(plaintext_file) + " > " + shell_quote(body_file);
    return command;
}

int values_in_use(const directives& found, const correspondents& values, correspondents& used)
{
    // A header's To: is no request to encrypt, nor its From: to sign: an
    // unused value that names no key must not fail the run.
    used = correspondents{};
    if (found.encrypt)
        used.recipients = values.recipients;
    if (found.sign)
        used.signer = values.signer;
    // GnuPG would ask on the terminal, or fail in words of its own.
    if (found.encrypt && used.recipients.empty()) {
        fputs("No recipient for [encrypt]: name one after the keyword", stderr);
        fputc('\n', stderr);
        fputs("Error executing pgp!", stderr);
        return 2;
    }
    // pgp reads any argument that begins with "-" or "+" as an option, such
    // as "-o FILE"; quoting cannot help, so such a value never runs.
    if (const std::string* value = value_like_option(used)) {
        fprintf(stderr, "Refusing recipient or signer that looks like an option: %s\n", value->c_str());
        fputs("Error executing pgp!", stderr);
        return 2;
    }
    return 0;
}

int choose_key_names(const correspondents& used, group_listing& groups, key_listing& keys, correspondents& names)
{
    if (name_keys(used, groups, names) != 0) {
        fputs("Error executing pgp!", stderr);
        return 2;
    }
    // A member of a group goes as gpg.conf writes it.
    if (const std::string* value = value_like_option(names)) {
        fprintf(stderr, "Refusing recipient or signer that looks like an option: %s\n", value->c_str());
        fputs("Error executing pgp!", stderr);
        return 2;
    }
    if (keys.check(names) != 0) {
        fputs("Error executing pgp!", stderr);
        return 2;
    }
    return 0;
}

int run_pgp(const directives& found, const correspondents& names, const pgp_streams& streams,
            pending_removals& pending)
{
    std::string command = pgp_command(found, names, streams.input_fifo, streams.output_fifo);
    tell_gnupg_the_terminal();
    pgp_outcome outcome;
    int status = stream_through_pgp(command, streams, pending, outcome);
    if (status == 4)
        return 4;
    if (status == 0 && outcome.shell_status == 0 && !outcome.read_whole_plaintext)
        fprintf(stderr, "pgp ended before it had read the whole message\n");
    if (status == 0 && !outcome.output_ended)
        fprintf(stderr, "pgp's output was still open after pgp ended\n");
    // One that exits 0 without any output would leave the article with an
    // empty body.
    if (status != 0 || outcome.shell_status != 0 || !outcome.read_whole_plaintext || !outcome.output_ended ||
        outcome.output_size == 0) {
        suggest_remedy(outcome.shell_status);
        fprintf(stderr, "Error executing pgp!Command-line: %s\n", command.c_str());
        return 2;
    }
    return 0;
}
