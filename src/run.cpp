// SPDX-License-Identifier: MIT
#include "run.h"

#include "command.h"
#include "copy.h"
#include "layout.h"
#include "pause.h"
#include "pgp.h"
#include "prescan.h"
#include "rebuild.h"
#include "version.h"
#include "workdir.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <string>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

const char banner[] =
    "envel - encryption and signing for mail and news\n"
    "\n"
    "envel " ENVEL_VERSION ", free software under the MIT licence\n"
    "usage: envel EDITOR-COMMAND ARTICLE\n"
    "A body line \"[encrypt] [RECIPIENT]\" encrypts the body, \"[sign] [SIGNER]\" signs it.\n";

const char split_failure[] = "Error splitting article into header & body!";

const char rebuild_failure[] = "Error rebuilding article!";

const char near_miss_question[] =
    "The message is NOT encrypted or signed by it.\n"
    "Press e and Enter to edit it, or Enter to go on.";

// What the stages return when the run goes on to the next; else they return
// the run's status, or edit_again.
constexpr int run_goes_on = -1;

// A line that looks like a directive is reported, so that the message does
// not go out in clear without a word; at a terminal the user may edit it
// before the run goes on.
int warn_of_near_misses(const std::vector<near_miss>& lines)
{
    if (lines.empty())
        return run_goes_on;
    for (const near_miss& line : lines)
        report_near_miss(line);
    return asks_to_edit(near_miss_question) ? edit_again : run_goes_on;
}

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

// Runs one stage and returns its status; a stage that runs out of memory
// ends the run with the stage's own failure status.
template <typename Stage>
int in_stage(int failure_status, Stage stage)
{
    try {
        return stage();
    } catch (const std::bad_alloc&) {
        // What the stage had made is gone with its unwinding; the ending
        // removes the working files, as on any failure.
        fprintf(stderr, "envel: out of memory\n");
        return failure_status;
    }
}

// The core of a run may hold the message, and a process of the user's that
// could trace envel could read it; a SIGCHLD ignored by the caller, which
// carries across exec, would have the system reap the editor and pgp before
// envel could wait for them. 1 when either cannot be set.
int protect_process()
{
#ifndef ENVEL_TRACEABLE
    // Left out only of the test build that an unprivileged strace traces,
    // which is never installed.
    if (prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0) {
        perror("not dumpable");
        return 1;
    }
#endif
    struct sigaction default_action = {};
    default_action.sa_handler = SIG_DFL;
    sigemptyset(&default_action.sa_mask);
    if (sigaction(SIGCHLD, &default_action, nullptr) != 0) {
        perror("signal action");
        return 1;
    }
    return 0;
}

// Whether the editor command holds nothing but blanks: the shell would then
// run the article as the command.
bool is_blank(const char* command)
{
    return command[strspn(command, " \t\n")] == '\0';
}

// The article's path as the editor gets it: one that begins with "-" or "+"
// would be read as an option.
std::string path_for_editor(const std::string& article)
{
    if (!article.empty() && (article[0] == '-' || article[0] == '+'))
        return "./" + article;
    return article;
}

// A FIFO, a device or a directory at the article's path is not read; 5.
int refuse_irregular_article(const std::string& article)
{
    fprintf(stderr, "Article is not a regular file: %s\n", article.c_str());
    fputs(split_failure, stderr);
    return 5;
}

// Reads where the article's header ends and where its directive lines
// stand; 5 or 3 on failure.
int read_article_layout(const std::string& article, descriptor& fd, article_layout& layout,
                        const directive_found& found)
{
    // Non-blocking, so that a FIFO put at the article's path cannot stop the
    // run; a regular file reads the same either way.
    fd = descriptor(open(article.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!fd.is_open()) {
        perror("open article file");
        fputs(split_failure, stderr);
        return 5;
    }
    // The prescan saw a regular file; this is the one that pgp will read.
    struct stat status_of_article;
    if (fstat(fd.get(), &status_of_article) != 0) {
        perror("read article file");
        fputs(split_failure, stderr);
        return 5;
    }
    if (!S_ISREG(status_of_article.st_mode))
        return refuse_irregular_article(article);
    int status = read_layout(fd.get(), layout, found);
    layout.as_read = status_of_article;
    if (status == 5)
        fputs(split_failure, stderr);
    return status;
}

// Makes the rebuilt article with the header in it, has pgp write its output
// behind it, and puts it in the target's place; the run's status.
int encrypt_or_sign(const article_layout& layout, const correspondents& used, group_listing& groups,
                    key_listing& keys, descriptor& article, const article_target& target, run_directory& directory,
                    pending_removals& pending)
{
    rebuilt_article rebuilt(pending);
    if (rebuilt.create(target, article.get(), layout.has_header ? layout.body_offset : 0) != 0) {
        fputs(rebuild_failure, stderr);
        return 4;
    }
    correspondents names;
    if (choose_key_names(used, groups, keys, names) != 0)
        return 2;
    pgp_streams streams;
    streams.article = article.get();
    streams.plaintext = plaintext_ranges(layout);
    streams.input_fifo = directory.plaintext_file;
    streams.output_fifo = directory.body_file;
    streams.fifo_directory = directory.handle.get();
    streams.input_made = directory.plaintext_made;
    streams.output_made = directory.body_made;
    streams.rebuilt = rebuilt.fd();
    streams.rebuilt_size = layout.has_header ? layout.body_offset : 0;
    streams.remove_fifos = [&] { return remove_run_files(directory, pending); };
    int status = run_pgp(layout.found, names, streams, pending);
    if (status == 0 && article.close() != 0) {
        perror("close article file");
        status = 4;
    }
    // The working files go before the rebuilt article takes the article's
    // place, so that a run which cannot remove them still ends with the
    // article as the editor left it; most often pgp's first output has
    // removed them already.
    if (status == 0 && remove_run_files(directory, pending) != 0)
        status = 4;
    if (status == 0)
        status = rebuilt.commit();
    if (status == 4)
        fputs(rebuild_failure, stderr);
    return status;
}

// The stages from the article's read on, for an article that may hold a
// directive; the run's status. Every ending removes the working files; on a
// failure the article, as the editor left it, holds the whole message. A
// removal that fails is reported, and fails a run that had not failed
// already.
int process_article(const std::string& article, pending_removals& pending)
{
    // gpg lists its groups and its keys while the run reads the article and
    // makes its files: from the first directive line on, for the recipients
    // once an "[encrypt]" line uses them, and for the signer at once, since
    // a "[sign]" line most often follows and one address costs little.
    group_listing groups(pending);
    key_listing keys(pending);
    const directive_found start_queries = [&](const directives& found, const correspondents& values) {
        correspondents wanted;
        if (found.encrypt)
            wanted.recipients = values.recipients;
        wanted.signer = values.signer;
        groups.start_for(wanted);
        keys.start_for(wanted);
    };
    descriptor fd;
    article_layout layout;
    int status = in_stage(5, [&] { return read_article_layout(article, fd, layout, start_queries); });
    if (status != 0)
        return status;
    status = in_stage(5, [&] { return warn_of_near_misses(layout.near_misses); });
    if (status != run_goes_on)
        return status;
    if (!(layout.found.encrypt || layout.found.sign))
        return 0;
    correspondents used;
    status = in_stage(2, [&] { return values_in_use(layout.found, layout.values, used); });
    if (status != 0)
        return status;
    // What the directive lines found later added is asked for now.
    status = in_stage(2, [&] {
        groups.start_for(used);
        keys.start_for(used);
        return 0;
    });
    if (status != 0)
        return status;
    article_target target;
    status = in_stage(4, [&] {
        if (prepare_rebuild(article, layout.as_read, target) == 0)
            return 0;
        fputs(rebuild_failure, stderr);
        return 4;
    });
    if (status != 0)
        return status;
    run_directory directory;
    status = in_stage(5, [&] {
        if (make_run_directory(directory, pending) == 0)
            return 0;
        fputs(split_failure, stderr);
        return 5;
    });
    if (status == 0)
        status = in_stage(2, [&] {
            return encrypt_or_sign(layout, used, groups, keys, fd, target, directory, pending);
        });
    if (remove_run_files(directory, pending) != 0 && status == 0)
        status = 3;
    return status;
}

int edit_article(const char* editor, const std::string& article, pending_removals& pending)
{
    std::string command = std::string(editor) + " " + shell_quote(path_for_editor(article));
    if (run_command(command, pending, command_kind::editor) != 0) {
        fputs("Error executing editor!", stderr);
        return 2;
    }
    return run_goes_on;
}

// A run without a directive ends here, as does one whose article is no
// regular file.
int prescan(const std::string& article)
{
    std::vector<near_miss> near_misses;
    switch (prescan_article(article, near_misses)) {
    case prescan_result::no_directive: {
        const int status = warn_of_near_misses(near_misses);
        return status == run_goes_on ? 0 : status;
    }
    case prescan_result::not_regular_file:
        return refuse_irregular_article(article);
    case prescan_result::may_hold_directive:
        break;
    }
    return run_goes_on;
}

// The run from the editor on: the editor, then, when the article may hold a
// directive, the stages in the run directory; every ending has removed the
// working files.
int edit_and_process(const char* editor_command, const char* article_path, pending_removals& pending);

}  // namespace

int envel_main(int argc, char** argv)
{
    if (protect_process() != 0)
        return 1;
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
    if (is_blank(argv[1])) {
        fputs("Empty editor command!", stderr);
        return 1;
    }
    // Nothing of the message is left by then but the article, so a user who
    // walks away from a prompt leaves no copy behind.
    return run_until_settled([&] { return edit_and_process(argv[1], argv[2], pending); });
}

namespace {

int edit_and_process(const char* editor_command, const char* article_path, pending_removals& pending)
{
    std::string article;
    int status = in_stage(2, [&] {
        article = article_path;
        return edit_article(editor_command, article, pending);
    });
    if (status == run_goes_on)
        status = in_stage(5, [&] { return prescan(article); });
    if (status != run_goes_on)
        return status;
    return process_article(article, pending);
}

}  // namespace
