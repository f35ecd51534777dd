// SPDX-License-Identifier: MIT
// The rebuilt article: written beside the article through the one descriptor
// that made it, given the article's owner, group, permission bits and access
// ACL, flushed to disk, and put in the article's place by one rename.
#pragma once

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
    std::string path;
    struct stat status {};
    // Null when the file has no ACL beyond its permission bits.
    std::unique_ptr<void, acl_freer> acl;
};

// Finds and reads the file that the rebuild will replace, before pgp runs;
// 4 when it cannot be read, or when it has other hard links ("Article has
// other hard links: PATH"), which a rename would leave holding the plaintext.
int prepare_rebuild(const std::string& article, article_target& target);

// Writes the header file (when named) followed by the body file to a new
// file beside the target, which pending notes until it is renamed or
// removed; leaves its path in rebuilt. 4, and no new file, on failure, an
// owner or group that cannot be given included.
int write_rebuilt_article(const article_target& target, const std::string& header_file,
                          const std::string& body_file, pending_removals& pending, std::string& rebuilt);

// Renames the rebuilt article over the target in one step; removes it and
// returns 4 when that fails, so the article stays as it was.
int put_rebuilt_article(const std::string& rebuilt, const article_target& target, pending_removals& pending);

// Removes a rebuilt article that is not to take the article's place.
void discard_rebuilt_article(const std::string& rebuilt, pending_removals& pending);
