// SPDX-License-Identifier: MIT
// The rebuilt article: written beside the article through the one descriptor
// that made it, given the article's owner, group, permission bits and access
// ACL, flushed to disk, and put in the article's place by one rename, or
// else removed.
#pragma once

#include "copy.h"
#include "interrupt.h"

#include <memory>
#include <string>
#include <sys/stat.h>

struct acl_freer {
    void operator()(void* acl) const;
};

// The file that the rebuild replaces: the article, or the final target when
// the article is a symlink, so that the link stays a link; and what it was.
struct article_target {
    // The article as the caller named it, for the reports.
    std::string article;
    std::string path;
    struct stat status {};
    // The article as its layout read saw it, before pgp was fed from it.
    struct stat as_read {};
    // Null only on a file system without ACLs.
    std::unique_ptr<void, acl_freer> acl;
};

// Finds and reads the file that the rebuild will replace, before pgp runs,
// and keeps what the article's layout read saw of it, as_read; 4 when it
// cannot be read, or when it has other hard links ("Article has other hard
// links: PATH"), which a rename would leave holding the plaintext.
int prepare_rebuild(const std::string& article, const struct stat& as_read, article_target& target);

// The new article beside the target, noted in pending from its making until
// it is renamed or removed: made before pgp runs, with the header in it, so
// that pgp's output goes straight behind it. It takes the target's place only
// by commit; until then the destructor removes it, and names it when that
// fails.
class rebuilt_article {
public:
    explicit rebuilt_article(pending_removals& pending) : pending_(pending) {}
    rebuilt_article(const rebuilt_article&) = delete;
    rebuilt_article& operator=(const rebuilt_article&) = delete;
    ~rebuilt_article();

    // Makes the new file with the target's owner, group, permission bits and
    // access ACL, and copies the first header_length bytes of the open
    // article into it. 4, and no new file, on failure: an owner or group
    // that cannot be given included.
    int create(const article_target& target, int article, off_t header_length);

    // The open new file, at the end of what it holds.
    int fd() const { return fd_.get(); }

    // Flushes the new file to disk and renames it over the target in one
    // step; 4, and the new file removed, when that fails, when the target
    // is no longer the file that prepare_rebuild read ("Article was replaced
    // while pgp ran: PATH"), or when its size, modification or change time
    // is no longer what the layout read saw ("Article was changed while pgp
    // ran: PATH").
    int commit();

private:
    // Removes the new file; 4, naming it, when that fails.
    int discard();

    pending_removals& pending_;
    const article_target* target_ = nullptr;
    std::string path_;
    descriptor fd_;
};
