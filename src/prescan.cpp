// SPDX-License-Identifier: MIT
#include "prescan.h"

#include "article.h"
#include "block_size.h"
#include "copy.h"

#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A line end and the longer keyword: the most that one place of the article
// needs to be told.
constexpr size_t longest_match = 1 + encrypt_keyword.size();

// What a block leaves undecided: the bytes too close to its end for a
// keyword to be seen whole.
constexpr size_t carried_bytes = longest_match - 1;

// A block as long as the longest match keeps the carried bytes and gives
// room for at least one more; its first read also holds a whole byte order
// mark, which is shorter.
static_assert(block_size >= longest_match, "a block holds a line end and a keyword");

// Whether the size bytes at text are a line end and then a whole keyword.
bool directive_follows(const char* text, size_t size)
{
    if (text[0] != '\n')
        return false;
    std::string_view line(text + 1, size - 1);
    return line.substr(0, encrypt_keyword.size()) == encrypt_keyword ||
           line.substr(0, sign_keyword.size()) == sign_keyword;
}

// Whether text is a line end that a keyword may follow: "[e" or "[s" behind it.
// Written without branches, so that the compiler tests many places at once.
inline bool may_begin_keyword(const unsigned char* text)
{
    return (text[0] == '\n') & (text[1] == '[') & ((text[2] == 'e') | (text[2] == 's'));
}

// Whether a directive follows a line end at one of the places [from, to) of
// data, each of which has longest_match bytes behind it within size. A chunk
// of places is tested as a whole, with no branch and no call per place, and
// only a chunk that holds a line end before "[e" or "[s" is looked at place
// by place.
bool directive_in_stretch(const char* data, size_t from, size_t to, size_t size)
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
            if (may_begin_keyword(bytes + k) && directive_follows(data + k, size - k))
                return true;
        }
    }
    for (; place < to; ++place) {
        if (may_begin_keyword(bytes + place) && directive_follows(data + place, size - place))
            return true;
    }
    return false;
}

// Whether a directive follows a line end at one of the places [0, places) of
// data, each of which has longest_match bytes behind it within size.
//
// Only a line that begins with '[' matters, and memchr finds the next '['
// faster than any test of each place. Where the brackets come close together
// (a checklist of "[x]" lines, a file of '['), one call a bracket would cost
// more than the text's reading; the stretch behind such a bracket is tested
// without calls, so that the search stays linear and cheap whatever the text.
bool directive_among(const char* data, size_t places, size_t size)
{
    constexpr size_t close_brackets = 256;
    constexpr size_t dense_stretch = 4096;
    size_t place = 0;
    while (place < places) {
        const void* bracket = memchr(data + place + 1, '[', places - place);
        if (!bracket)
            return false;
        size_t line_end = static_cast<const char*>(bracket) - data - 1;
        if (directive_follows(data + line_end, size - line_end))
            return true;
        size_t next = line_end + 1;
        if (next - place < close_brackets) {
            size_t stretch_end = std::min(places, next + dense_stretch);
            if (directive_in_stretch(data, next, stretch_end, size))
                return true;
            next = stretch_end;
        }
        place = next;
    }
    return false;
}

// Reads the open article to its end. The buffer begins with a line end of
// its own, so that the article's first line is tested as every other line
// is, and the bytes that one block leaves undecided are carried to the front
// of the next.
prescan_result scan_descriptor(int fd)
{
    struct stat status;
    if (fstat(fd, &status) != 0)
        return prescan_result::may_hold_directive;
    // Only a regular file can be read again by the stages that follow, should
    // a directive turn up.
    if (!S_ISREG(status.st_mode))
        return prescan_result::not_regular_file;
    // Left uninitialised: every byte that is looked at has been read first.
    std::unique_ptr<char[]> buffer(new char[carried_bytes + block_size]);
    char* data = buffer.get();
    data[0] = '\n';
    size_t kept = 1;
    ssize_t got;
    bool first_read = true;
    while ((got = read_some(fd, data + kept, block_size)) > 0) {
        // A byte order mark that an editor put before the first line is
        // read as a line end of the buffer's own, so that the line behind
        // it is tested as the first line is.
        if (first_read && got >= 3 && memcmp(data + 1, "\xEF\xBB\xBF", 3) == 0)
            data[3] = '\n';
        first_read = false;
        size_t size = kept + got;
        size_t decided = size >= longest_match ? size - carried_bytes : 0;
        if (directive_among(data, decided, size))
            return prescan_result::may_hold_directive;
        kept = size - decided;
        memmove(data, data + decided, kept);
    }
    if (got < 0)
        return prescan_result::may_hold_directive;
    for (size_t place = 0; place < kept; ++place) {
        if (directive_follows(data + place, kept - place))
            return prescan_result::may_hold_directive;
    }
    return prescan_result::no_directive;
}

}  // namespace

prescan_result prescan_article(const std::string& article)
{
    // Nothing here is reported: an article that cannot be opened, read or
    // closed goes on to the split, which reports it in its own words.
    // Non-blocking, so that a FIFO without a writer cannot stop the run.
    descriptor fd(open(article.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!fd.is_open())
        return prescan_result::may_hold_directive;
    prescan_result result = scan_descriptor(fd.get());
    if (fd.close() != 0)
        return prescan_result::may_hold_directive;
    return result;
}
