// SPDX-License-Identifier: MIT
// The article's structure: its split into header and body, and the values
// that its header lines give.
//
// Every function returns an integer status, 0 on success, and writes its own
// report to the error stream at the point of failure.
#pragma once

#include <string>
#include <string_view>

// Writes the article's lines up to and including its first empty line to the
// header file and the rest to the body file; 1 on any failure.
int split_header(const std::string& article, const std::string& header_file,
                 const std::string& body_file);

// The keywords that begin a directive line.
inline constexpr std::string_view encrypt_keyword = "[encrypt]";
inline constexpr std::string_view sign_keyword = "[sign]";

// Takes the recipient and the signer from the last "To: " and "From: " lines;
// 0 when the file holds a "To: ", "From: " or "Subject: " line, 1 when it
// holds none, 2 when it cannot be opened or read, 3 when it holds one of them
// and a directive line too, which it reports.
int search_header(const std::string& header_file, std::string& recipient, std::string& signer);

// Makes the body file the whole article again, for an article whose first
// paragraph is no header: the body behind the header file, renamed over the
// body file. 1, reported, on failure.
int join_header_to_body(const std::string& header_file, const std::string& body_file);

// Whether line begins with key.
bool starts_with(std::string_view line, std::string_view key);

// The address that text names first: inside the angle brackets of its first
// mailbox, or else that mailbox's first word; empty when it names none.
std::string first_address(std::string_view text);
