// SPDX-License-Identifier: MIT
#include "run.h"

#include "article.h"
#include "command.h"
#include "directives.h"
#include "pause.h"
#include "pgp.h"
#include "prescan.h"
#include "rebuild.h"
#include "version.h"
#include "workdir.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace {

const char banner[] =
    "envel - encryption and signing for mail and news\n"
    "\n"
    "envel " ENVEL_VERSION ", free software under the MIT licence\n"
    "usage: envel EDITOR-COMMAND ARTICLE\n"
    "A body line \"[encrypt] [RECIPIENT]\" encrypts the body, \"[sign] [SIGNER]\" signs it.\n";

const char split_failure[] = "Error splitting article into header & body!";

const char rebuild_failure[] = "Error rebuilding article!";

// A closed standard descriptor would be taken by the first file that envel
// opens, and what the editor or pgp writes to that stream would land in it;
// 1 when /dev/null cannot stand in.
int open_closed_standard_descriptors()
{
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        // The lowest free descriptor is fd itself, since those below it are open.
        if (open("/dev/null", O_RDWR) != fd) {
            perror("/dev/null");
            return 1;
        }
    }
    return 0;
}

// Puts the header file (when named) and pgp's output in the target's place
// and removes the run's files; 4, with the article as the editor left it,
// when any step fails.
int replace_article(const article_target& target, const std::string& header_file,
                    const std::string& body_file, run_directory& directory, pending_removals& pending)
{
    std::string rebuilt;
    int status = write_rebuilt_article(target, header_file, body_file, pending, rebuilt);
    // The working files go before the rebuilt article takes the article's
    // place, so that a run which cannot remove them still ends with the
    // article as the editor left it.
    if (status == 0 && remove_run_files(directory, pending) != 0) {
        discard_rebuilt_article(rebuilt, pending);
        status = 4;
    }
    if (status == 0)
        status = put_rebuilt_article(rebuilt, target, pending);
    if (status != 0)
        fputs(rebuild_failure, stderr);
    return status;
}

// The stages from the split on, in the run directory; the run's status. The
// working files are left to the run's ending, which removes them whatever
// the status; only a rebuild removes them itself, before its rename.
int process_article(const std::string& article, run_directory& directory, pending_removals& pending)
{
    const std::string& header_file = directory.header_file;
    const std::string& body_file = directory.body_file;
    const std::string& plaintext_file = directory.plaintext_file;

    if (split_header(article, header_file, body_file) != 0) {
        fputs(split_failure, stderr);
        return 5;
    }

    correspondents values;
    int header_status = search_header(header_file, values);
    if (header_status == 1) {
        // Without a header the whole article is the text to work on.
        if (join_header_to_body(header_file, body_file) != 0) {
            fputs(split_failure, stderr);
            return 5;
        }
    } else if (header_status != 0) {
        fputs(split_failure, stderr);
        return 5;
    }

    directives found;
    const body_start start = header_status == 0 ? body_start::behind_header : body_start::article_start;
    if (scan_directives(body_file, plaintext_file, start, found, values) != 0)
        return 3;

    if (found.encrypt || found.sign) {
        article_target target;
        if (prepare_rebuild(article, target) != 0) {
            fputs(rebuild_failure, stderr);
            return 4;
        }
        if (run_pgp(found, values, plaintext_file, body_file, pending) != 0)
            return 2;
        return replace_article(target, header_status == 0 ? header_file : std::string(), body_file,
                               directory, pending);
    }
    return 0;
}

// The run from the editor on: the editor, then, when the article may hold a
// directive, the stages in the run directory; every ending has removed the
// working files.
int edit_and_process(const std::string& editor_command, const std::string& article,
                     pending_removals& pending);

}  // namespace

int envel_main(int argc, char** argv)
{
    if (open_closed_standard_descriptors() != 0)
        return 1;
    fputs(banner, stderr);
    pending_removals pending;
    if (pending.catch_signals() != 0)
        return 1;
    if (argc != 3) {
        fputs("Incorrect number of command-line args!", stderr);
        return 1;
    }
    // Nothing of the message is left by then but the article, so a user who
    // walks away from the pause leaves no copy behind.
    return pause_after_failure(edit_and_process(argv[1], argv[2], pending));
}

namespace {

int edit_and_process(const std::string& editor_command, const std::string& article,
                     pending_removals& pending)
{
    std::string command = editor_command + " " + shell_quote(article);
    if (run_command(command, pending, command_kind::editor) != 0) {
        fputs("Error executing editor!", stderr);
        return 2;
    }

    if (prescan_article(article) == prescan_result::no_directive)
        return 0;

    run_directory directory;
    if (make_run_directory(directory, pending) != 0) {
        fputs(split_failure, stderr);
        return 5;
    }
    int status = process_article(article, directory, pending);
    // Every ending removes the working files; on a failure the article, as
    // the editor left it, holds the whole message. A removal that fails is
    // reported, and fails a run that had not failed already.
    if (remove_run_files(directory, pending) != 0 && status == 0)
        status = 3;
    return status;
}

}  // namespace
