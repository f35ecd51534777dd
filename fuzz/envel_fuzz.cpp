// SPDX-License-Identifier: MIT
// libFuzzer target over the split, the header scan, the directive scan and
// the prescan that lets a run without a directive end early, run on real
// files as envel runs them. Every article must satisfy:
// - the header file followed by the body file is the input, byte for byte,
//   cut after the first empty line (a line end alone, or CR LF alone);
// - the recipient and the signer are the first addresses of the last "To: "
//   and "From: " lines, and, like every value, hold no line end, no NUL
//   and no blank;
// - a header that holds a directive line is reported with that line;
// - the plaintext file is the body file without its first "[encrypt]" and
//   first "[sign]" line, so it equals the body file when there is neither;
// - a directive's value is the first address behind its first blank, and
//   one that names none keeps the value the header gave;
// - the option text is one of the five that the directives can make;
// - the prescan sees a possible directive exactly when a line of the input
//   begins with "[encrypt]" or "[sign]", and when it sees none, the
//   directive scan finds none.
#include "article.h"
#include "copy.h"
#include "directives.h"
#include "prescan.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <optional>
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
        for (const char* name : {"article", "header", "body", "plaintext", "report"})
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

// What the scans should find, worked out from the lines alone and the rule
// as it is stated, not from the code that applies it.
constexpr size_t none = std::string_view::npos;

bool is_blank(char c)
{
    return c == ' ' || c == '\t';
}

// Lines longer than this are checked only for what every value must be,
// since the model looks ahead from every opener and would take quadratic
// time on them.
constexpr size_t modelled_line = 16384;

// The first word: blanks skipped, up to a blank or a comma.
std::string model_word(std::string_view text)
{
    size_t start = 0;
    while (start < text.size() && is_blank(text[start]))
        ++start;
    size_t end = start;
    while (end < text.size() && !is_blank(text[end]) && text[end] != ',')
        ++end;
    return std::string(text.substr(start, end - start));
}

// Where the quote, comment or angle bracket at text[open] closes, or none:
// at the next quote or ')' that no backslash takes, or the next '>' when no
// '<' comes first.
size_t model_close(std::string_view text, size_t open)
{
    const char want = text[open] == '"' ? '"' : text[open] == '(' ? ')' : '>';
    bool taken = false;
    for (size_t i = open + 1; i < text.size(); ++i) {
        if (taken)
            taken = false;
        else if (text[i] == want)
            return i;
        else if (want == '>' && text[i] == '<')
            return none;
        else if (want != '>' && text[i] == '\\')
            taken = true;
    }
    return none;
}

// The first address behind a key: the line up to its CR, LF or NUL; its
// first mailbox up to a comma outside closed quotes, comments and brackets;
// then the word in its first closed brackets, or behind its first '<' that
// nothing closes, or else its first word.
std::string model_address(std::string_view text)
{
    size_t line_end = 0;
    while (line_end < text.size() && text[line_end] != '\r' && text[line_end] != '\n' && text[line_end] != '\0')
        ++line_end;
    text = text.substr(0, line_end);
    size_t mailbox_end = text.size();
    size_t bracket_open = none;
    size_t bracket_close = none;
    size_t open_bracket = none;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == ',') {
            mailbox_end = i;
            break;
        }
        if (c != '"' && c != '(' && c != '<')
            continue;
        const size_t close = model_close(text, i);
        if (close == none) {
            if (c == '<' && open_bracket == none)
                open_bracket = i;
            continue;
        }
        if (c == '<' && bracket_open == none) {
            bracket_open = i;
            bracket_close = close;
        }
        i = close;
    }
    if (bracket_open != none)
        return model_word(text.substr(bracket_open + 1, bracket_close - bracket_open - 1));
    if (open_bracket != none)
        return model_word(text.substr(open_bracket + 1, mailbox_end - open_bracket - 1));
    return model_word(text.substr(0, mailbox_end));
}

// The model's value for a line behind its key, or nothing where the line is
// too long to model.
std::optional<std::string> modelled_value(std::string_view line, size_t key_length)
{
    if (line.size() > modelled_line)
        return std::nullopt;
    return model_address(line.substr(key_length));
}

bool is_value(const std::string& value)
{
    return value.find_first_of(std::string_view("\r\n\0 \t", 5)) == std::string::npos;
}

bool is_empty_line(std::string_view line)
{
    return line == "\n" || line == "\r\n";
}

bool is_directive(std::string_view line)
{
    return starts_with(line, "[encrypt]") || starts_with(line, "[sign]");
}

// The line without its LF, or its CR LF.
std::string_view without_line_end(std::string_view line)
{
    if (!line.empty() && line.back() == '\n')
        line.remove_suffix(1);
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    return line;
}

// Runs the header scan with the error stream in the file report.
int search_header_reporting(const std::string& header_file, const std::string& report,
                            std::string& recipient, std::string& signer)
{
    fflush(stderr);
    const int saved = dup(STDERR_FILENO);
    const int file = open(report.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (saved < 0 || file < 0 || dup2(file, STDERR_FILENO) < 0)
        fail("the error stream goes to the report file");
    const int status = search_header(header_file, recipient, signer);
    fflush(stderr);
    if (dup2(saved, STDERR_FILENO) < 0 || close(saved) != 0 || close(file) != 0)
        fail("the error stream comes back");
    return status;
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
    const std::string report_file = work.path + "/report";
    const std::string article_bytes = article_of(data, size);
    const std::string_view input(article_bytes);
    write_file(article, input);
    // The working files are made anew for each input, as for each run.
    for (const std::string* file : {&header_file, &body_file, &plaintext_file})
        check(unlink(file->c_str()) == 0 || errno == ENOENT, "the last input's working file goes");

    check(split_header(article, header_file, body_file) == 0, "the split succeeds");
    const std::string header = read_file(header_file);
    std::string body = read_file(body_file);
    check(header + body == input, "header file and body file together are the input");
    size_t cut = 0;
    for (std::string_view line : lines_of(input)) {
        cut += line.size();
        if (is_empty_line(line))
            break;
    }
    check(header.size() == cut, "the header ends with the first empty line");

    // A value that the model cannot work out is nullopt and checked only
    // for what every value must be.
    std::optional<std::string> expected_recipient = "";
    std::optional<std::string> expected_signer = "";
    bool has_header = false;
    std::optional<std::string_view> header_directive;
    for (std::string_view line : lines_of(header)) {
        if (starts_with(line, "To: ")) {
            expected_recipient = modelled_value(line, 4);
            has_header = true;
        } else if (starts_with(line, "From: ")) {
            expected_signer = modelled_value(line, 6);
            has_header = true;
        } else if (starts_with(line, "Subject: ")) {
            has_header = true;
        } else if (!header_directive && is_directive(line)) {
            header_directive = line;
        }
    }

    bool keyword_line = false;
    for (std::string_view line : lines_of(input))
        keyword_line = keyword_line || is_directive(line);
    const prescan_result seen = prescan_article(article);
    check((seen == prescan_result::may_hold_directive) == keyword_line,
          "the prescan sees exactly the lines that begin with a keyword");

    std::string recipient;
    std::string signer;
    int header_status = search_header_reporting(header_file, report_file, recipient, signer);
    const std::string report = read_file(report_file);
    if (has_header && header_directive) {
        // As the run does it: it ends here.
        check(header_status == 3, "a directive line in a header is found");
        check(report == "Directive line in the header: " + std::string(without_line_end(*header_directive)) + "\n",
              "the first directive line in the header is reported");
        return 0;
    }
    check(report.empty(), "the header scan reports nothing but a directive line");
    check(header_status == (has_header ? 0 : 1), "the header scan finds exactly the header lines");
    if (header_status == 1) {
        // As the run does it: the whole article becomes the body.
        check(join_header_to_body(header_file, body_file) == 0, "the header joins the body file");
        body = read_file(body_file);
        check(body == input, "the joined body file is the article, byte for byte");
        recipient.clear();
        signer.clear();
        expected_recipient = "";
        expected_signer = "";
    }
    check(!expected_recipient || recipient == *expected_recipient,
          "the recipient is the first address of the last \"To: \" line");
    check(!expected_signer || signer == *expected_signer,
          "the signer is the first address of the last \"From: \" line");
    check(is_value(recipient) && is_value(signer), "header values hold no line end and no blank");

    std::string expected_plaintext;
    std::string expected_options;
    bool encrypt = false;
    bool sign = false;
    for (std::string_view line : lines_of(body)) {
        std::optional<std::string>* value = nullptr;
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
        if (!value)
            continue;
        size_t blank = 0;
        while (blank < line.size() && !is_blank(line[blank]) && line[blank] != '\r' && line[blank] != '\n' &&
               line[blank] != '\0')
            ++blank;
        if (blank == line.size() || !is_blank(line[blank]))
            continue;
        std::optional<std::string> address = modelled_value(line, blank + 1);
        if (!address)
            *value = std::nullopt;
        else if (!address->empty())
            *value = address;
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
    check(is_value(recipient) && is_value(signer), "directive values hold no line end and no blank");
    check((!expected_recipient || recipient == *expected_recipient) &&
              (!expected_signer || signer == *expected_signer),
          "a directive's value is the first address behind its first blank, or the header's");
    if (seen == prescan_result::no_directive)
        check(!found.encrypt && !found.sign, "the prescan sees every directive that the scan finds");
    return 0;
}
