// SPDX-License-Identifier: MIT
#include "layout.h"

#include "lines.h"

#include <cstdio>

namespace {

// A line end alone and a CR LF alone both end the header, since an editor
// set to DOS line ends writes the latter.
bool is_empty_line(std::string_view line)
{
    return line == "\n" || line == "\r\n";
}

// Asked with a line's start, which never holds its line end.
inline bool may_be_empty_line(std::string_view start)
{
    return start[0] == '\n' || (start[0] == '\r' && start.size() == 1);
}

// The article as it is read: the first paragraph goes to the header scan
// and, since it is the body when it turns out to be no header, to a
// directive scan as well; from behind a header, a fresh directive scan
// takes the body. Offsets are counted from what both handlers see.
class layout_reader {
public:
    layout_reader(article_layout& layout, const directive_found& found) : layout_(layout), found_(found) {}

    bool gather(std::string_view start) const
    {
        if (in_first_paragraph_)
            return may_be_empty_line(start) || header_.gather(start) || directives_.gather(start);
        return directives_.gather(start);
    }

    bool take(std::string_view line)
    {
        const off_t at = offset_;
        offset_ += static_cast<off_t>(line.size());
        // Every line before this one has ended, this one not yet.
        const size_t line_number = lines_read_ + 1;
        const size_t directive_lines = directives_.lines().size();
        if (!in_first_paragraph_) {
            const bool taken = directives_.take(line, at, line_number);
            took_directive_line_ = directives_.lines().size() > directive_lines;
            tell_found();
            return taken;
        }
        // A glued keyword fails only a body; whether this paragraph is one
        // is known at its end. The empty line that ends it goes to the
        // directive scan too, which then knows that the article's first line
        // is behind it.
        static_cast<void>(directives_.take(line, at, line_number));
        took_directive_line_ = directives_.lines().size() > directive_lines;
        if (is_empty_line(line))
            return end_first_paragraph();
        header_.take(line);
        return !header_.settled();
    }

    bool pass(std::string_view run)
    {
        offset_ += static_cast<off_t>(run.size());
        directives_.pass();
        return true;
    }

    // Notes the first line that pgp would cut or refuse, among those that it
    // may be fed: a directive line never is, nor a header's, which
    // end_first_paragraph forgets.
    void end_line(size_t length)
    {
        ++lines_read_;
        const bool directive_line = took_directive_line_;
        took_directive_line_ = false;
        // The line end counts, even where the last line lacks it.
        if (length + 1 > longest_line_for_pgp && !directive_line && long_line_ == 0)
            long_line_ = lines_read_;
    }

    // The reader's status once the read has ended, at the article's end or
    // where a handler stopped it; the failures are reported here.
    int finish()
    {
        if (in_first_paragraph_)
            static_cast<void>(end_first_paragraph());
        if (header_.settled()) {
            report_stray_line(*header_.stray_line());
            return 5;
        }
        if (directives_.glued_line()) {
            report_glued_directive(*directives_.glued_line());
            return 3;
        }
        if (long_line_ != 0 && (directives_.found().encrypt || directives_.found().sign)) {
            fprintf(stderr, "Line %zu of the message is too long for pgp (at most %zu bytes with its line end)\n",
                    long_line_, longest_line_for_pgp);
            return 3;
        }
        layout_.size = offset_;
        layout_.found = directives_.found();
        layout_.directive_lines = directives_.lines();
        layout_.near_misses = directives_.near_misses();
        directives_.replace_values(layout_.values);
        return 0;
    }

private:
    // Whether the read goes on behind the first paragraph.
    bool end_first_paragraph()
    {
        in_first_paragraph_ = false;
        header_.finish();
        if (header_.is_header() && !header_.stray_line()) {
            layout_.has_header = true;
            layout_.body_offset = offset_;
            layout_.values = header_.found();
            directives_ = directive_scan(false);
            long_line_ = 0;
        }
        const bool goes_on = !header_.settled() && !directives_.glued_line();
        if (goes_on)
            tell_found();
        return goes_on;
    }

    // Tells found_ of each kind of directive the first time it is found.
    void tell_found()
    {
        const directives& found = directives_.found();
        if (!found_ || (found.encrypt == told_.encrypt && found.sign == told_.sign))
            return;
        told_ = found;
        correspondents values = layout_.values;
        directives_.replace_values(values);
        found_(found, values);
    }

    article_layout& layout_;
    const directive_found& found_;
    directives told_;
    header_scan header_;
    directive_scan directives_{true};
    bool in_first_paragraph_ = true;
    off_t offset_ = 0;
    // Whether the line that the last take ended is a directive line.
    bool took_directive_line_ = false;
    // The lines ended so far, and the number of the first too long for pgp,
    // or 0.
    size_t lines_read_ = 0;
    size_t long_line_ = 0;
};

}  // namespace

int read_layout(int article, article_layout& layout, const directive_found& found)
{
    layout = article_layout{};
    layout_reader reader(layout, found);
    if (read_line_starts(article, reader) == 2) {
        perror("read article file");
        return 5;
    }
    return reader.finish();
}

std::vector<byte_range> plaintext_ranges(const article_layout& layout)
{
    std::vector<byte_range> ranges;
    off_t from = layout.body_offset;
    for (const byte_range& line : layout.directive_lines) {
        if (line.begin > from)
            ranges.push_back({from, line.begin});
        from = line.end;
    }
    if (layout.size > from)
        ranges.push_back({from, layout.size});
    return ranges;
}
