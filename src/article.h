// SPDX-License-Identifier: MIT
// The article's structure: its split into header and body, and the values
// that its header fields give.
//
// Every function returns an integer status, 0 on success, and writes its own
// report to the error stream at the point of failure.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// Writes the article's lines up to and including its first empty line to the
// header file and the rest to the body file; 1 on any failure.
int split_header(const std::string& article, const std::string& header_file,
                 const std::string& body_file);

// The keywords that begin a directive line.
inline constexpr std::string_view encrypt_keyword = "[encrypt]";
inline constexpr std::string_view sign_keyword = "[sign]";

// Whom a message is encrypted to and who signs it, as its header names them
// or a directive line replaces them.
struct correspondents {
    std::vector<std::string> recipients;
    std::string signer;
};

// Whether the header file is a header, that is holds a To:, From: or
// Subject: field (the names in any case), and if so what it names: the
// address of every mailbox of its To: and Cc: fields, in order and each once,
// and the first address of its last From: field. 0 for a header, 1 for a
// first paragraph that is none, 2 when the file cannot be opened or read, 3
// when a header holds a line that is no header field (a directive line
// among them), which it reports.
int search_header(const std::string& header_file, correspondents& found);

// Makes the body file the whole article again, for an article whose first
// paragraph is no header: the body behind the header file, renamed over the
// body file. 1, reported, on failure.
int join_header_to_body(const std::string& header_file, const std::string& body_file);

// Whether line begins with key.
bool starts_with(std::string_view line, std::string_view key);

// The line without its LF or its CR LF.
std::string_view without_line_end(std::string_view line);

// The address that text names first: inside the angle brackets of its first
// mailbox, or else that mailbox's first word; empty when it names none.
std::string first_address(std::string_view text);

// The address of every mailbox that a field's value names, in order: the
// members of a group ("team: a@x, b@x;") among them, and nothing for an
// empty group ("undisclosed-recipients:;").
std::vector<std::string> mailbox_addresses(std::string_view value);
