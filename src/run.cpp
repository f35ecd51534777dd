#include "run.h"

#include "article.h"
#include "copy.h"
#include "directives.h"
#include "pgp.h"
#include "rebuild.h"
#include "version.h"
#include "workdir.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

const char banner[] =
    "envel - encryption and signing for mail and news\n"
    "\n"
    "envel " ENVEL_VERSION ", free software under the MIT licence\n"
    "usage: envel EDITOR-COMMAND ARTICLE\n"
    "A body line \"[encrypt] [RECIPIENT]\" encrypts the body, \"[sign] [SIGNER]\" signs it.\n";

const char split_failure[] = "Error splitting article into header & body!";

// Puts the header file (when named) and pgp's output in the article's place
// and removes the run's files; 4, with the article as the editor left it,
// when any step fails.
int replace_article(const std::string& article, const std::string& header_file,
                    const std::string& body_file, run_directory& directory)
{
    std::string rebuilt;
    int status = write_rebuilt_article(article, header_file, body_file, rebuilt);
    // The working files go before the rebuilt article takes the article's
    // place, so that a run which cannot remove them still ends with the
    // article as the editor left it.
    if (status == 0 && remove_run_files(directory) != 0) {
        discard_rebuilt_article(rebuilt);
        status = 4;
    }
    if (status == 0)
        status = put_rebuilt_article(rebuilt, article);
    if (status != 0)
        fputs("Error rebuilding article!", stderr);
    return status;
}

}  // namespace

int envel_main(int argc, char** argv)
{
    fputs(banner, stderr);
    if (argc != 3) {
        fputs("Incorrect number of command-line args!", stderr);
        return 1;
    }
    const std::string article = argv[2];

    std::string command = std::string(argv[1]) + " " + shell_quote(article);
    if (system(command.c_str()) != 0) {
        fputs("Error executing editor!", stderr);
        return 2;
    }

    run_directory directory;
    if (make_run_directory(directory) != 0) {
        fputs(split_failure, stderr);
        return 5;
    }
    const std::string& header_file = directory.header_file;
    const std::string& body_file = directory.body_file;
    const std::string& plaintext_file = directory.plaintext_file;

    if (split_header(article, header_file, body_file) != 0) {
        // The article is still whole at its path; its pieces serve nothing.
        discard_working_file(body_file);
        discard_working_file(header_file);
        fputs(split_failure, stderr);
        return 5;
    }

    std::string recipient;
    std::string signer;
    int header_status = search_header(header_file, recipient, signer);
    if (header_status == 1) {
        // Without a header the whole article is the text to work on.
        if (copy(article, body_file) != 0) {
            fputs(split_failure, stderr);
            return 5;
        }
        discard_working_file(header_file);
        recipient.clear();
        signer.clear();
    } else if (header_status != 0) {
        if (header_status == 3) {
            // A directive above the empty line: the article stays whole at
            // its path, and its pieces serve nothing.
            discard_working_file(body_file);
            discard_working_file(header_file);
        }
        fputs(split_failure, stderr);
        return 5;
    }

    directives found;
    if (scan_directives(body_file, plaintext_file, found, recipient, signer) != 0)
        return 3;

    if (found.encrypt || found.sign) {
        if (run_pgp(found, recipient, signer, plaintext_file, body_file) != 0)
            return 2;
        return replace_article(article, header_status == 0 ? header_file : std::string(), body_file,
                               directory);
    }

    return remove_run_files(directory) != 0 ? 3 : 0;
}
