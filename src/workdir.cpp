// SPDX-License-Identifier: MIT
#include "workdir.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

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

}  // namespace

int make_run_directory(run_directory& directory, pending_removals& pending)
{
    const std::string base = temporary_directory();
    struct stat base_status;
    if (stat(base.c_str(), &base_status) != 0)
        return report_base(base, errno);
    if (!S_ISDIR(base_status.st_mode))
        return report_base(base, ENOTDIR);
    // Another user could rename the run directory away and plant their own,
    // whose files would then receive the plaintext: anyone who may write the
    // base when it is not sticky, and its owner whatever its mode.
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
    std::string name = base + "/envel-XXXXXX";
    if (name.size() + strlen("/plaintext") >= PATH_MAX)
        return report_base(base, ENAMETOOLONG);
    // Held from the making to the noting, so that no signal can come between.
    interrupts_held hold;
    if (!mkdtemp(name.data()))
        return report_base(base, errno);
    directory.path = name;
    directory.body_file = name + "/body";
    directory.plaintext_file = name + "/plaintext";
    pending.note_run_directory(directory.path, directory.body_file, directory.plaintext_file);
    for (const std::string* fifo : {&directory.plaintext_file, &directory.body_file}) {
        if (mkfifo(fifo->c_str(), 0600) != 0) {
            fprintf(stderr, "make FIFO %s: %s\n", fifo->c_str(), strerror(errno));
            return 5;
        }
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
