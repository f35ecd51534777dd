// SPDX-License-Identifier: MIT
// Byte-exact copies between descriptors, the reads and writes that the
// stages make through one, and the owner of an open descriptor.
//
// Every function returns an integer status, 0 on success, and writes its own
// report to the error stream at the point of failure.
#pragma once

#include <cstddef>
#include <sys/types.h>

// Copies the bytes [begin, end) of the open descriptor source behind the
// offset of the open descriptor destination; 1, reported, when a read or a
// write fails or source ends before end.
int copy_range(int source, off_t begin, off_t end, int destination);

// Reports an article that ends before the bytes that its read found in it:
// another program cut it short meanwhile.
void report_short_article();

// Reads up to size bytes of the article at offset into into, reading again
// when a signal breaks in; how many, or -1 when the read fails or the
// article ends there (reported).
ssize_t read_article_at(int article, char* into, size_t size, off_t offset);

// Reads up to size bytes of fd into into, reading again when a signal
// breaks in; the result of read.
ssize_t read_some(int fd, char* into, size_t size);

// Writes all of the bytes, however few the system takes at a time; false,
// with errno set, when a write fails.
bool write_all(int fd, const char* bytes, size_t size);

// Owns an open descriptor: the paths that return early leave its closing to
// the destructor, and the paths that succeed call close, so that a failed
// close is seen.
class descriptor {
public:
    descriptor() = default;
    explicit descriptor(int fd) : fd_(fd) {}
    descriptor(descriptor&& other) noexcept : fd_(other.release()) {}
    descriptor& operator=(descriptor&& other) noexcept;
    descriptor(const descriptor&) = delete;
    descriptor& operator=(const descriptor&) = delete;
    ~descriptor();

    // The descriptor, -1 when none is held.
    int get() const { return fd_; }
    bool is_open() const { return fd_ >= 0; }
    // Closes it once; the result of close.
    int close();
    // Gives the descriptor up to its next owner, such as a stream.
    int release();

private:
    int fd_ = -1;
};
