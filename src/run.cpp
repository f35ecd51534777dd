#include "envel.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// The buffer that getline grows to hold a whole line, NUL bytes included.
struct line_buffer {
    char* data = nullptr;
    size_t capacity = 0;
    line_buffer() = default;
    line_buffer(const line_buffer&) = delete;
    line_buffer& operator=(const line_buffer&) = delete;
    ~line_buffer() { free(data); }
};

const char banner[] =
    "envel - encryption and signing for mail and news\n"
    "\n"
    "usage: envel EDITOR-COMMAND ARTICLE\n"
    "A body line \"[encrypt] [RECIPIENT]\" encrypts the body, \"[sign] [SIGNER]\" signs it.\n";

const char split_failure[] = "Error splitting article into header & body!";

// The run's private directory and the working files in it. The directory is
// removed when the run leaves it empty; a run that fails keeps what it holds.
struct run_directory {
    std::string path;
    std::string header_file;
    std::string body_file;
    std::string plaintext_file;
    ~run_directory()
    {
        if (!path.empty())
            static_cast<void>(rmdir(path.c_str()));
    }
};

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

bool starts_with(std::string_view line, std::string_view key)
{
    return line.substr(0, key.size()) == key;
}

// A value ends at a space or a line end; also at a NUL, which no argument of
// a command can hold.
std::string first_word(std::string_view text)
{
    return std::string(text.substr(0, text.find_first_of(std::string_view(" \n\0", 3))));
}

// A directive's value is the first word behind the line's first space; a line
// without a space leaves the value as it was.
void take_directive_value(std::string_view line, std::string& value)
{
    size_t space = line.find(' ');
    if (space != std::string_view::npos)
        value = first_word(line.substr(space + 1));
}

bool looks_like_option(const std::string& value)
{
    return !value.empty() && (value[0] == '-' || value[0] == '+');
}

void delete_file(const std::string& path)
{
    // A file that is already gone is what the ending wants.
    static_cast<void>(unlink(path.c_str()));
}

// pgp reads its input from a file, so GnuPG cannot find the terminal for a
// passphrase prompt unless it is told.
void tell_gnupg_the_terminal()
{
    if (getenv("GPG_TTY") || !isatty(STDERR_FILENO))
        return;
    const char* terminal = ttyname(STDERR_FILENO);
    if (terminal && setenv("GPG_TTY", terminal, 0) != 0)
        perror("GPG_TTY");
}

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

// Removes the run's files and then its directory. A file that is already
// gone is what the ending wants; any other failure fails the run, since a
// good run must not leave the plaintext behind.
int remove_run_files(run_directory& directory)
{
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

int report_scan_failure()
{
    perror("envel");
    return 3;
}

bool write_run(const char* begin, const char* end, FILE* out)
{
    size_t size = end - begin;
    return fwrite(begin, 1, size, out) == size;
}

// Whether a line that begins with text may still be a directive not yet
// found.
bool may_be_directive(std::string_view text, const directives& found)
{
    auto begins = [text](std::string_view key) {
        size_t shared = std::min(text.size(), key.size());
        return text.substr(0, shared) == key.substr(0, shared);
    };
    return (!found.encrypt && begins("[encrypt]")) || (!found.sign && begins("[sign]"));
}

// Takes a line as the first "[encrypt]" or the first "[sign]" directive, or
// else copies it to out; false when the copy fails.
bool take_line(std::string_view text, FILE* out, directives& found, std::string& recipient,
               std::string& signer)
{
    if (!found.encrypt && starts_with(text, "[encrypt]")) {
        found.options += " -e ";
        take_directive_value(text, recipient);
        found.encrypt = true;
        return true;
    }
    if (!found.sign && starts_with(text, "[sign]")) {
        found.options += " -s +clearsig=on ";
        take_directive_value(text, signer);
        found.sign = true;
        return true;
    }
    return write_run(text.data(), text.data() + text.size(), out);
}

}  // namespace

std::string shell_quote(const std::string& text)
{
    static const char plain[] =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789@%+=:,./_-";
    if (!text.empty() && text.find_first_not_of(plain) == std::string::npos)
        return text;
    std::string quoted = "'";
    for (char c : text) {
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    quoted += '\'';
    return quoted;
}

int search_header(const std::string& header_file, std::string& recipient, std::string& signer)
{
    file_ptr in(fopen(header_file.c_str(), "r"));
    if (!in) {
        perror("Open header file");
        return 2;
    }
    bool header_found = false;
    line_buffer line;
    ssize_t length;
    while ((length = getline(&line.data, &line.capacity, in.get())) > 0) {
        std::string_view text(line.data, length);
        if (starts_with(text, "To: ")) {
            recipient = first_word(text.substr(4));
            header_found = true;
        } else if (starts_with(text, "From: ")) {
            signer = first_word(text.substr(6));
            header_found = true;
        } else if (starts_with(text, "Subject: ")) {
            header_found = true;
        }
    }
    if (ferror(in.get())) {
        perror("Read header file");
        return 2;
    }
    if (close_file(in) != 0) {
        perror("Close header file");
        return 2;
    }
    return header_found ? 0 : 1;
}

int scan_directives(const std::string& body_file, const std::string& plaintext_file,
                    directives& found, std::string& recipient, std::string& signer)
{
    file_ptr in(fopen(body_file.c_str(), "r"));
    if (!in)
        return report_scan_failure();
    file_ptr out = open_private_file(plaintext_file);
    if (!out)
        return report_scan_failure();
    found = directives{};
    // Only the start of a line can make it a directive, so the body is copied
    // in runs between the lines that begin with '['; such a line is gathered
    // whole only while it may still be one of the directives wanted.
    std::vector<char> buffer(65536);
    std::string line;
    bool gathering = false;
    bool at_line_start = true;
    size_t got;
    while ((got = fread(buffer.data(), 1, buffer.size(), in.get())) > 0) {
        const char* position = buffer.data();
        const char* end = position + got;
        const char* run = position;
        while (position < end) {
            if (!gathering && at_line_start && *position == '[' && !(found.encrypt && found.sign)) {
                if (!write_run(run, position, out.get()))
                    return report_scan_failure();
                gathering = true;
                line.clear();
            }
            const char* line_end = static_cast<const char*>(memchr(position, '\n', end - position));
            const char* next = line_end ? line_end + 1 : end;
            if (gathering) {
                line.append(position, next);
                if (line_end || !may_be_directive(line, found)) {
                    if (!take_line(line, out.get(), found, recipient, signer))
                        return report_scan_failure();
                    gathering = false;
                }
                run = next;
            }
            at_line_start = line_end != nullptr;
            position = next;
        }
        if (!gathering && !write_run(run, end, out.get()))
            return report_scan_failure();
    }
    if (gathering && !take_line(line, out.get(), found, recipient, signer))
        return report_scan_failure();
    if (ferror(in.get()) || close_file(in) != 0 || close_file(out) != 0)
        return report_scan_failure();
    return 0;
}

std::string pgp_command(const directives& found, const std::string& recipient,
                        const std::string& signer, const std::string& plaintext_file,
                        const std::string& body_file)
{
    std::string command = "pgp  -waft " + found.options + " ";
    if (!recipient.empty())
        command += shell_quote(recipient);
    if (!signer.empty())
        command += " -u " + shell_quote(signer);
    command += " < " + shell_quote(plaintext_file) + " > " + shell_quote(body_file);
    return command;
}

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
        delete_file(rebuilt);
    return status;
}

int put_rebuilt_article(const std::string& rebuilt, const std::string& article)
{
    if (rename(rebuilt.c_str(), article.c_str()) != 0) {
        perror("rename rebuilt article");
        delete_file(rebuilt);
        return 4;
    }
    return 0;
}

namespace {

// Has pgp turn the plaintext file into the body file; 2 when it cannot run
// or fails.
int run_pgp(const directives& found, const std::string& recipient, const std::string& signer,
            const std::string& plaintext_file, const std::string& body_file)
{
    // pgp reads any argument that begins with "-" or "+" as an option, such
    // as "-o FILE"; quoting cannot help, so such a value never runs.
    for (const std::string* value : {&recipient, &signer}) {
        if (looks_like_option(*value)) {
            fprintf(stderr, "Refusing recipient or signer that looks like an option: %s\n",
                    value->c_str());
            fputs("Error executing pgp!", stderr);
            return 2;
        }
    }
    std::string command = pgp_command(found, recipient, signer, plaintext_file, body_file);
    tell_gnupg_the_terminal();
    if (system(command.c_str()) != 0) {
        fprintf(stderr, "Error executing pgp!Command-line: %s\n", command.c_str());
        return 2;
    }
    return 0;
}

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
        delete_file(rebuilt);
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
        delete_file(body_file);
        delete_file(header_file);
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
        delete_file(header_file);
        recipient.clear();
        signer.clear();
    } else if (header_status != 0) {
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
