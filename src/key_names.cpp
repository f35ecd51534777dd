// SPDX-License-Identifier: MIT
#include "key_names.h"

#include "copy.h"

#include <cstdio>
#include <optional>
#include <set>
#include <string_view>
#include <vector>

namespace {

// 8, 16 or 40 hexadecimal digits, bare or behind "0x": a key ID or a
// fingerprint, which GnuPG matches only as such. GnuPG reads "0X" as no
// prefix, and then searches the user IDs for the text, so that one is taken
// here for the "0x" it stands for and put right by key_id_name.
bool is_key_id(std::string_view value)
{
    if (value.size() > 2 && value[0] == '0' && (value[1] == 'x' || value[1] == 'X'))
        value.remove_prefix(2);
    if (value.size() != 8 && value.size() != 16 && value.size() != 40)
        return false;
    return value.find_first_not_of("0123456789abcdefABCDEF") == std::string_view::npos;
}

// A key ID as GnuPG reads it as one: with a lower-case "0x" if any.
std::string key_id_name(const std::string& value)
{
    if (value.size() > 2 && value[1] == 'X')
        return "0x" + value.substr(2);
    return value;
}

// The groups in lines of "gpg --with-colons --list-config group":
// "cfg:group:NAME:MEMBER;MEMBER...", each name and member escaped.
std::vector<gpg_group> listed_groups(std::string_view listing)
{
    constexpr std::string_view prefix = "cfg:group:";
    std::vector<gpg_group> groups;
    while (!listing.empty()) {
        const size_t end = listing.find('\n');
        std::string_view line = listing.substr(0, end);
        listing.remove_prefix(end == std::string_view::npos ? listing.size() : end + 1);
        if (!starts_with(line, prefix))
            continue;
        line.remove_prefix(prefix.size());
        const size_t colon = line.find(':');
        gpg_group group;
        group.name = colon_unescaped(line.substr(0, colon));
        std::string_view members = colon == std::string_view::npos ? std::string_view() : line.substr(colon + 1);
        while (!members.empty()) {
            const size_t semicolon = members.find(';');
            const std::string_view member = members.substr(0, semicolon);
            if (!member.empty())
                group.members.push_back(colon_unescaped(member));
            members.remove_prefix(semicolon == std::string_view::npos ? members.size() : semicolon + 1);
        }
        groups.push_back(std::move(group));
    }
    return groups;
}

}  // namespace

void group_listing::start_for(const correspondents& values)
{
    for (const std::string& recipient : values.recipients) {
        if (!is_key_id(recipient)) {
            query_.start({"--batch", "--with-colons", "--list-config", "group"});
            return;
        }
    }
}

const std::vector<std::string>* group_listing::members(const std::string& value)
{
    if (!groups_) {
        query_.start({"--batch", "--with-colons", "--list-config", "group"});
        // What gpg lists when it fails is not its groups.
        std::optional<gpg_answer> answer = query_.answer();
        groups_ = answer && answer->exit_status == 0 ? listed_groups(answer->output) : std::vector<gpg_group>();
    }
    for (const gpg_group& listed : *groups_) {
        if (listed.name == value)
            return &listed.members;
    }
    return nullptr;
}

namespace {

enum class key_role { recipient, signer };

// The name for an address: its exact mailbox.
std::string address_name(std::string_view address)
{
    if (address.size() > 2 && address.front() == '<' && address.back() == '>')
        address = address.substr(1, address.size() - 2);
    return "<" + std::string(address) + ">";
}

// The name for one member of a group: a word that is neither an address
// nor a key ID is the user's own, in their own gpg.conf, and goes as it is.
std::string member_name(const std::string& member)
{
    if (is_key_id(member))
        return key_id_name(member);
    if (member.find('@') != std::string::npos)
        return address_name(member);
    return member;
}

// Adds name to names unless it is there already, in any case: GnuPG
// matches addresses and key IDs in any case. seen holds them lowered.
void add_name(std::string name, std::set<std::string>& seen, std::vector<std::string>& names)
{
    if (seen.insert(lowered(name)).second)
        names.push_back(std::move(name));
}

// Adds the names for one value to names; false, reported, when it has none.
bool add_key_names(const std::string& value, key_role role, group_listing& groups, std::set<std::string>& seen,
                   std::vector<std::string>& names)
{
    if (is_key_id(value)) {
        add_name(key_id_name(value), seen, names);
        return true;
    }
    if (role == key_role::recipient) {
        if (const std::vector<std::string>* members = groups.members(value)) {
            for (const std::string& member : *members)
                add_name(member_name(member), seen, names);
            return true;
        }
    }
    if (value.find('@') != std::string::npos) {
        add_name(address_name(value), seen, names);
        return true;
    }
    fprintf(stderr, "Recipient or signer is not an address, a key ID or a group: %s\n", value.c_str());
    return false;
}

}  // namespace

int name_keys(const correspondents& values, group_listing& groups, correspondents& names)
{
    names = correspondents{};
    std::set<std::string> seen;
    for (const std::string& recipient : values.recipients) {
        if (!add_key_names(recipient, key_role::recipient, groups, seen, names.recipients))
            return 2;
    }
    if (!values.signer.empty()) {
        std::set<std::string> signer_seen;
        std::vector<std::string> signer;
        if (!add_key_names(values.signer, key_role::signer, groups, signer_seen, signer))
            return 2;
        names.signer = signer.front();
    }
    return 0;
}

bool names_address(const std::string& name, std::string& address)
{
    if (name.size() < 3 || name.front() != '<' || name.back() != '>')
        return false;
    address = name.substr(1, name.size() - 2);
    return true;
}
