// SPDX-License-Identifier: MIT
// Reading a file by the starts of its lines: the scans look only at lines
// that begin in a certain way, so the bytes between such lines are found
// with memchr and handed on in runs, and only those lines are held whole.
#pragma once

#include <algorithm>
#include <functional>
#include <string_view>

struct line_handlers {
    // Whether a line that begins with start is to be gathered; asked with
    // its first byte, then again as more of it is read, until it says no
    // or the line ends.
    std::function<bool(std::string_view start)> gather;
    // A gathered line, with its line end when it has one: whole when gather
    // said yes to its end, else as much as had been read when it said no,
    // and the rest of the line goes to pass. False stops the read.
    std::function<bool(std::string_view line)> take;
    // The bytes between gathered lines, in runs; false stops the read. When
    // empty, those bytes are passed over.
    std::function<bool(std::string_view run)> pass;
};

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

// Reads the descriptor in to its end in blocks; 0 when done, 1 when take or
// pass stopped it, 2 when a read failed (errno tells why).
int read_line_starts(int in, const line_handlers& handlers);
