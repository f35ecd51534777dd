// SPDX-License-Identifier: MIT
// Byte-exact copies of one file behind another, the reads and writes
// that they and the other stages make through a descriptor, and the private
// files that a run writes its working copies into.
//
// Every function returns an integer status, 0 on success, and writes its own
// report to the error stream at the point of failure.
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <sys/types.h>

// Writes the bytes of source to the open descriptor destination, at its
// offset, so that a file made by its descriptor is never reopened by name; 2
// when source fails to open, read or close, or a write fails.
int copy_to_descriptor(const std::string& source, int destination);

// Reads up to size bytes of fd into into, reading again when a signal
// breaks in; the result of read.
ssize_t read_some(int fd, char* into, size_t size);

// Writes all of the bytes, however few the system takes at a time; false,
// with errno set, when a write fails.
bool write_all(int fd, const char* bytes, size_t size);

// Copies the bytes of source behind the end of destination, which is
// created when missing; 2 when a file fails to open, read, write or close.
int append(const std::string& source, const std::string& destination);

struct file_closer {
    void operator()(FILE* file) const;
};
// Owns a stream on the paths that return early; the paths that succeed close
// it themselves with close_file, so that a failed close is seen.
using file_ptr = std::unique_ptr<FILE, file_closer>;

// Creates path with mode 0600, failing when anything stands at that name (a
// link included), and opens it for writing and reading; null with errno set
// when that fails.
file_ptr open_private_file(const std::string& path);

// Closes the stream that file holds; the result of fclose.
int close_file(file_ptr& file);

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
