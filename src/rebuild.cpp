// SPDX-License-Identifier: MIT
#include "rebuild.h"

#include "copy.h"

#include <acl/libacl.h>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

namespace {

// Reads the access ACL of the open article; 4 when it cannot be read on a
// file system that has ACLs.
int read_access_acl(int fd, article_target& target)
{
    acl_t acl = acl_get_fd(fd);
    if (!acl) {
        if (errno == ENOTSUP || errno == ENOSYS)
            return 0;
        perror("article ACL");
        return 4;
    }
    target.acl.reset(acl);
    // An ACL that says no more than the permission bits needs no copy.
    if (acl_equiv_mode(acl, nullptr) == 0)
        target.acl.reset();
    return 0;
}

// Gives the new file that fd names the target's owner, group, permission
// bits and ACL, writes the header file, when there is one, and the body file
// into it, and flushes it to disk.
int fill_rebuilt_article(int fd, const article_target& target, const std::string& header_file,
                         const std::string& body_file)
{
    struct stat made;
    if (fstat(fd, &made) != 0) {
        perror("rebuilt article");
        return 4;
    }
    // Only a change needs the right to make it: a user's own article stays
    // the user's without any.
    if ((made.st_uid != target.status.st_uid || made.st_gid != target.status.st_gid) &&
        fchown(fd, target.status.st_uid, target.status.st_gid) != 0) {
        perror("owner of rebuilt article");
        return 4;
    }
    if (fchmod(fd, target.status.st_mode & 0777) != 0) {
        perror("rebuilt article");
        return 4;
    }
    if (target.acl && acl_set_fd(fd, static_cast<acl_t>(target.acl.get())) != 0) {
        perror("ACL of rebuilt article");
        return 4;
    }
    if (!header_file.empty() && copy_to_descriptor(header_file, fd) != 0)
        return 4;
    if (copy_to_descriptor(body_file, fd) != 0)
        return 4;
    if (fsync(fd) != 0) {
        perror("flush rebuilt article");
        return 4;
    }
    return 0;
}

}  // namespace

void acl_freer::operator()(void* acl) const
{
    // acl_free fails only for what acl_get_fd did not return.
    static_cast<void>(acl_free(acl));
}

int prepare_rebuild(const std::string& article, article_target& target)
{
    char* resolved = realpath(article.c_str(), nullptr);
    if (!resolved) {
        perror("article file");
        return 4;
    }
    target.path = resolved;
    free(resolved);
    // Non-blocking, so that a FIFO at the article's path cannot stop the run.
    int fd = open(target.path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        perror("article file");
        return 4;
    }
    int status = 0;
    if (fstat(fd, &target.status) != 0) {
        perror("article file");
        status = 4;
    } else if (S_ISREG(target.status.st_mode) && target.status.st_nlink > 1) {
        fprintf(stderr, "Article has other hard links: %s\n", article.c_str());
        status = 4;
    } else {
        status = read_access_acl(fd, target);
    }
    if (close(fd) != 0 && status == 0) {
        perror("close article file");
        status = 4;
    }
    return status;
}

int write_rebuilt_article(const article_target& target, const std::string& header_file,
                          const std::string& body_file, pending_removals& pending, std::string& rebuilt)
{
    // pgp ran since the target was read; an article that is gone by now is
    // not made anew.
    struct stat now;
    if (lstat(target.path.c_str(), &now) != 0) {
        perror("article file");
        return 4;
    }
    // Beside the target, so that one rename on the same file system puts the
    // whole of it in place.
    rebuilt = target.path.substr(0, target.path.rfind('/') + 1) + ".envel-XXXXXX";
    if (rebuilt.size() >= PATH_MAX) {
        errno = ENAMETOOLONG;
        perror("rebuilt article");
        return 4;
    }
    int fd;
    {
        // Held from the making to the noting, so that no signal can come
        // between and leave the file behind.
        interrupts_held hold;
        fd = mkstemp(rebuilt.data());
        if (fd < 0) {
            perror("rebuilt article");
            return 4;
        }
        pending.note_rebuilt_article(rebuilt);
    }
    int status = fill_rebuilt_article(fd, target, header_file, body_file);
    if (close(fd) != 0 && status == 0) {
        perror("close rebuilt article");
        status = 4;
    }
    if (status != 0)
        discard_rebuilt_article(rebuilt, pending);
    return status;
}

int put_rebuilt_article(const std::string& rebuilt, const article_target& target, pending_removals& pending)
{
    interrupts_held hold;
    if (rename(rebuilt.c_str(), target.path.c_str()) != 0) {
        perror("rename rebuilt article");
        discard_rebuilt_article(rebuilt, pending);
        return 4;
    }
    // From here on the new article is the article, whatever signal comes.
    pending.forget_rebuilt_article();
    return 0;
}

void discard_rebuilt_article(const std::string& rebuilt, pending_removals& pending)
{
    interrupts_held hold;
    static_cast<void>(unlink(rebuilt.c_str()));
    pending.forget_rebuilt_article();
}
