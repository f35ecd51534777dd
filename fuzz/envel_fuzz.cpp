// SPDX-License-Identifier: MIT
// libFuzzer target over the one read of the article that finds its layout,
// and the prescan that lets a run without a directive end early, run on a
// real file as envel runs them. Every article must satisfy:
// - the first paragraph is a header exactly when one of its lines begins
//   with "To:", "From:" or "Subject:" in any case; a header's first line that
//   is no field, no continuation, no comment ("#") and no first-line mbox
//   "From ", is reported (a directive line as such) and fails the read
//   with status 5;
// - the body begins behind the first empty line (a line end alone, or CR LF
//   alone) when the first paragraph is a header, else at the article's
//   start; the header's bytes, copied as the rebuild copies them, are the
//   input's up to there;
// - the recipients are the addresses of the mailboxes of every "To:" and
//   "Cc:" field, each once, and the signer the first address of the last
//   "From:" field, folded lines unfolded; like every value, they hold no
//   line end, no NUL and no blank; a paragraph that is no header names
//   nobody;
// - the directive lines are the body's first "[encrypt]" and first "[sign]"
//   line, each whole with its line end, and the plaintext (the bytes that
//   the plaintext ranges select from the article) is the body without
//   them, so it is the body when there is neither;
// - a directive's value is the first address behind its first blank, and
//   one that names none keeps the value the header gave; a keyword followed
//   by neither a blank nor the line's end is reported and fails the read
//   with status 3; a byte order mark before the first line of an article
//   without a header hides nothing, and is part of that directive line;
// - the option text is one of the five that the directives can make;
// - the prescan sees a possible directive exactly when a line of the input
//   begins with "[encrypt]" or "[sign]" (the first line also behind a byte
//   order mark), and when it sees none, the layout holds no directive.
#include "article.h"
#include "copy.h"
#include "directives.h"
#include "layout.h"
#include "prescan.h"
#include "model.h"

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

using namespace model;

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
        for (const char* name : {"article", "header", "plaintext", "report"})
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

// The error stream, from its making to end(), in the file report.
struct error_stream_capture {
    std::string report;
    int saved;

    explicit error_stream_capture(const std::string& report_file) : report(report_file)
    {
        fflush(stderr);
        saved = dup(STDERR_FILENO);
        const int file = open(report.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (saved < 0 || file < 0 || dup2(file, STDERR_FILENO) < 0 || close(file) != 0)
            fail("the error stream goes to the report file");
    }

    // What was written meanwhile.
    std::string end()
    {
        fflush(stderr);
        if (dup2(saved, STDERR_FILENO) < 0 || close(saved) != 0)
            fail("the error stream comes back");
        return read_file(report);
    }
};

// Copies the ranges of the open article into a new file, as the rebuild
// copies the header and the feed the plaintext; what that file holds.
std::string copied(int article, const std::vector<byte_range>& ranges, const std::string& path)
{
    const int file = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    check(file >= 0, "a copy opens");
    for (const byte_range& range : ranges)
        check(copy_range(article, range.begin, range.end, file) == 0, "a range of the article is copied");
    check(close(file) == 0, "a copy closes");
    return read_file(path);
}

// The article for an input: the input itself, or, when its first byte is
// 0xff, its bytes from the fourth on repeated to the length that the second
// and third give in units of three bytes (up to 196,605), so that lines and
// directives meet the blocks of the read and the prescan at every offset,
// however large a build makes them, without inputs that large.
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
    const std::string article_file = work.path + "/article";
    const std::string header_file = work.path + "/header";
    const std::string plaintext_file = work.path + "/plaintext";
    const std::string report_file = work.path + "/report";
    const std::string article_bytes = article_of(data, size);
    const std::string_view input(article_bytes);
    write_file(article_file, input);

    // The first paragraph, up to and with the first empty line, as the
    // header scan should read it: whether it is a header, its first stray
    // line, and its fields unfolded.
    size_t cut = 0;
    for (std::string_view line : lines_of(input)) {
        cut += line.size();
        if (is_empty_line(line))
            break;
    }
    bool has_header = false;
    std::optional<std::string_view> stray_line;
    struct field {
        std::string name;
        std::string value;
    };
    std::vector<field> fields;
    bool first_line = true;
    bool comments_lead = false;
    for (std::string_view line : lines_of(input.substr(0, cut))) {
        const std::string_view text = without_line_end(line);
        has_header = has_header || begins_field(line, "to") || begins_field(line, "from") ||
                     begins_field(line, "subject");
        const bool at_start = first_line;
        first_line = false;
        if (stray_line || text.empty())
            continue;
        if (is_blank(text[0]) && !is_blank_text(text)) {
            if (!fields.empty())
                fields.back().value.append(text);
        } else if (is_field(text)) {
            std::string name(text.substr(0, text.find(':')));
            for (char& c : name)
                c = lower(c);
            fields.push_back({name, std::string(text.substr(text.find(':') + 1))});
        } else if (text[0] == '#' && (fields.empty() || comments_lead)) {
            // Comment lines, as s-nail writes them: before the first field,
            // and behind it only in a header that began with one.
            comments_lead = true;
        } else if (!(at_start && starts_with(text, "From "))) {
            stray_line = text;
        }
    }

    // A value that the model cannot work out is nullopt and checked only
    // for what every value must be. A paragraph that is no header names
    // nobody.
    if (!has_header)
        fields.clear();
    std::optional<std::vector<std::string>> expected_recipients = std::vector<std::string>();
    std::optional<std::string> expected_signer = "";
    for (const field& f : fields) {
        if (f.name == "from") {
            expected_signer = f.value.size() > modelled_line ? std::nullopt
                                                             : std::optional<std::string>(model_address(f.value));
        } else if ((f.name == "to" || f.name == "cc") && expected_recipients) {
            if (f.value.find_first_of("\"()<>") != std::string::npos) {
                expected_recipients = std::nullopt;
                continue;
            }
            for (const std::string& address : model_plain_addresses(f.value)) {
                bool known = false;
                for (const std::string& recipient : *expected_recipients)
                    known = known || same_ignoring_case(recipient, address);
                if (!known)
                    expected_recipients->push_back(address);
            }
        }
    }

    const bool keyword_line = has_keyword_line(input);
    const prescan_result seen = prescan_article(article_file);
    check((seen == prescan_result::may_hold_directive) == keyword_line,
          "the prescan sees exactly the lines that begin with a keyword");

    descriptor article(open(article_file.c_str(), O_RDONLY | O_CLOEXEC));
    check(article.is_open(), "the article opens");
    article_layout layout;
    error_stream_capture capture(report_file);
    const int status = read_layout(article.get(), layout);
    const std::string report = capture.end();
    if (has_header && stray_line) {
        check(status == 5, "a stray line in a header fails the read");
        const std::string text = is_directive(*stray_line) ? "Directive line in the header: "
                                                           : "Line in the header that is not a header field: ";
        check(report == text + std::string(*stray_line) + "\n", "the first stray line in the header is reported");
        return 0;
    }

    // The body as the directive scan should read it: its directive lines
    // where they stand in the article, the plaintext without them, the
    // options they make and the values they name.
    const size_t body_offset = has_header ? cut : 0;
    const std::string_view body = input.substr(body_offset);
    std::string expected_plaintext;
    std::vector<byte_range> expected_lines;
    std::string expected_options;
    std::optional<std::string> glued;
    bool encrypt = false;
    bool sign = false;
    bool at_article_start = !has_header;
    std::optional<std::string> expected_recipient;
    off_t line_offset = static_cast<off_t>(body_offset);
    for (std::string_view line : lines_of(body)) {
        const off_t line_begin = line_offset;
        line_offset += static_cast<off_t>(line.size());
        std::string_view text = line;
        if (at_article_start && starts_with(text, "\xEF\xBB\xBF"))
            text.remove_prefix(3);
        at_article_start = false;
        std::string_view keyword;
        if (!encrypt && starts_with(text, "[encrypt]"))
            keyword = "[encrypt]";
        else if (!sign && starts_with(text, "[sign]"))
            keyword = "[sign]";
        if (keyword.empty()) {
            expected_plaintext.append(line);
            continue;
        }
        const std::string_view rest = without_line_end(text.substr(keyword.size()));
        if (!rest.empty() && !is_blank(rest[0])) {
            glued = std::string(without_line_end(text));
            break;
        }
        expected_lines.push_back({line_begin, line_offset});
        std::optional<std::string>* value = &expected_signer;
        if (keyword == "[encrypt]") {
            expected_options += " -e ";
            encrypt = true;
            value = &expected_recipient;
        } else {
            expected_options += " -s +clearsig=on ";
            sign = true;
        }
        size_t blank = 0;
        while (blank < text.size() && !is_blank(text[blank]) && text[blank] != '\r' && text[blank] != '\n' &&
               text[blank] != '\0')
            ++blank;
        if (blank == text.size() || !is_blank(text[blank]))
            continue;
        std::optional<std::string> address = modelled_value(text, blank + 1);
        if (!address)
            *value = std::nullopt;
        else if (!address->empty())
            *value = address;
        if (value == &expected_recipient && (!address || !address->empty()))
            expected_recipients = expected_recipient ? std::optional<std::vector<std::string>>({*expected_recipient})
                                                     : std::nullopt;
    }
    if (glued) {
        check(status == 3, "a glued keyword fails the read");
        check(report == "Directive without a blank after its keyword: " + *glued + "\n",
              "a glued keyword is reported with its line");
        return 0;
    }
    check(status == 0 && report.empty(), "the layout is read without a report");
    check(layout.has_header == has_header, "the first paragraph is a header exactly when it has a test field");
    check(layout.body_offset == static_cast<off_t>(body_offset),
          "the body begins behind a header's first empty line, else at the article's start");
    check(layout.size == static_cast<off_t>(input.size()), "the layout's end is the article's");
    check(copied(article.get(), {{0, layout.body_offset}}, header_file) == input.substr(0, body_offset),
          "the header copied is the article up to the body");

    bool same_lines = layout.directive_lines.size() == expected_lines.size();
    for (size_t i = 0; same_lines && i < expected_lines.size(); ++i)
        same_lines = layout.directive_lines[i].begin == expected_lines[i].begin &&
                     layout.directive_lines[i].end == expected_lines[i].end;
    check(same_lines, "the directive lines are the first of each keyword, whole, where they stand");
    const std::vector<byte_range> ranges = plaintext_ranges(layout);
    off_t previous_end = layout.body_offset;
    for (const byte_range& range : ranges) {
        check(previous_end <= range.begin && range.begin < range.end && range.end <= layout.size,
              "the plaintext ranges are in order, not empty, within the body");
        previous_end = range.end;
    }
    const std::string plaintext = copied(article.get(), ranges, plaintext_file);
    if (!layout.found.encrypt && !layout.found.sign)
        check(plaintext == body, "without a directive the plaintext is the body");
    check(plaintext == expected_plaintext, "the plaintext is the body without the directive lines");

    const directives& found = layout.found;
    check(found.options.empty() || found.options == " -e " || found.options == " -s +clearsig=on " ||
              found.options == " -e  -s +clearsig=on " || found.options == " -s +clearsig=on  -e ",
          "the option text is one of the five");
    check(found.options == expected_options, "the options follow the directive lines in order");
    check(found.encrypt == encrypt && found.sign == sign, "the flags follow the directive lines");

    const correspondents& values = layout.values;
    bool all_values = is_value(values.signer);
    for (size_t i = 0; i < values.recipients.size(); ++i) {
        all_values = all_values && !values.recipients[i].empty() && is_value(values.recipients[i]);
        for (size_t j = 0; j < i; ++j)
            all_values = all_values && !same_ignoring_case(values.recipients[i], values.recipients[j]);
    }
    check(all_values, "the values are not empty, each once, with no line end and no blank");
    check(!expected_recipients || values.recipients == *expected_recipients,
          "the recipients are the header's \"To:\" and \"Cc:\" mailboxes, or the \"[encrypt]\" value");
    check(!expected_signer || values.signer == *expected_signer,
          "the signer is the first address of the header's last \"From:\", or the \"[sign]\" value");
    if (seen == prescan_result::no_directive)
        check(!found.encrypt && !found.sign, "the prescan sees every directive that the layout finds");
    return 0;
}
