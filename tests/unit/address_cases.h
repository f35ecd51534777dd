// SPDX-License-Identifier: MIT
// The cases of the rule that takes a recipient or a signer from a line: the
// text behind "To: ", "From: " or a directive's first blank, and the address
// it gives. The header scan and the directive scan each run every case, behind
// each of the line ends, so that the two can never read a line differently.
#pragma once

#include <ostream>
#include <string>
#include <vector>

struct address_case {
    const char* name;
    std::string text;
    std::string address;
};

inline void PrintTo(const address_case& c, std::ostream* os)
{
    *os << c.name;
}

// LF, CR LF, and none for a last line without a line end.
inline const std::vector<std::string> address_line_ends = {"\n", "\r\n", ""};

inline std::vector<address_case> address_cases()
{
    using namespace std::string_literals;
    const std::string alice = "alice@example.org";
    return {
        {"bare_address", "alice@example.org", alice},
        {"name_and_address", "Alice <alice@example.org>", alice},
        {"quoted_name_with_a_comma_then_a_second_mailbox",
         "\"Smith, Alice\" <alice@example.org>, bob@example.org", alice},
        {"two_addresses", "alice@example.org, bob@example.org", alice},
        {"two_addresses_without_a_blank", "alice@example.org,bob@example.org", alice},
        {"comment_with_a_comma", "bob@example.org (Bob, at work)", "bob@example.org"},
        {"blanks_before_the_address", "  alice@example.org", alice},
        {"tab_before_the_address", "\t alice@example.org", alice},
        {"name_without_address", "Alice Smith", "Alice"},
        {"address_in_brackets_alone", "<alice@example.org>", alice},
        {"nothing", "", ""},
        {"blanks_only", " \t ", ""},
        {"tab_ends_a_word", "alice@example.org\tbob@example.org", alice},
        {"nul_ends_a_word", "alice@example.org\0.evil.example"s, alice},
        {"nul_ends_the_line", "Alice <alice@example.org>\0<eve@evil.example>"s, alice},
        {"lone_carriage_return_ends_the_line", "alice@example.org\r<eve@evil.example>", alice},
        {"brackets_inside_a_quoted_name_do_not_count",
         "\"Eve <eve@evil.example>\" <alice@example.org>", alice},
        {"brackets_inside_a_comment_do_not_count", "(was <eve@evil.example>) <alice@example.org>",
         alice},
        {"escaped_quote_inside_a_quoted_name", "\"Smith \\\", Alice\" <alice@example.org>", alice},
        {"blanks_inside_the_brackets", "Alice < alice@example.org >", alice},
        {"brackets_of_a_second_mailbox_do_not_count", "alice@example.org, Bob <bob@example.org>",
         alice},
        {"empty_brackets_name_no_address", "Alice <>", ""},
        // A quote, comment or bracket left open encloses nothing, so the
        // address is still found whole.
        {"unclosed_quote", "\"Alice <alice@example.org>", alice},
        {"unclosed_quote_before_a_comma", "\"Alice, Bob\" <alice@example.org", alice},
        {"unclosed_bracket", "Alice <alice@example.org", alice},
        {"unclosed_bracket_then_a_second_mailbox", "Alice <alice@example.org, bob@example.org",
         alice},
        {"stray_bracket_before_the_address", "a<b <alice@example.org>", alice},
        {"unclosed_comment", "alice@example.org (Alice, at home", alice},
        {"closing_bracket_alone_is_a_character", "alice>x", "alice>x"},
    };
}
