// SPDX-License-Identifier: MIT
// The least program that does the durable job of a directive run, the limit
// that bench/run measures envel's directive runs against: it runs the editor
// through `sh -c` on the article, writes the article's header into a new
// file beside it, has `sh -c PGP-COMMAND` read the body from the article
// itself and write its output straight behind the header, starts the
// writeback of that output every 64 KiB as it grows (as envel does, so that
// the flush at the end finds little left to write), gives the new file the
// article's permissions, fsyncs it and renames it over the article.
//
// When the command encrypts, it reads GnuPG's groups, as
// `gpg --batch --with-colons --list-config group` lists them, since a
// recipient's address goes to GnuPG in angle brackets only when no group has
// that name: the job names exactly the keys meant. With -n it does not, which
// gives the limit of an encrypting run that trusts the address to be no
// group. With -k it also lists the keys of the addresses that PGP-COMMAND
// names in angle brackets, once, as
// `gpg --batch --with-colons --with-secret --list-keys -- <ADDRESS>...`,
// which tells whether each names exactly one key. Both queries run side by
// side while the new file is made, and pgp starts when both have ended.
//
// It knows only what the benchmark's articles need: a header is the first
// paragraph when the first line holds a colon before any blank, the
// directives are the lines at the start of the body that begin with "[",
// and both fit in the article's first 64 KiB; the PGP-COMMAND names the
// options, recipients and signer that envel finds in the article.
//
// usage: limit [-n] [-k] EDITOR-COMMAND ARTICLE PGP-COMMAND
#define _GNU_SOURCE
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/pidfd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

enum { BLOCK = 64 * 1024, WRITEBACK_STEP = 64 * 1024, MAX_ADDRESSES = 16 };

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

// A query of gpg's, running, whose output is read from `from`.
struct query {
    pid_t child;
    int from;
};

// Starts gpg with ARGS, its output into a pipe; 0, or 1 when it cannot be.
static int start_query(char* const* args, struct query* query)
{
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0)
        return 1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, ends[1], STDOUT_FILENO);
    int error = posix_spawnp(&query->child, "gpg", &actions, NULL, args, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(ends[1]);
    if (error != 0) {
        close(ends[0]);
        return 1;
    }
    query->from = ends[0];
    return 0;
}

// Reads what the query lists to the end and waits for it; 0, or 1.
static int finish_query(struct query* query)
{
    char buffer[4096];
    while (read(query->from, buffer, sizeof buffer) > 0) {
    }
    close(query->from);
    int status;
    return waitpid(query->child, &status, 0) == query->child && WIFEXITED(status) ? 0 : 1;
}

// The words of COMMAND in angle brackets, as the key listing names them;
// their number.
static int addresses_in(const char* command, char* copy, char** addresses)
{
    int count = 0;
    strcpy(copy, command);
    for (char* open = strchr(copy, '<'); open && count < MAX_ADDRESSES; open = strchr(open, '<')) {
        char* close = strchr(open, '>');
        if (!close)
            break;
        close[1] = '\0';
        addresses[count++] = open;
        open = close + 2;
    }
    return count;
}

// Runs `sh -c COMMAND` with IN and OUT as its input and output and starts
// the writeback of what it writes into OUT every WRITEBACK_STEP; 0, or 1.
static int run_pgp(const char* command, int in, int out, off_t written_back)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in, STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out, STDOUT_FILENO);
    char* args[] = {"sh", "-c", (char*)command, NULL};
    pid_t child;
    int error = posix_spawn(&child, "/bin/sh", &actions, NULL, args, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0)
        return 1;
    int watch = pidfd_open(child, 0);
    if (watch < 0)
        return 1;
    // Looks at the output's size each millisecond, or at once when pgp ends.
    for (;;) {
        struct pollfd ended = {watch, POLLIN, 0};
        int ready = poll(&ended, 1, 1);
        struct stat now;
        if (ready < 0 || fstat(out, &now) != 0)
            return 1;
        if (ready > 0)
            break;
        if (now.st_size - written_back >= WRITEBACK_STEP) {
            if (sync_file_range(out, written_back, now.st_size - written_back, SYNC_FILE_RANGE_WRITE) != 0)
                return 1;
            written_back = now.st_size;
        }
    }
    close(watch);
    int status;
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        fputs("limit: pgp failed\n", stderr);
        return 1;
    }
    return 0;
}

int main(int argc, char** argv)
{
    int ask_groups = 1;
    int list_keys = 0;
    for (; argc > 1 && argv[1][0] == '-'; --argc, ++argv) {
        if (strcmp(argv[1], "-n") == 0)
            ask_groups = 0;
        else if (strcmp(argv[1], "-k") == 0)
            list_keys = 1;
        else
            break;
    }
    if (argc != 4) {
        fputs("usage: limit [-n] [-k] EDITOR-COMMAND ARTICLE PGP-COMMAND\n", stderr);
        return 2;
    }
    const char* article = argv[2];
    const char* pgp_command = argv[3];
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

    struct query groups = {0, -1};
    char* group_args[] = {"gpg", "--batch", "--with-colons", "--list-config", "group", NULL};
    if (ask_groups && strstr(pgp_command, " -e ") && start_query(group_args, &groups) != 0)
        return fail("ask gpg for its groups", NULL);
    struct query keys = {0, -1};
    static char addresses_copy[4096];
    char* key_args[6 + MAX_ADDRESSES + 1] = {"gpg", "--batch", "--with-colons", "--with-secret", "--list-keys", "--"};
    if (list_keys && strlen(pgp_command) < sizeof addresses_copy &&
        addresses_in(pgp_command, addresses_copy, key_args + 6) > 0 && start_query(key_args, &keys) != 0)
        return fail("ask gpg for the keys", NULL);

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

    if (groups.from >= 0 && finish_query(&groups) != 0)
        return fail("ask gpg for its groups", new_file);
    if (keys.from >= 0 && finish_query(&keys) != 0)
        return fail("ask gpg for the keys", new_file);

    if (run_pgp(pgp_command, in, out, (off_t)header) != 0)
        return fail("run pgp", new_file);
    if (fsync(out) != 0)
        return fail("fsync new article", new_file);
    if (close(out) != 0)
        return fail("close new article", new_file);
    if (rename(new_file, article) != 0)
        return fail("rename new article", new_file);
    return 0;
}
