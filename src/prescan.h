// SPDX-License-Identifier: MIT
// The one read of the article, before any working file is made, that tells
// whether any of its lines could be a directive: most messages hold none,
// and their run ends here with the article as the editor left it.
#pragma once

#include "near_miss.h"

#include <cstddef>
#include <string>
#include <vector>

enum class prescan_result { no_directive, may_hold_directive, not_regular_file };

// no_directive only when the article is a regular file that was read to its
// end and none of its lines, header lines included, begins with "[encrypt]"
// or "[sign]" (its first line also behind a byte order mark);
// not_regular_file for a FIFO, a device or a directory, which is opened
// without waiting for a writer and not read; every other article, one that
// cannot be opened or read among them, is left to the stages that report
// why.
// With no_directive, near_misses holds the first lines that look like
// directives but are not, in order.
prescan_result prescan_article(const std::string& article, std::vector<near_miss>& near_misses);
