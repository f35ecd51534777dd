// SPDX-License-Identifier: MIT
// libFuzzer target over the rules that need no file of their own, so that
// many more inputs a second are tried than through the article's file. Every
// input must satisfy:
// - first_address gives the address that the model gives for it (up to
//   the longest line the model takes), and always a value: no line end, no
//   NUL, no blank;
// - mailbox_addresses gives values, and for a value without quotes,
//   comments or angle brackets the model's plain addresses, in order;
// - the prescan, reading the input from a file in memory as it reads an
//   article, sees a possible directive exactly when a line of the input
//   begins with "[encrypt]" or "[sign]" (the first line also behind a byte
//   order mark).
#include "article.h"
#include "model.h"
#include "prescan.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <sys/mman.h>
#include <unistd.h>

namespace {

using namespace model;

void check(bool holds, const char* property)
{
    if (!holds) {
        fprintf(stderr, "envel_fuzz_memory: property broken: %s\n", property);
        abort();
    }
}

// A file in memory that holds each input in turn; the prescan opens it by
// name, as it opens the article.
struct memory_file {
    int fd;
    std::string path;
    memory_file() : fd(memfd_create("article", MFD_CLOEXEC))
    {
        check(fd >= 0, "a file in memory is made");
        path = "/proc/self/fd/" + std::to_string(fd);
    }
    void hold(std::string_view bytes)
    {
        check(ftruncate(fd, 0) == 0, "the file in memory is emptied");
        size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t written = pwrite(fd, bytes.data() + done, bytes.size() - done, done);
            check(written > 0, "the input is written to the file in memory");
            done += static_cast<size_t>(written);
        }
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static memory_file article;
    const std::string_view input(reinterpret_cast<const char*>(data), size);

    const std::string address = first_address(input);
    check(is_value(address), "the first address is a value");
    if (input.size() <= modelled_line)
        check(address == model_address(input), "the first address is the model's");

    const std::vector<std::string> addresses = mailbox_addresses(input);
    for (const std::string& each : addresses)
        check(is_value(each), "every mailbox address is a value");
    const std::string_view value = input.substr(0, input.find_first_of(std::string_view("\r\n\0", 3)));
    if (value.find_first_of("\"()<>") == std::string_view::npos)
        check(addresses == model_plain_addresses(input), "the mailbox addresses are the model's");

    article.hold(input);
    std::vector<near_miss> near_misses;
    const prescan_result seen = prescan_article(article.path, near_misses);
    check((seen == prescan_result::may_hold_directive) == has_keyword_line(input),
          "the prescan sees exactly the lines that begin with a keyword");
    return 0;
}
