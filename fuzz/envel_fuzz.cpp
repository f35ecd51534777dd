// SPDX-License-Identifier: MIT
// libFuzzer target over the split, the header scan, the directive scan and
// the prescan that lets a run without a directive end early, run on real
// files as envel runs them. Every article must satisfy:
// - the header file followed by the body file is the input, byte for byte,
//   cut after the first empty line (a line end alone, or CR LF alone);
// - the first paragraph is a header exactly when one of its lines begins
//   with "To:", "From:" or "Subject:" in any case; a header's first line that
//   is no field, no continuation, no comment ("#") and no first-line mbox
//   "From ", is reported (a directive line as such);
// - the recipients are the addresses of the mailboxes of every "To:" and
//   "Cc:" field, each once, and the signer the first address of the last
//   "From:" field, folded lines unfolded; like every value, they hold no
//   line end, no NUL and no blank;
// - the plaintext file is the body file without its first "[encrypt]" and
//   first "[sign]" line, so it equals the body file when there is neither;
// - a directive's value is the first address behind its first blank, and
//   one that names none keeps the value the header gave; a keyword followed
//   by neither a blank nor the line's end is reported; a byte order mark
//   before the first line of an article without a header hides nothing;
// - the option text is one of the five that the directives can make;
// - the prescan sees a possible directive exactly when a line of the input
//   begins with "[encrypt]" or "[sign]" (the first line also behind a byte
//   order mark), and when it sees none, the
//   directive scan finds none.
#include "article.h"
#include "copy.h"
#include "directives.h"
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

// Runs the header scan with the error stream in the file report.
int search_header_reporting(const std::string& header_file, const std::string& report,
                            correspondents& values)
{
    error_stream_capture capture(report);
    const int status = search_header(header_file, values);
    capture.end();
    return status;
}

// The article for an input: the input itself, or, when its first byte is
// 0xff, its bytes from the fourth on repeated to the length that the second
// and third give in units of three bytes (up to 196,605), so that lines and
// directives meet the blocks of the split and the scans at every offset,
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

    // The first paragraph as the header scan should read it: whether it is
    // a header, its first stray line, and its fields unfolded.
    bool has_header = false;
    std::optional<std::string_view> stray_line;
    struct field {
        std::string name;
        std::string value;
    };
    std::vector<field> fields;
    bool first_line = true;
    for (std::string_view line : lines_of(header)) {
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
        } else if (!(at_start && starts_with(text, "From ")) && text[0] != '#') {
            stray_line = text;
        }
    }

    // A value that the model cannot work out is nullopt and checked only
    // for what every value must be.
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
    const prescan_result seen = prescan_article(article);
    check((seen == prescan_result::may_hold_directive) == keyword_line,
          "the prescan sees exactly the lines that begin with a keyword");

    correspondents values;
    int header_status = search_header_reporting(header_file, report_file, values);
    const std::string report = read_file(report_file);
    if (has_header && stray_line) {
        // As the run does it: it ends here.
        check(header_status == 3, "a stray line in a header is found");
        const std::string text = is_directive(*stray_line) ? "Directive line in the header: "
                                                           : "Line in the header that is not a header field: ";
        check(report == text + std::string(*stray_line) + "\n", "the first stray line in the header is reported");
        return 0;
    }
    check(report.empty(), "the header scan reports nothing but a stray line");
    check(header_status == (has_header ? 0 : 1), "the header scan finds exactly the header fields");
    if (header_status == 1) {
        // As the run does it: the whole article becomes the body.
        check(join_header_to_body(header_file, body_file) == 0, "the header joins the body file");
        body = read_file(body_file);
        check(body == input, "the joined body file is the article, byte for byte");
        expected_recipients = std::vector<std::string>();
        expected_signer = "";
    }
    auto all_values = [](const correspondents& v) {
        bool holds = is_value(v.signer);
        for (size_t i = 0; i < v.recipients.size(); ++i) {
            holds = holds && !v.recipients[i].empty() && is_value(v.recipients[i]);
            for (size_t j = 0; j < i; ++j)
                holds = holds && !same_ignoring_case(v.recipients[i], v.recipients[j]);
        }
        return holds;
    };
    check(!expected_recipients || values.recipients == *expected_recipients,
          "the recipients are the addresses of every \"To:\" and \"Cc:\" mailbox, each once");
    check(!expected_signer || values.signer == *expected_signer,
          "the signer is the first address of the last \"From:\" field");
    check(all_values(values), "header values are not empty, each once, with no line end and no blank");

    std::string expected_plaintext;
    std::string expected_options;
    std::optional<std::string> glued;
    bool encrypt = false;
    bool sign = false;
    bool at_article_start = header_status == 1;
    std::optional<std::string> expected_recipient;
    for (std::string_view line : lines_of(body)) {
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

    directives found;
    error_stream_capture capture(report_file);
    const int scan_status = scan_directives(body_file, plaintext_file,
                                            header_status == 0 ? body_start::behind_header : body_start::article_start,
                                            found, values);
    const std::string scan_report = capture.end();
    if (glued) {
        check(scan_status == 3, "a glued keyword fails the directive scan");
        check(scan_report == "Directive without a blank after its keyword: " + *glued + "\n",
              "a glued keyword is reported with its line");
        return 0;
    }
    check(scan_status == 0 && scan_report.empty(), "the directive scan succeeds");
    const std::string plaintext = read_file(plaintext_file);
    check(found.options.empty() || found.options == " -e " || found.options == " -s +clearsig=on " ||
              found.options == " -e  -s +clearsig=on " || found.options == " -s +clearsig=on  -e ",
          "the option text is one of the five");
    check(found.options == expected_options, "the options follow the directive lines in order");
    check(found.encrypt == encrypt && found.sign == sign, "the flags follow the directive lines");
    if (!found.encrypt && !found.sign)
        check(plaintext == body, "without a directive the plaintext is the body");
    check(plaintext == expected_plaintext, "the plaintext is the body without the directive lines");
    check(all_values(values), "directive values are not empty, each once, with no line end and no blank");
    check((!expected_recipients || values.recipients == *expected_recipients) &&
              (!expected_signer || values.signer == *expected_signer),
          "a directive's value is the first address behind its first blank, or the header's");
    if (seen == prescan_result::no_directive)
        check(!found.encrypt && !found.sign, "the prescan sees every directive that the scan finds");
    return 0;
}
