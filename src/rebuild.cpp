#include "rebuild.h"

#include "copy.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Writes the header file, when there is one, and the body file into the new
// file that fd and path name, with the article's permission bits, and flushes
// it to disk.
int fill_rebuilt_article(int fd, const std::string& path, mode_t mode,
                         const std::string& header_file, const std::string& body_file)
{
    if (fchmod(fd, mode) != 0) {
        perror("rebuilt article");
        return 4;
    }
    if (!header_file.empty() && copy(header_file, path) != 0)
        return 4;
    if (append(body_file, path) != 0)
        return 4;
    if (fsync(fd) != 0) {
        perror("flush rebuilt article");
        return 4;
    }
    return 0;
}

}  // namespace

int write_rebuilt_article(const std::string& article, const std::string& header_file,
                          const std::string& body_file, std::string& rebuilt)
{
    struct stat article_status;
    if (stat(article.c_str(), &article_status) != 0) {
        perror("article file");
        return 4;
    }
    // Written beside the article, so that one rename on the same file system
    // puts the whole of it in place.
    std::filesystem::path directory = std::filesystem::path(article).parent_path();
    rebuilt = (directory.empty() ? std::filesystem::path(".") : directory) / ".envel-XXXXXX";
    int fd = mkstemp(rebuilt.data());
    if (fd < 0) {
        perror("rebuilt article");
        return 4;
    }
    int status = fill_rebuilt_article(fd, rebuilt, article_status.st_mode & 0777, header_file, body_file);
    if (close(fd) != 0 && status == 0) {
        perror("close rebuilt article");
        status = 4;
    }
    if (status != 0)
        discard_rebuilt_article(rebuilt);
    return status;
}

int put_rebuilt_article(const std::string& rebuilt, const std::string& article)
{
    if (rename(rebuilt.c_str(), article.c_str()) != 0) {
        perror("rename rebuilt article");
        discard_rebuilt_article(rebuilt);
        return 4;
    }
    return 0;
}

void discard_rebuilt_article(const std::string& rebuilt)
{
    static_cast<void>(unlink(rebuilt.c_str()));
}
