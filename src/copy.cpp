// SPDX-License-Identifier: MIT
#include "copy.h"

#include "block_size.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

void file_closer::operator()(FILE* file) const
{
    // Only early returns get here; their own failure is already reported.
    static_cast<void>(fclose(file));
}

file_ptr open_private_file(const std::string& path)
{
    descriptor fd(open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd.is_open())
        return nullptr;
    FILE* file = fdopen(fd.get(), "w+");
    if (!file)
        return nullptr;
    fd.release();
    return file_ptr(file);
}

int close_file(file_ptr& file)
{
    return fclose(file.release());
}

descriptor& descriptor::operator=(descriptor&& other) noexcept
{
    if (this != &other) {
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
        bytes += written;
        size -= static_cast<size_t>(written);
    }
    return true;
}

namespace {

int report_close_failure(const std::string& path)
{
    fprintf(stderr, "Cannot close file:  %s\n", path.c_str());
    return 2;
}

// Copies the rest of in, the stream of source, to out and closes in; 2 on
// failure.
int copy_stream(file_ptr& in, const std::string& source, int out)
{
    // Left as it is: every read overwrites what it reports.
    std::unique_ptr<char[]> buffer(new char[block_size]);
    for (;;) {
        size_t got = fread(buffer.get(), 1, block_size, in.get());
        if (got < block_size && ferror(in.get())) {
            perror("copy");
            return 2;
        }
        if (got > 0 && !write_all(out, buffer.get(), got)) {
            perror("copy");
            return 2;
        }
        if (got < block_size)
            break;
    }
    if (close_file(in) != 0)
        return report_close_failure(source);
    return 0;
}

}  // namespace

int append(const std::string& source, const std::string& destination)
{
    file_ptr in(fopen(source.c_str(), "rb"));
    if (!in) {
        perror("copy");
        return 2;
    }
    descriptor out(open(destination.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666));
    if (!out.is_open()) {
        perror("copy");
        return 2;
    }
    int status = copy_stream(in, source, out.get());
    if (out.close() != 0 && status == 0)
        status = report_close_failure(destination);
    return status;
}

int copy_to_descriptor(const std::string& source, int destination)
{
    file_ptr in(fopen(source.c_str(), "rb"));
    if (!in) {
        perror("copy");
        return 2;
    }
    return copy_stream(in, source, destination);
}
