// SPDX-License-Identifier: MIT
#include "rebuild.h"

#include "copy.h"

#include <acl/libacl.h>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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
    // Kept even when it says no more than the permission bits: the new file
    // may have taken the default ACL of its directory, which would widen it.
    target.acl.reset(acl);
    return 0;
}

// Gives the new file that fd names the target's owner, group, permission
// bits and ACL, and copies the header into it.
int fill_rebuilt_article(int fd, const article_target& target, int article, off_t header_length)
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
    if (copy_range(article, 0, header_length, fd) != 0)
        return 4;
    return 0;
}

bool same_file(const struct stat& one, const struct stat& other)
{
    return one.st_dev == other.st_dev && one.st_ino == other.st_ino;
}

bool same_time(const struct timespec& one, const struct timespec& other)
{
    return one.tv_sec == other.tv_sec && one.tv_nsec == other.tv_nsec;
}

// Whether the target is still the file that prepare_rebuild read, with no
// other name, and as the layout read saw it: pgp ran since, and a file put
// in its place, or a name added, would get the new article or keep the
// plaintext; a write meanwhile, in place, behind its end or cutting it,
// would have pgp's output made of text the user never saw, or of the old
// and the new mixed. Nothing that envel does to the article changes its
// change time: it only reads it. 4, reported, when not.
int check_target_unchanged(const article_target& target)
{
    struct stat now;
    if (lstat(target.path.c_str(), &now) != 0) {
        perror("article file");
        return 4;
    }
    if (!same_file(now, target.status) || !same_file(now, target.as_read)) {
        fprintf(stderr, "Article was replaced while pgp ran: %s\n", target.article.c_str());
        return 4;
    }
    if (S_ISREG(now.st_mode) && now.st_nlink > 1) {
        fprintf(stderr, "Article has other hard links: %s\n", target.article.c_str());
        return 4;
    }
    if (now.st_size != target.as_read.st_size || !same_time(now.st_mtim, target.as_read.st_mtim) ||
        !same_time(now.st_ctim, target.as_read.st_ctim)) {
        fprintf(stderr, "Article was changed while pgp ran: %s\n", target.article.c_str());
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

int prepare_rebuild(const std::string& article, const struct stat& as_read, article_target& target)
{
    target.as_read = as_read;
    char* resolved = realpath(article.c_str(), nullptr);
    if (!resolved) {
        perror("article file");
        return 4;
    }
    target.article = article;
    target.path = resolved;
    free(resolved);
    // Non-blocking, so that a FIFO at the article's path cannot stop the run.
    descriptor fd(open(target.path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd.is_open()) {
        perror("article file");
        return 4;
    }
    int status = 0;
    if (fstat(fd.get(), &target.status) != 0) {
        perror("article file");
        status = 4;
    } else if (S_ISREG(target.status.st_mode) && target.status.st_nlink > 1) {
        fprintf(stderr, "Article has other hard links: %s\n", article.c_str());
        status = 4;
    } else {
        status = read_access_acl(fd.get(), target);
    }
    if (fd.close() != 0 && status == 0) {
        perror("close article file");
        status = 4;
    }
    return status;
}

rebuilt_article::~rebuilt_article()
{
    if (!path_.empty())
        static_cast<void>(discard());
}

int rebuilt_article::create(const article_target& target, int article, off_t header_length)
{
    // Beside the target, so that one rename on the same file system puts the
    // whole of it in place.
    std::string name = target.path.substr(0, target.path.rfind('/') + 1) + ".envel-XXXXXX";
    if (name.size() >= PATH_MAX) {
        errno = ENAMETOOLONG;
        perror("rebuilt article");
        return 4;
    }
    target_ = &target;
    {
        // Held from the making to the noting, so that no signal can come
        // between and leave the file behind.
        interrupts_held hold;
        fd_ = descriptor(mkostemp(name.data(), O_CLOEXEC));
        if (!fd_.is_open()) {
            perror("rebuilt article");
            return 4;
        }
        path_ = name;
        pending_.note_rebuilt_article(path_);
    }
    if (fill_rebuilt_article(fd_.get(), target, article, header_length) != 0) {
        static_cast<void>(discard());
        return 4;
    }
    return 0;
}

int rebuilt_article::commit()
{
    if (fsync(fd_.get()) != 0) {
        perror("flush rebuilt article");
        return discard();
    }
    if (fd_.close() != 0) {
        perror("close rebuilt article");
        return discard();
    }
    // Last before the rename, so that a flush that takes its time leaves no
    // time for a change to go unseen.
    if (check_target_unchanged(*target_) != 0)
        return discard();
    interrupts_held hold;
    if (rename(path_.c_str(), target_->path.c_str()) != 0) {
        perror("rename rebuilt article");
        return discard();
    }
    // From here on the new article is the article, whatever signal comes.
    pending_.forget_rebuilt_article();
    path_.clear();
    return 0;
}

int rebuilt_article::discard()
{
    // Closed unchecked: its bytes are of no use now.
    fd_ = descriptor();
    interrupts_held hold;
    // One that stays is named, and stays noted, so that a signal still tries.
    if (unlink(path_.c_str()) != 0)
        fprintf(stderr, "remove rebuilt article %s: %s\n", path_.c_str(), strerror(errno));
    else
        pending_.forget_rebuilt_article();
    path_.clear();
    return 4;
}
