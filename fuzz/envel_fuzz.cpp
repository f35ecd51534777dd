// libFuzzer target over the split, the header scan and the directive scan,
// run on real files as envel runs them. Every article must satisfy:
// - the header file followed by the body file is the input, byte for byte,
//   cut after the first empty line;
// - the recipient and the signer are those of the last "To: " and "From: "
//   lines, and, like every value, hold no line end and no NUL;
// - the plaintext file is the body file without its first "[encrypt]" and
//   first "[sign]" line, so it equals the body file when there is neither;
// - the option text is one of the five that the directives can make.
#include "article.h"
#include "copy.h"
#include "directives.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

namespace {

// One directory for the whole fuzzing process, removed when it ends.
struct work_directory {
    std::string path;
    work_directory()
    {
        const char* base = getenv("TMPDIR");
        path = std::string(base && *base ? base : "/tmp") + "/envel-fuzz-XXXXXX";
        if (!mkdtemp(path.data())) {
            perror("envel_fuzz: work directory");
            abort();
        }
    }
    ~work_directory()
    {
        for (const char* name : {"article", "header", "body", "plaintext"})
            static_cast<void>(unlink((path + "/" + name).c_str()));
        static_cast<void>(rmdir(path.c_str()));
    }
};

void fail(const char* property)
{
    fprintf(stderr, "envel_fuzz: property broken: %s\n", property);
    abort();
}

void check(bool holds, const char* property)
{
    if (!holds)
        fail(property);
}

std::string read_file(const std::string& path)
{
    FILE* file = fopen(path.c_str(), "rb");
    if (!file)
        fail("a file that should exist opens");
    std::string bytes;
    char buffer[65536];
    size_t got;
    while ((got = fread(buffer, 1, sizeof buffer, file)) > 0)
        bytes.append(buffer, got);
    check(!ferror(file), "a file reads");
    check(fclose(file) == 0, "a file closes");
    return bytes;
}

void write_file(const std::string& path, std::string_view bytes)
{
    FILE* file = fopen(path.c_str(), "wb");
    if (!file)
        fail("the article opens for writing");
    check(fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size(), "the article is written");
    check(fclose(file) == 0, "the article closes");
}

// The lines of text, each with its line end; the last may have none.
std::vector<std::string_view> lines_of(std::string_view text)
{
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        size_t end = text.find('\n');
        size_t length = end == std::string_view::npos ? text.size() : end + 1;
        lines.push_back(text.substr(0, length));
        text.remove_prefix(length);
    }
    return lines;
}

// What the scans should find, worked out from the lines alone.
std::string word_at(std::string_view text)
{
    return std::string(text.substr(0, text.find_first_of(std::string_view(" \n\0", 3))));
}

bool is_value(const std::string& value)
{
    return value.find('\n') == std::string::npos && value.find('\0') == std::string::npos;
}

// The article for an input: the input itself, or, when its first byte is
// 0xff, its bytes from the fourth on repeated to the length that the second
// and third give in units of three bytes (up to 196,605), so that lines and
// directives meet the 64 KiB blocks of the split and the scan at every offset
// without inputs that large.
std::string article_of(const uint8_t* data, size_t size)
{
    const char* bytes = reinterpret_cast<const char*>(data);
    if (size < 4 || data[0] != 0xff)
        return std::string(bytes, size);
    const size_t length = (size_t{data[1]} << 8 | data[2]) * 3;
    const std::string_view unit(bytes + 3, size - 3);
    std::string article;
    article.reserve(length + unit.size());
    while (article.size() < length)
        article.append(unit);
    article.resize(length);
    return article;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static work_directory work;
    const std::string article = work.path + "/article";
    const std::string header_file = work.path + "/header";
    const std::string body_file = work.path + "/body";
    const std::string plaintext_file = work.path + "/plaintext";
    const std::string article_bytes = article_of(data, size);
    const std::string_view input(article_bytes);
    write_file(article, input);

    check(split_header(article, header_file, body_file) == 0, "the split succeeds");
    const std::string header = read_file(header_file);
    std::string body = read_file(body_file);
    check(header + body == input, "header file and body file together are the input");
    size_t cut = input.size();
    if (input.substr(0, 1) == "\n")
        cut = 1;
    else if (size_t blank = input.find("\n\n"); blank != std::string_view::npos)
        cut = blank + 2;
    check(header.size() == cut, "the header ends with the first empty line");

    std::string expected_recipient;
    std::string expected_signer;
    bool has_header = false;
    for (std::string_view line : lines_of(header)) {
        if (starts_with(line, "To: ")) {
            expected_recipient = word_at(line.substr(4));
            has_header = true;
        } else if (starts_with(line, "From: ")) {
            expected_signer = word_at(line.substr(6));
            has_header = true;
        } else if (starts_with(line, "Subject: ")) {
            has_header = true;
        }
    }

    std::string recipient;
    std::string signer;
    int header_status = search_header(header_file, recipient, signer);
    check(header_status == (has_header ? 0 : 1), "the header scan finds exactly the header lines");
    if (header_status == 1) {
        // As the run does it: the whole article becomes the body.
        check(copy(article, body_file) == 0, "the article copies over the body file");
        body = read_file(body_file);
        check(body == input, "the copy is the article, byte for byte");
        recipient.clear();
        signer.clear();
        expected_recipient.clear();
        expected_signer.clear();
    }
    check(recipient == expected_recipient, "the recipient is from the last \"To: \" line");
    check(signer == expected_signer, "the signer is from the last \"From: \" line");
    check(is_value(recipient) && is_value(signer), "header values hold no line end");

    std::string expected_plaintext;
    std::string expected_options;
    bool encrypt = false;
    bool sign = false;
    for (std::string_view line : lines_of(body)) {
        std::string* value = nullptr;
        if (!encrypt && starts_with(line, "[encrypt]")) {
            expected_options += " -e ";
            encrypt = true;
            value = &expected_recipient;
        } else if (!sign && starts_with(line, "[sign]")) {
            expected_options += " -s +clearsig=on ";
            sign = true;
            value = &expected_signer;
        } else {
            expected_plaintext.append(line);
        }
        if (value && line.find(' ') != std::string_view::npos)
            *value = word_at(line.substr(line.find(' ') + 1));
    }

    directives found;
    check(scan_directives(body_file, plaintext_file, found, recipient, signer) == 0,
          "the directive scan succeeds");
    const std::string plaintext = read_file(plaintext_file);
    check(found.options.empty() || found.options == " -e " || found.options == " -s +clearsig=on " ||
              found.options == " -e  -s +clearsig=on " || found.options == " -s +clearsig=on  -e ",
          "the option text is one of the five");
    check(found.options == expected_options, "the options follow the directive lines in order");
    check(found.encrypt == encrypt && found.sign == sign, "the flags follow the directive lines");
    if (!found.encrypt && !found.sign)
        check(plaintext == body, "without a directive the plaintext is the body");
    check(plaintext == expected_plaintext, "the plaintext is the body without the directive lines");
    check(is_value(recipient) && is_value(signer), "directive values hold no line end");
    check(recipient == expected_recipient && signer == expected_signer,
          "a directive's value is the first word behind its first space");
    return 0;
}
