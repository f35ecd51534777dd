#include "copy.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

void file_closer::operator()(FILE* file) const
{
    // Only early returns get here; their own failure is already reported.
    static_cast<void>(fclose(file));
}

file_ptr open_private_file(const std::string& path)
{
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return nullptr;
    FILE* file = fdopen(fd, "w+");
    if (!file) {
        int saved = errno;
        static_cast<void>(close(fd));
        errno = saved;
    }
    return file_ptr(file);
}

int close_file(file_ptr& file)
{
    return fclose(file.release());
}

namespace {

int report_close_failure(const std::string& path)
{
    fprintf(stderr, "Cannot close file:  %s\n", path.c_str());
    return 2;
}

}  // namespace

int copy_file(const std::string& source, const std::string& destination, copy_mode mode)
{
    file_ptr in(fopen(source.c_str(), "rb"));
    if (!in) {
        perror("copy");
        return 2;
    }
    file_ptr out(fopen(destination.c_str(), mode == copy_mode::append ? "ab" : "wb+"));
    if (!out) {
        perror("copy");
        return 2;
    }

    std::vector<char> buffer(65536);
    for (;;) {
        size_t got = fread(buffer.data(), 1, buffer.size(), in.get());
        if (got < buffer.size() && ferror(in.get())) {
            perror("copy");
            return 2;
        }
        if (got > 0 && fwrite(buffer.data(), 1, got, out.get()) != got) {
            perror("copy");
            return 2;
        }
        if (got < buffer.size())
            break;
    }

    if (close_file(in) != 0)
        return report_close_failure(source);
    if (close_file(out) != 0)
        return report_close_failure(destination);
    return 0;
}

int append(const std::string& source, const std::string& destination)
{
    return copy_file(source, destination, copy_mode::append);
}

int copy(const std::string& source, const std::string& destination)
{
    return copy_file(source, destination, copy_mode::overwrite);
}
