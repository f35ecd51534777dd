// SPDX-License-Identifier: MIT
// The least program that does the durable job of a directive run, the limit
// that bench/run measures envel's directive runs against: it runs the editor
// through `sh -c` on the article, writes the article's header into a new
// file beside it, has `sh -c PGP-COMMAND` read the body from the article
// itself and write its output straight behind the header, gives the new file
// the article's permissions, fsyncs it and renames it over the article.
//
// When the command encrypts, it first reads GnuPG's groups, as
// `gpg --batch --with-colons --list-config group` lists them, since a
// recipient's address goes to GnuPG in angle brackets only when no group has
// that name: the job names exactly the keys meant. With -n it does not, which
// gives the limit of an encrypting run that trusts the address to be no
// group.
//
// It knows only what the benchmark's articles need: a header is the first
// paragraph when the first line holds a colon before any blank, the
// directives are the lines at the start of the body that begin with "[",
// and both fit in the article's first 64 KiB; the PGP-COMMAND names the
// options, recipients and signer that envel finds in the article.
//
// usage: limit [-n] EDITOR-COMMAND ARTICLE PGP-COMMAND
#define _GNU_SOURCE
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

enum { BLOCK = 64 * 1024 };

static int fail(const char* what, const char* new_file)
{
    perror(what);
    if (new_file)
        unlink(new_file);
    return 1;
}

// The length of the header in START, its empty line included; 0 for none.
static size_t header_length(const char* start, size_t size)
{
    size_t first_line = strcspn(start, "\n");
    size_t colon = strcspn(start, ":");
    if (colon >= first_line || colon > strcspn(start, " \t"))
        return 0;
    const char* end = memmem(start, size, "\n\n", 2);
    return end ? (size_t)(end - start) + 2 : 0;
}

// Reads what gpg lists of its groups to the end; 0, or 1 when gpg cannot be
// asked.
static int read_groups(void)
{
    int ends[2];
    if (pipe(ends) != 0)
        return 1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, ends[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, ends[0]);
    char* args[] = {"gpg", "--batch", "--with-colons", "--list-config", "group", NULL};
    pid_t child;
    int error = posix_spawnp(&child, "gpg", &actions, NULL, args, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(ends[1]);
    if (error != 0)
        return 1;
    char buffer[4096];
    while (read(ends[0], buffer, sizeof buffer) > 0) {
    }
    close(ends[0]);
    int status;
    return waitpid(child, &status, 0) == child ? 0 : 1;
}

int main(int argc, char** argv)
{
    int ask_groups = 1;
    if (argc == 5 && strcmp(argv[1], "-n") == 0) {
        ask_groups = 0;
        --argc;
        ++argv;
    }
    if (argc != 4) {
        fputs("usage: limit [-n] EDITOR-COMMAND ARTICLE PGP-COMMAND\n", stderr);
        return 2;
    }
    const char* article = argv[2];
    char editor[4096];
    snprintf(editor, sizeof editor, "%s '%s'", argv[1], article);
    if (system(editor) != 0)
        return 1;

    int in = open(article, O_RDONLY);
    if (in < 0)
        return fail("open article", NULL);
    static char start[BLOCK + 1];
    ssize_t got = read(in, start, BLOCK);
    if (got < 0)
        return fail("read article", NULL);
    start[got] = '\0';
    size_t header = header_length(start, (size_t)got);
    size_t body = header;
    while (body < (size_t)got && start[body] == '[') {
        const char* end = memchr(start + body, '\n', (size_t)got - body);
        if (!end)
            return fail("directive line beyond the first block", NULL);
        body = (size_t)(end - start) + 1;
    }
    if (lseek(in, (off_t)body, SEEK_SET) < 0)
        return fail("seek article", NULL);

    if (ask_groups && strstr(argv[3], " -e ") && read_groups() != 0)
        return fail("ask gpg for its groups", NULL);

    char new_file[4096];
    snprintf(new_file, sizeof new_file, "%s.limit-XXXXXX", article);
    int out = mkstemp(new_file);
    if (out < 0)
        return fail("create new article", NULL);
    struct stat status;
    if (fstat(in, &status) != 0 || fchmod(out, status.st_mode & 07777) != 0)
        return fail("permissions of the new article", new_file);
    if (write(out, start, header) != (ssize_t)header)
        return fail("write header", new_file);

    if (dup2(in, STDIN_FILENO) < 0 || dup2(out, STDOUT_FILENO) < 0)
        return fail("dup2", new_file);
    if (system(argv[3]) != 0) {
        fputs("limit: pgp failed\n", stderr);
        unlink(new_file);
        return 1;
    }
    if (fsync(out) != 0)
        return fail("fsync new article", new_file);
    if (close(out) != 0)
        return fail("close new article", new_file);
    if (rename(new_file, article) != 0)
        return fail("rename new article", new_file);
    return 0;
}
