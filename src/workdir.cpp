#include "workdir.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <unistd.h>

run_directory::~run_directory()
{
    if (!path.empty())
        static_cast<void>(rmdir(path.c_str()));
}

int make_run_directory(run_directory& directory)
{
    std::error_code error;
    std::filesystem::path base = std::filesystem::temp_directory_path(error);
    if (error) {
        fprintf(stderr, "temporary directory: %s\n", error.message().c_str());
        return 5;
    }
    std::string name = (base / "envel-XXXXXX").string();
    if (!mkdtemp(name.data())) {
        perror("temporary directory");
        return 5;
    }
    directory.path = name;
    directory.header_file = name + "/header";
    directory.body_file = name + "/body";
    directory.plaintext_file = name + "/plaintext";
    return 0;
}

void discard_working_file(const std::string& path)
{
    static_cast<void>(unlink(path.c_str()));
}

int remove_run_files(run_directory& directory)
{
    // A file that is already gone is what the ending wants.
    for (const std::string* path : {&directory.plaintext_file, &directory.body_file, &directory.header_file}) {
        if (unlink(path->c_str()) != 0 && errno != ENOENT) {
            perror("remove temporary file");
            return 1;
        }
    }
    if (rmdir(directory.path.c_str()) != 0) {
        perror("remove temporary directory");
        return 1;
    }
    directory.path.clear();
    return 0;
}
