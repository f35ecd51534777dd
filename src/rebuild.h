// The rebuilt article: written beside the article, filled, flushed to disk,
// and put in the article's place by one rename.
#pragma once

#include <string>

// Writes the header file (when named) followed by the body file to a new
// file beside the article, with the article's permission bits, flushed to
// disk; leaves its path in rebuilt. 4, and no new file, on failure.
int write_rebuilt_article(const std::string& article, const std::string& header_file,
                          const std::string& body_file, std::string& rebuilt);

// Renames the rebuilt article over the article in one step; removes it and
// returns 4 when that fails, so the article stays as it was.
int put_rebuilt_article(const std::string& rebuilt, const std::string& article);

// Removes a rebuilt article that is not to take the article's place.
void discard_rebuilt_article(const std::string& rebuilt);
