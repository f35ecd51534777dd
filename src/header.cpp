/*
 * Copies an article in one pass into two files, the header up to and including the first empty
 * line and the body after it. An article without an empty line leaves the body file empty, and a
 * failure is reported and gives 1.
 */
#include "envel.h"

#include <sys/types.h>

int split_header(const std::string& article, const std::string& header_file,
                 const std::string& body_file)
{
    file_ptr in(fopen(article.c_str(), "r"));
    if (!in) {
        perror("open article file");
        return 1;
    }
    file_ptr header = open_private_file(header_file);
    if (!header) {
        perror("open header file");
        return 1;
    }
    file_ptr body = open_private_file(body_file);
    if (!body) {
        perror("open body file");
        return 1;
    }

    FILE* destination = header.get();
    const char* write_failure = "write header file";
    line_buffer line;
    ssize_t length;
    // getline hands over whole lines of any length, NUL bytes included, so a
    // long line is never mistaken for the empty line that ends the header.
    while ((length = getline(&line.data, &line.capacity, in.get())) > 0) {
        if (fwrite(line.data, 1, length, destination) != static_cast<size_t>(length)) {
            perror(write_failure);
            return 1;
        }
        // A line of "\r\n" has length 2 and does not end the header. Once the body has begun,
        // further empty lines are copied like the rest.
        if (destination == header.get() && length == 1 && line.data[0] == '\n') {
            destination = body.get();
            write_failure = "write body file";
        }
    }
    // getline returns -1 at the end and on an error alike.
    if (ferror(in.get())) {
        perror("read article file");
        return 1;
    }

    // Buffered bytes may be written out at the close, so a full disk can first show here.
    if (close_file(header) != 0) {
        perror("close header file");
        return 1;
    }
    if (close_file(body) != 0) {
        perror("close body file");
        return 1;
    }
    if (close_file(in) != 0) {
        perror("close article file");
        return 1;
    }
    return 0;
}
