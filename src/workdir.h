// The run's private directory and the working files in it.
#pragma once

#include <string>

// The directory is removed when the run leaves it empty; a run that fails
// keeps what it holds.
struct run_directory {
    std::string path;
    std::string header_file;
    std::string body_file;
    std::string plaintext_file;
    run_directory() = default;
    run_directory(const run_directory&) = delete;
    run_directory& operator=(const run_directory&) = delete;
    ~run_directory();
};

// Makes a private directory under the temporary directory and names the
// working files in it; 5 when it cannot be made.
int make_run_directory(run_directory& directory);

// Removes one working file that the run no longer needs; one that is already
// gone is what the caller wants.
void discard_working_file(const std::string& path);

// Removes the working files and then the directory; 1 when any of them
// cannot be removed, since a good run must not leave the plaintext behind.
int remove_run_files(run_directory& directory);
