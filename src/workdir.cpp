// SPDX-License-Identifier: MIT
#include "workdir.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {

// TMP, TEMP and TEMPDIR are not read: a stale one would only send the run
// somewhere else than the one variable that users set.
std::string temporary_directory()
{
    const char* tmpdir = getenv("TMPDIR");
    return tmpdir && *tmpdir ? tmpdir : "/tmp";
}

int report_base(const std::string& base, int error)
{
    fprintf(stderr, "temporary directory %s: %s\n", base.c_str(), strerror(error));
    return 5;
}

// Another user could rename the run directory away and plant their own,
// whose files would then receive the plaintext: anyone who may write the
// base when it is not sticky, and its owner whatever its mode. 0, or 5
// (reported).
int check_base(const std::string& base, const struct stat& base_status)
{
    const bool sticky = base_status.st_mode & S_ISVTX;
    if ((base_status.st_mode & S_IWOTH) && !sticky) {
        fprintf(stderr, "temporary directory %s is writable by others and not sticky\n", base.c_str());
        return 5;
    }
    if ((base_status.st_mode & S_IWGRP) && !sticky) {
        fprintf(stderr, "temporary directory %s is writable by its group and not sticky\n", base.c_str());
        return 5;
    }
    if (base_status.st_uid != geteuid() && base_status.st_uid != 0) {
        fprintf(stderr, "temporary directory %s is owned by another user\n", base.c_str());
        return 5;
    }
    return 0;
}

// A directory above the base, by the same rules: whoever may rename an
// entry of it could put another directory in the base's place. 0, or 5
// (reported).
int check_ancestor(const std::string& base, const std::string& ancestor, const struct stat& status)
{
    if ((status.st_mode & (S_IWGRP | S_IWOTH)) && !(status.st_mode & S_ISVTX)) {
        fprintf(stderr, "temporary directory %s: %s is writable by others\n", base.c_str(), ancestor.c_str());
        return 5;
    }
    if (status.st_uid != geteuid() && status.st_uid != 0) {
        fprintf(stderr, "temporary directory %s: %s is owned by another user\n", base.c_str(),
                ancestor.c_str());
        return 5;
    }
    return 0;
}

// Opens the resolved base one directory at a time from the root, never
// through a symlink, and checks each on the way; 0 with base_fd open, or 5
// (reported).
int open_base(const std::string& base, const std::string& resolved, descriptor& base_fd)
{
    descriptor at(open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!at.is_open())
        return report_base(base, errno);
    std::string walked = "/";
    size_t start = 1;
    for (;;) {
        struct stat status;
        if (fstat(at.get(), &status) != 0)
            return report_base(base, errno);
        const bool last = start >= resolved.size();
        if (last) {
            if (int refused = check_base(base, status); refused != 0)
                return refused;
            base_fd = std::move(at);
            return 0;
        }
        if (int refused = check_ancestor(base, walked, status); refused != 0)
            return refused;
        size_t end = resolved.find('/', start);
        if (end == std::string::npos)
            end = resolved.size();
        const std::string name = resolved.substr(start, end - start);
        descriptor next(openat(at.get(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next.is_open())
            return report_base(base, errno);
        // Only a path descriptor, which holds nothing to flush.
        static_cast<void>(at.close());
        at = std::move(next);
        walked = resolved.substr(0, end);
        start = end + 1;
    }
}

// Makes a directory of a random name "envel-XXXXXX" in base_fd, as mkdtemp
// does by a path; 0 with name set, or errno.
int make_private_directory(int base_fd, std::string& name)
{
    static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    for (int attempt = 0; attempt < 100; ++attempt) {
        unsigned char random[6];
        if (getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random))
            return errno;
        name = "envel-";
        for (unsigned char byte : random)
            name += letters[byte % (sizeof letters - 1)];
        if (mkdirat(base_fd, name.c_str(), 0700) == 0)
            return 0;
        if (errno != EEXIST)
            return errno;
    }
    return EEXIST;
}

// The name of a working file in the run directory.
std::string name_in_directory(const std::string& path)
{
    return path.substr(path.rfind('/') + 1);
}

}  // namespace

int make_run_directory(run_directory& directory, pending_removals& pending)
{
    const std::string base = temporary_directory();
    // Resolved once, so that a symlink on the way, another user's perhaps,
    // cannot send a later step somewhere else.
    char resolved[PATH_MAX];
    if (!realpath(base.c_str(), resolved))
        return report_base(base, errno);
    descriptor base_fd;
    if (int status = open_base(base, resolved, base_fd); status != 0)
        return status;
    const std::string parent = strcmp(resolved, "/") == 0 ? "" : resolved;
    if (parent.size() + strlen("/envel-XXXXXX/plaintext") >= PATH_MAX)
        return report_base(base, ENAMETOOLONG);
    // Held from the making to the noting, so that no signal can come between.
    interrupts_held hold;
    std::string name;
    if (int error = make_private_directory(base_fd.get(), name); error != 0)
        return report_base(base, error);
    directory.path = parent + "/" + name;
    directory.body_file = directory.path + "/body";
    directory.plaintext_file = directory.path + "/plaintext";
    pending.note_run_directory(directory.path, directory.body_file, directory.plaintext_file);
    directory.handle = descriptor(openat(base_fd.get(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!directory.handle.is_open())
        return report_base(base, errno);
    for (auto [fifo, made] : {std::pair{&directory.plaintext_file, &directory.plaintext_made},
                              std::pair{&directory.body_file, &directory.body_made}}) {
        const std::string fifo_name = name_in_directory(*fifo);
        struct stat status;
        if (mkfifoat(directory.handle.get(), fifo_name.c_str(), 0600) != 0 ||
            fstatat(directory.handle.get(), fifo_name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
            fprintf(stderr, "make FIFO %s: %s\n", fifo->c_str(), strerror(errno));
            return 5;
        }
        *made = fifo_identity{status.st_dev, status.st_ino};
    }
    return 0;
}

int open_working_fifo(int directory, const std::string& path, int flags)
{
    return openat(directory, name_in_directory(path).c_str(), flags | O_NOFOLLOW);
}

int check_working_fifo(int fd, const fifo_identity& made, const char* label, const std::string& path)
{
    struct stat status;
    if (fstat(fd, &status) != 0) {
        perror(label);
        return 2;
    }
    if (!S_ISFIFO(status.st_mode) || status.st_dev != made.device || status.st_ino != made.inode) {
        fprintf(stderr, "%s %s was replaced\n", label, path.c_str());
        return 2;
    }
    return 0;
}

int remove_run_files(run_directory& directory, pending_removals& pending)
{
    if (directory.path.empty())
        return 0;
    interrupts_held hold;
    int status = 0;
    // A file that is already gone is what the ending wants; the others are
    // still tried after one that cannot be removed.
    for (const std::string* path : {&directory.plaintext_file, &directory.body_file}) {
        if (unlink(path->c_str()) != 0 && errno != ENOENT) {
            fprintf(stderr, "remove temporary file %s: %s\n", path->c_str(), strerror(errno));
            status = 1;
        }
    }
    if (status == 0 && rmdir(directory.path.c_str()) != 0) {
        fprintf(stderr, "remove temporary directory %s: %s\n", directory.path.c_str(), strerror(errno));
        status = 1;
    }
    if (status == 0)
        pending.forget_run_directory();
    directory.path.clear();
    return status;
}
