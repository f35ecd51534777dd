// SPDX-License-Identifier: MIT
#include "quoted.h"

// Escapes the line byte by byte; the limit counts input bytes, so escapes can make the result
// longer.
std::string quoted_line(std::string_view line)
{
    static const char hex_digits[] = "0123456789abcdef";
    std::string shown = "\"";
    for (const char c : line.substr(0, shown_bytes)) {
        // A signed char of 0xc3 would be negative and count as below 0x20.
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\t') {
            shown += "\\t";
        } else if (c == '\r') {
            shown += "\\r";
        } else if (c == '"' || c == '\\') {
            shown += '\\';
            shown += c;
        } else if (byte < 0x20 || byte == 0x7f) {
            shown += "\\x";
            // 0x1b gives "1", then "b".
            shown += hex_digits[byte >> 4];
            shown += hex_digits[byte & 0xf];
        } else {
            shown += c;
        }
    }
    shown += '"';
    // Outside the quotes, unlike dots in the line itself.
    if (line.size() > shown_bytes)
        shown += "...";
    return shown;
}
