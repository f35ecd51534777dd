// SPDX-License-Identifier: MIT
// Reading a file by the starts of its lines: the scans look only at lines
// that begin in a certain way, so the bytes between such lines are found
// with memchr and handed on in runs, and only those lines are held whole.
#pragma once

#include "block_size.h"
#include "copy.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

// Whether a line that begins with start may still begin with key: start is
// as much of key as it holds, or key and more. Asked at every line start of
// what the scans read, so the first byte alone settles most lines.
inline bool may_begin_with(std::string_view start, std::string_view key)
{
    if (start.empty() || key.empty())
        return true;
    if (start[0] != key[0])
        return false;
    size_t shared = std::min(start.size(), key.size());
    return start.substr(0, shared) == key.substr(0, shared);
}

// Reads the descriptor in to its end in blocks, handing its lines to
// handlers, whose three members are asked:
// - gather(start): whether a line that begins with start is to be gathered;
//   asked with its first byte, then again as more of it is read, until it
//   says no or the line ends;
// - take(line): a gathered line, with its line end when it has one: whole
//   when gather said yes to its end, else as much as had been read when it
//   said no, and the rest of the line goes to pass; false stops the read;
// - pass(run): the bytes between gathered lines, in runs; false stops the
//   read;
// - end_line(length): every line's length without its line end, told once
//   its end is read (right behind its take when it was gathered), and the
//   last line's at the end of the read when no line end closes it.
// A template, so that the handlers' tests, asked at every line start, are
// compiled into the loop. 0 when done, 1 when take or pass stopped it, 2
// when a read failed (errno tells why).
template <typename Handlers>
int read_line_starts(int in, Handlers& handlers)
{
    // Left as it is: every read overwrites what it reports.
    std::unique_ptr<char[]> buffer(new char[line_read_size]);
    auto pass = [&handlers](const char* begin, const char* end) {
        return begin == end || handlers.pass(std::string_view(begin, end - begin));
    };
    std::string line;
    bool gathering = false;
    bool at_line_start = true;
    // Counted as the line's pieces go by, so that a line across blocks is
    // measured whole without another look at its bytes.
    size_t line_length = 0;
    ssize_t got;
    while ((got = read_some(in, buffer.get(), line_read_size)) > 0) {
        const char* position = buffer.get();
        const char* end = position + got;
        const char* run = position;
        while (position < end) {
            if (!gathering && at_line_start && handlers.gather(std::string_view(position, 1))) {
                if (!pass(run, position))
                    return 1;
                gathering = true;
                line.clear();
            }
            const char* line_end = static_cast<const char*>(memchr(position, '\n', end - position));
            const char* next = line_end ? line_end + 1 : end;
            if (gathering) {
                line.append(position, next);
                if (line_end || !handlers.gather(line)) {
                    if (!handlers.take(line))
                        return 1;
                    gathering = false;
                }
                run = next;
            }
            at_line_start = line_end != nullptr;
            if (line_end) {
                handlers.end_line(line_length + (line_end - position));
                line_length = 0;
            } else {
                line_length += next - position;
            }
            position = next;
        }
        if (!gathering && !pass(run, end))
            return 1;
    }
    if (got < 0)
        return 2;
    if (gathering && !handlers.take(line))
        return 1;
    if (!at_line_start)
        handlers.end_line(line_length);
    return 0;
}
