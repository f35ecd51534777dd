// SPDX-License-Identifier: MIT
#include "lines.h"

#include "block_size.h"
#include "copy.h"

#include <cstring>
#include <memory>
#include <string>

// Reads the descriptor block by block and splits its bytes between two handlers: lines that gather
// wants are collected in line and given to take, and the bytes between them go to pass straight
// from the buffer. A gathered line may span several reads, while a run is handed on before the
// next read overwrites it.
int read_line_starts(int in, const line_handlers& handlers)
{
    // Left as it is: every read overwrites what it reports.
    std::unique_ptr<char[]> buffer(new char[block_size]);
    auto pass = [&handlers](const char* begin, const char* end) {
        return !handlers.pass || begin == end || handlers.pass(std::string_view(begin, end - begin));
    };
    std::string line;
    bool gathering = false;
    bool at_line_start = true;
    ssize_t got;
    while ((got = read_some(in, buffer.get(), block_size)) > 0) {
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
                // At a block's end gather is asked again with what is held so far; on a no, take
                // gets that part, and at_line_start, now false, sends the rest to pass.
                if (line_end || !handlers.gather(line)) {
                    if (!handlers.take(line))
                        return 1;
                    gathering = false;
                }
                run = next;
            }
            at_line_start = line_end != nullptr;
            position = next;
        }
        if (!gathering && !pass(run, end))
            return 1;
    }
    if (got < 0)
        return 2;
    // The last line may lack a line end.
    if (gathering && !handlers.take(line))
        return 1;
    return 0;
}
