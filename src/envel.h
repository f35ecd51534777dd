// The functions of envel's units, shared by the driver and the tests.
//
// Every function returns an integer status, 0 on success, and writes its own
// report to the error stream at the point of failure.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

// --- copy: byte-exact file copies -------------------------------------------

enum class copy_mode { overwrite, append };

// Copies the bytes of source onto destination (created or emptied) or behind
// its end; 2 when a file fails to open, read, write or close.
int copy_file(const std::string& source, const std::string& destination, copy_mode mode);

// copy_file with copy_mode::append.
int append(const std::string& source, const std::string& destination);

// copy_file with copy_mode::overwrite.
int copy(const std::string& source, const std::string& destination);

struct file_closer {
    void operator()(FILE* file) const;
};
// Owns a stream on the paths that return early; the paths that succeed close
// it themselves with close_file, so that a failed close is seen.
using file_ptr = std::unique_ptr<FILE, file_closer>;

// Creates or empties path with mode 0600 (never through a link) and opens it
// for writing and reading; null with errno set when that fails.
file_ptr open_private_file(const std::string& path);

// Closes the stream that file holds; the result of fclose.
int close_file(file_ptr& file);

// --- header: the header and body split --------------------------------------

// Writes the article's lines up to and including its first empty line to the
// header file and the rest to the body file; 1 on any failure.
int split_header(const std::string& article, const std::string& header_file,
                 const std::string& body_file);

// --- envel: the driver, the header scan, the directive scan -----------------

// Takes the recipient and the signer from the last "To: " and "From: " lines;
// 0 when the file holds a "To: ", "From: " or "Subject: " line, 1 when it
// holds none, 2 when it cannot be opened or read.
int search_header(const std::string& header_file, std::string& recipient, std::string& signer);

// What the directive lines of a body ask of pgp.
struct directives {
    std::string options;
    bool encrypt = false;
    bool sign = false;
};

// Copies the body file to the plaintext file without its first "[encrypt]"
// and first "[sign]" line, gathering their options and values; 3 on failure.
int scan_directives(const std::string& body_file, const std::string& plaintext_file,
                    directives& found, std::string& recipient, std::string& signer);

// The pgp command line that turns the plaintext file into the body file.
std::string pgp_command(const directives& found, const std::string& recipient,
                        const std::string& signer, const std::string& plaintext_file,
                        const std::string& body_file);

// Writes the header file (when named) followed by the body file to a new
// file beside the article, with the article's permission bits, flushed to
// disk; leaves its path in rebuilt. 4, and no new file, on failure.
int write_rebuilt_article(const std::string& article, const std::string& header_file,
                          const std::string& body_file, std::string& rebuilt);

// Renames the rebuilt article over the article in one step; removes it and
// returns 4 when that fails, so the article stays as it was.
int put_rebuilt_article(const std::string& rebuilt, const std::string& article);

// Text as one word for /bin/sh: bare when it is made only of characters the
// shell never treats specially, else in single quotes.
std::string shell_quote(const std::string& text);

// One whole run: the arguments as main receives them; the exit status.
int envel_main(int argc, char** argv);
