// SPDX-License-Identifier: MIT
#include "prescan.h"

#include "article.h"
#include "block_size.h"
#include "copy.h"
#include "quoted.h"

#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A line end and the longer keyword: the most that one place of the article
// needs to be told whether a directive follows it.
constexpr size_t longest_match = 1 + encrypt_keyword.size();

// The bytes from a line's start that tell what a near miss keeps of it: its
// shown bytes, one more to tell that it goes on, and the CR of a CR LF
// behind them.
constexpr size_t line_head = shown_bytes + 2;

// What a block leaves undecided: the places too close to its end for a
// keyword behind a line end, or the head of a line that begins behind the
// place, to be seen whole.
constexpr size_t carried_bytes = line_head;

// The decided bytes kept in front of the undecided ones, so that a bracket
// at a place finds its line's start within a near miss's shown bytes.
constexpr size_t kept_history = shown_bytes;

static_assert(carried_bytes >= longest_match, "a place sees a line end and a keyword");

// A first read holds a whole byte order mark.
static_assert(block_size >= 3, "a block holds a byte order mark");

bool is_blank(char c)
{
    return c == ' ' || c == '\t';
}

// Whether the size bytes at text are a line end and then a whole keyword.
bool directive_follows(const char* text, size_t size)
{
    if (text[0] != '\n')
        return false;
    std::string_view line(text + 1, size - 1);
    return line.substr(0, encrypt_keyword.size()) == encrypt_keyword ||
           line.substr(0, sign_keyword.size()) == sign_keyword;
}

// Whether text may be a line end, or a blank behind a blank or a line end,
// that a keyword or a near miss follows: a '[' behind it, and no ']' in the
// next three bytes, which leaves room for at least three letters, as the
// shortest near miss has. A byte up to ' ' stands for a blank or a line end,
// which costs the fewest tests. Written without branches, so that the
// compiler tests many places at once; text[-1] is always there.
inline bool may_begin_keyword(const unsigned char* text)
{
    return (text[0] <= ' ') & ((text[0] == '\n') | (text[-1] <= ' ')) & (text[1] == '[') & (text[2] != ']') &
           (text[3] != ']') & (text[4] != ']');
}

// The article as the scan has read it: the near misses found, and the line
// ends counted, which number their lines.
class scan_state {
public:
    explicit scan_state(std::vector<near_miss>& near_misses) : near_misses_(near_misses) {}

    // Whether the place, which may_begin_keyword said yes to, is a line end
    // before a directive; keeps a near miss there instead.
    bool directive_at(const char* data, size_t place, size_t size)
    {
        if (directive_follows(data + place, size - place))
            return true;
        note_near_miss(data, place + 1, size);
        return false;
    }

    // The line ends of data[from, to), decided places that this block has
    // tested, are counted; data[0, from) were counted before.
    void count_line_ends(const char* data, size_t from, size_t to)
    {
        line_ends_ += line_ends_in(data, from, to);
        counted_to_ = to;
    }
    // The decided bytes from from on move to the buffer's front.
    void move_front(size_t from) { counted_to_ -= from; }
    // The buffer's own line ends, before the article's first line and in
    // place of a byte order mark, count for nothing.
    void count_own_line_end() { --line_ends_; }

private:
    static long long line_ends_in(const char* data, size_t from, size_t to)
    {
        // Counted a byte-wide stretch at a time, without branches, which the
        // compiler vectorizes.
        constexpr size_t stretch = 255;
        long long count = 0;
        size_t i = from;
        for (; i + stretch <= to; i += stretch) {
            unsigned char in_stretch = 0;
            for (size_t k = 0; k < stretch; ++k)
                in_stretch += data[i + k] == '\n';
            count += in_stretch;
        }
        for (; i < to; ++i)
            count += data[i] == '\n';
        return count;
    }

    // The line number of the line that begins at data[start].
    size_t line_number_at(const char* data, size_t start) const
    {
        const long long ends = start >= counted_to_ ? line_ends_ + line_ends_in(data, counted_to_, start)
                                                    : line_ends_ - line_ends_in(data, start, counted_to_);
        return static_cast<size_t>(ends + 1);
    }

    // A line that begins with blanks and the '[' at data[bracket], its start
    // within the kept history and its head within size.
    void note_near_miss(const char* data, size_t bracket, size_t size)
    {
        if (near_misses_.size() == most_near_misses)
            return;
        const size_t floor = bracket > shown_bytes ? bracket - shown_bytes : 0;
        size_t start = bracket;
        while (start > floor && is_blank(data[start - 1]))
            --start;
        if (start == 0 || data[start - 1] != '\n')
            return;
        std::string_view head(data + start, std::min(size - start, line_head));
        const size_t line_end = head.find('\n');
        if (line_end != std::string_view::npos)
            head = head.substr(0, line_end + 1);
        if (looks_like_directive(without_line_end(head).substr(0, shown_bytes)))
            near_misses_.push_back({line_number_at(data, start), near_miss_text(head)});
    }

    std::vector<near_miss>& near_misses_;
    long long line_ends_ = 0;
    size_t counted_to_ = 0;
};

// Whether a directive follows a line end at one of the places [from, to) of
// data, each of which has carried_bytes behind it within size. A chunk
// of places is tested as a whole, with no branch and no call per place, and
// only a chunk that holds a place before '[' is looked at place by place.
bool directive_in_stretch(const char* data, size_t from, size_t to, size_t size, scan_state& state)
{
    constexpr size_t chunk = 64;
    const auto* bytes = reinterpret_cast<const unsigned char*>(data);
    size_t place = from;
    for (; place + chunk <= to; place += chunk) {
        // A byte, not a bool: the compiler vectorizes only the former.
        unsigned char any = 0;
        for (size_t k = 0; k < chunk; ++k)
            any |= may_begin_keyword(bytes + place + k);
        if (!any)
            continue;
        for (size_t k = place; k < place + chunk; ++k) {
            if (may_begin_keyword(bytes + k) && state.directive_at(data, k, size))
                return true;
        }
    }
    for (; place < to; ++place) {
        if (may_begin_keyword(bytes + place) && state.directive_at(data, place, size))
            return true;
    }
    return false;
}

// Whether a directive follows a line end at one of the places [from, places)
// of data, each of which has carried_bytes behind it within size.
//
// Only a line whose first byte other than a blank is '[' matters, and memchr
// finds the next '[' faster than any test of each place. Where the brackets
// come close together (a checklist of "[x]" lines, a file of '['), one call
// a bracket would cost more than the text's reading; the stretch behind such
// a bracket is tested without calls, so that the search stays linear and
// cheap whatever the text.
bool directive_among(const char* data, size_t from, size_t places, size_t size, scan_state& state)
{
    constexpr size_t close_brackets = 256;
    constexpr size_t dense_stretch = 4096;
    const auto* bytes = reinterpret_cast<const unsigned char*>(data);
    size_t place = from;
    while (place < places) {
        const void* bracket = memchr(data + place + 1, '[', places - place);
        if (!bracket)
            return false;
        size_t line_end = static_cast<const char*>(bracket) - data - 1;
        if (may_begin_keyword(bytes + line_end) && state.directive_at(data, line_end, size))
            return true;
        size_t next = line_end + 1;
        if (next - place < close_brackets) {
            size_t stretch_end = std::min(places, next + dense_stretch);
            if (directive_in_stretch(data, next, stretch_end, size, state))
                return true;
            next = stretch_end;
        }
        place = next;
    }
    return false;
}

// Reads the open article to its end. The buffer begins with a line end of
// its own, so that the article's first line is tested as every other line
// is; the bytes that one block leaves undecided are carried to the front of
// the next, behind the last decided ones that a line's start may need.
prescan_result scan_descriptor(int fd, std::vector<near_miss>& near_misses)
{
    struct stat status;
    if (fstat(fd, &status) != 0)
        return prescan_result::may_hold_directive;
    // Only a regular file can be read again by the stages that follow, should
    // a directive turn up.
    if (!S_ISREG(status.st_mode))
        return prescan_result::not_regular_file;
    // Left uninitialised: every byte that is looked at has been read first,
    // but the line end in front of the data, which may_begin_keyword reads
    // behind its first place.
    std::unique_ptr<char[]> buffer(new char[1 + kept_history + carried_bytes + block_size]);
    buffer[0] = '\n';
    char* data = buffer.get() + 1;
    data[0] = '\n';
    scan_state state(near_misses);
    state.count_own_line_end();
    size_t kept = 1;
    // The first place not yet tested.
    size_t untested = 0;
    ssize_t got;
    bool first_read = true;
    while ((got = read_some(fd, data + kept, block_size)) > 0) {
        // A byte order mark that an editor put before the first line is
        // read as a line end of the buffer's own, so that the line behind
        // it is tested as the first line is.
        if (first_read && got >= 3 && memcmp(data + 1, "\xEF\xBB\xBF", 3) == 0) {
            data[3] = '\n';
            state.count_own_line_end();
        }
        first_read = false;
        size_t size = kept + got;
        size_t decided = size >= untested + carried_bytes ? size - carried_bytes : untested;
        if (directive_among(data, untested, decided, size, state))
            return prescan_result::may_hold_directive;
        state.count_line_ends(data, untested, decided);
        const size_t front = decided - std::min(decided, kept_history);
        kept = size - front;
        untested = decided - front;
        state.move_front(front);
        memmove(data, data + front, kept);
    }
    if (got < 0)
        return prescan_result::may_hold_directive;
    for (size_t place = untested; place + 1 < kept; ++place) {
        if (data[place + 1] == '[' && state.directive_at(data, place, kept))
            return prescan_result::may_hold_directive;
    }
    return prescan_result::no_directive;
}

}  // namespace

prescan_result prescan_article(const std::string& article, std::vector<near_miss>& near_misses)
{
    // Nothing here is reported: an article that cannot be opened, read or
    // closed goes on to the split, which reports it in its own words.
    // Non-blocking, so that a FIFO without a writer cannot stop the run.
    descriptor fd(open(article.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!fd.is_open())
        return prescan_result::may_hold_directive;
    prescan_result result = scan_descriptor(fd.get(), near_misses);
    if (fd.close() != 0)
        return prescan_result::may_hold_directive;
    return result;
}
