// SPDX-License-Identifier: MIT
// The line reader as the line tests drive it: every line that may begin
// with "[k" is gathered, and what it hands on is kept.
#pragma once

#include "lines.h"

#include <functional>
#include <string>
#include <string_view>
#include <vector>

// The reader's handlers as the tests give them: functions, and a pass that
// passes over what it is given unless a test says otherwise.
struct line_handlers {
    std::function<bool(std::string_view start)> gather;
    std::function<bool(std::string_view line)> take;
    std::function<bool(std::string_view run)> pass = [](std::string_view) { return true; };
    std::function<void(size_t length)> end_line = [](size_t) {};
};

struct lines_read {
    int status;
    // The lines taken, in order.
    std::vector<std::string> taken;
    // What was taken and passed, put back together: the text again.
    std::string whole;
    // The lengths that end_line told, in order.
    std::vector<size_t> line_lengths;
};

inline lines_read read_k_lines(int in)
{
    lines_read read{0, {}, {}, {}};
    line_handlers handlers;
    handlers.gather = [](std::string_view start) { return may_begin_with(start, "[k"); };
    handlers.take = [&read](std::string_view line) {
        read.taken.emplace_back(line);
        read.whole += line;
        return true;
    };
    handlers.pass = [&read](std::string_view run) {
        read.whole += run;
        return true;
    };
    handlers.end_line = [&read](size_t length) { read.line_lengths.push_back(length); };
    read.status = read_line_starts(in, handlers);
    return read;
}
