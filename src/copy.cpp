// SPDX-License-Identifier: MIT
#include "copy.h"

#include "block_size.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <fcntl.h>
#include <unistd.h>

descriptor& descriptor::operator=(descriptor&& other) noexcept
{
    // Without this test, assigning a descriptor to itself would close the one it holds and leave
    // -1.
    if (this != &other) {
        // The old descriptor moves into a temporary, whose destructor closes it at the end of this
        // block; the result of that close is dropped.
        descriptor dropped(release());
        fd_ = other.release();
    }
    return *this;
}

descriptor::~descriptor()
{
    // Only early returns get here; their own failure is already reported.
    if (fd_ >= 0)
        static_cast<void>(::close(fd_));
}

int descriptor::close()
{
    // release sets fd_ to -1 before the system call, so the destructor cannot close the same
    // number again, even when this close fails.
    return ::close(release());
}

int descriptor::release()
{
    int fd = fd_;
    fd_ = -1;
    return fd;
}

ssize_t read_some(int fd, char* into, size_t size)
{
    ssize_t got;
    do
        got = read(fd, into, size);
    while (got < 0 && errno == EINTR);
    return got;
}

bool write_all(int fd, const char* bytes, size_t size)
{
    while (size > 0) {
        ssize_t written = write(fd, bytes, size);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        // A write may take only part: of 10 bytes with 4 taken, the next round starts 4 further on
        // with 6 left.
        bytes += written;
        size -= static_cast<size_t>(written);
    }
    return true;
}

void report_short_article()
{
    fprintf(stderr, "read article file: the article is shorter than it was\n");
}

ssize_t read_article_at(int article, char* into, size_t size, off_t offset)
{
    ssize_t got;
    do
        got = pread(article, into, size, offset);
    while (got < 0 && errno == EINTR);
    if (got < 0) {
        perror("read article file");
        return -1;
    }
    // A size of 0 would end here too, so callers must ask for at least one byte.
    if (got == 0) {
        report_short_article();
        return -1;
    }
    return got;
}

int copy_range(int source, off_t begin, off_t end, int destination)
{
    // The kernel copies without bringing the bytes through here; where it
    // cannot (another file system, an old kernel), the reads and writes below
    // go on from where it stopped.
    off_t offset = begin;
    while (offset < end) {
        // The call advances offset itself, and the null makes it advance destination's own file
        // offset, so the loops need no seek between them.
        ssize_t copied = copy_file_range(source, &offset, destination, nullptr, end - offset, 0);
        if (copied > 0)
            continue;
        if (copied == 0) {
            report_short_article();
            return 1;
        }
        if (errno == EINTR)
            continue;
        if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) {
            perror("write rebuilt article");
            return 1;
        }
        break;
    }
    // Left as it is: every read overwrites what it reports.
    std::unique_ptr<char[]> buffer(new char[block_size]);
    while (offset < end) {
        size_t wanted = std::min<off_t>(end - offset, block_size);
        ssize_t got = read_article_at(source, buffer.get(), wanted, offset);
        if (got < 0)
            return 1;
        if (!write_all(destination, buffer.get(), got)) {
            perror("write rebuilt article");
            return 1;
        }
        // Advances by what was read, not by wanted, so a short read is made up in the next round.
        offset += got;
    }
    return 0;
}
