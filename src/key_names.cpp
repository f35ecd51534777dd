// SPDX-License-Identifier: MIT
#include "key_names.h"

#include "copy.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <optional>
#include <spawn.h>
#include <string_view>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

// 8, 16 or 40 hexadecimal digits, with or without "0x": a key ID or a
// fingerprint, which GnuPG matches only as such.
bool is_key_id(std::string_view value)
{
    if (value.size() > 2 && value[0] == '0' && (value[1] == 'x' || value[1] == 'X'))
        value.remove_prefix(2);
    if (value.size() != 8 && value.size() != 16 && value.size() != 40)
        return false;
    return value.find_first_not_of("0123456789abcdefABCDEF") == std::string_view::npos;
}

// A group's name as gpg lists it, with its "\xHH" escapes undone.
std::string unescaped(std::string_view text)
{
    std::string plain;
    for (size_t position = 0; position < text.size(); ++position) {
        if (text[position] == '\\' && position + 3 < text.size() && text[position + 1] == 'x') {
            const std::string digits(text.substr(position + 2, 2));
            char* end = nullptr;
            const long code = strtol(digits.c_str(), &end, 16);
            if (end == digits.c_str() + 2) {
                plain += static_cast<char>(code);
                position += 3;
                continue;
            }
        }
        plain += text[position];
    }
    return plain;
}

// The names of the groups in lines of "gpg --with-colons --list-config
// group": "cfg:group:NAME:MEMBERS".
std::vector<std::string> group_names(std::string_view listing)
{
    constexpr std::string_view prefix = "cfg:group:";
    std::vector<std::string> names;
    while (!listing.empty()) {
        const size_t end = listing.find('\n');
        std::string_view line = listing.substr(0, end);
        listing.remove_prefix(end == std::string_view::npos ? listing.size() : end + 1);
        if (!starts_with(line, prefix))
            continue;
        line.remove_prefix(prefix.size());
        names.push_back(unescaped(line.substr(0, line.find(':'))));
    }
    return names;
}

// Starts gpg's listing of its groups, without a shell, its output into
// write_end and nothing of its own on the terminal; 0 or an errno value.
int start_group_listing(int write_end, pid_t& child)
{
    posix_spawn_file_actions_t actions;
    int error = posix_spawn_file_actions_init(&actions);
    if (error != 0)
        return error;
    error = posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (error == 0)
        error = posix_spawn_file_actions_adddup2(&actions, write_end, STDOUT_FILENO);
    if (error == 0)
        error = posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    const char* argv[] = {"gpg", "--batch", "--with-colons", "--list-config", "group", nullptr};
    if (error == 0)
        error = posix_spawnp(&child, "gpg", &actions, nullptr, const_cast<char**>(argv), environ);
    // Destroying actions that init made cannot fail.
    static_cast<void>(posix_spawn_file_actions_destroy(&actions));
    return error;
}

}  // namespace

group_listing::~group_listing()
{
    // A listing started and never read: gpg ends at its next write once the
    // pipe is closed, and is reaped so that it does not outlive the run.
    if (child_ > 0) {
        static_cast<void>(read_end_.close());
        while (waitpid(child_, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
}

void group_listing::start_for(const correspondents& values)
{
    for (const std::string& recipient : values.recipients) {
        if (!is_key_id(recipient)) {
            start();
            return;
        }
    }
}

void group_listing::start()
{
    if (started_)
        return;
    started_ = true;
    int pipe_ends[2];
    if (pipe2(pipe_ends, O_CLOEXEC) != 0)
        return;
    descriptor read_end(pipe_ends[0]);
    descriptor write_end(pipe_ends[1]);
    pid_t child = -1;
    const int error = start_group_listing(write_end.get(), child);
    // While envel holds the write end, the read would never reach an end;
    // a gpg whose pipe is closed unread ends at its first write.
    const bool write_end_closed = write_end.close() == 0;
    if (error != 0)
        return;
    child_ = child;
    if (write_end_closed)
        read_end_ = std::move(read_end);
}

// What gpg lists of its groups; nothing when it cannot be asked, so that
// then no value is taken for a group.
std::optional<std::string> group_listing::read_listing()
{
    start();
    if (child_ <= 0)
        return std::nullopt;
    std::string listing;
    char buffer[4096];
    ssize_t got = 0;
    while (read_end_.is_open() && (got = read_some(read_end_.get(), buffer, sizeof buffer)) > 0)
        listing.append(buffer, got);
    const bool read_whole = read_end_.is_open() && got == 0;
    // Nothing read is lost by a failed close; it comes before the wait so
    // that a gpg still writing cannot block.
    static_cast<void>(read_end_.close());
    int status = 0;
    pid_t reaped;
    while ((reaped = waitpid(child_, &status, 0)) < 0 && errno == EINTR) {
    }
    const bool succeeded = reaped == child_ && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    child_ = -1;
    if (!read_whole || !succeeded)
        return std::nullopt;
    return listing;
}

bool group_listing::holds(const std::string& value)
{
    if (!names_) {
        std::optional<std::string> listing = read_listing();
        names_ = listing ? group_names(*listing) : std::vector<std::string>();
    }
    for (const std::string& name : *names_) {
        if (name == value)
            return true;
    }
    return false;
}

namespace {

enum class key_role { recipient, signer };

// The name for one value; empty, reported, when it has none.
std::string key_name(const std::string& value, key_role role, group_listing& groups)
{
    if (is_key_id(value))
        return value;
    if (role == key_role::recipient && groups.holds(value))
        return value;
    if (value.find('@') != std::string::npos)
        return "<" + value + ">";
    fprintf(stderr, "Recipient or signer is not an address, a key ID or a group: %s\n", value.c_str());
    return {};
}

}  // namespace

int name_keys(const correspondents& values, group_listing& groups, correspondents& names)
{
    names = correspondents{};
    for (const std::string& recipient : values.recipients) {
        std::string name = key_name(recipient, key_role::recipient, groups);
        if (name.empty())
            return 2;
        names.recipients.push_back(std::move(name));
    }
    if (!values.signer.empty()) {
        names.signer = key_name(values.signer, key_role::signer, groups);
        if (names.signer.empty())
            return 2;
    }
    return 0;
}
