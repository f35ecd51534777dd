// SPDX-License-Identifier: MIT
// The shared fixture of the unit tests: each test runs in a fresh directory of
// its own, which stays behind (its path printed) when the test failed, so that
// the files it left can be looked at.
#pragma once

#include "layout.h"
#include "prescan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <csignal>
#include <fcntl.h>
#include <optional>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

class in_temp_dir : public ::testing::Test {
protected:
    void SetUp() override
    {
        char* cwd = getcwd(nullptr, 0);
        ASSERT_NE(cwd, nullptr) << strerror(errno);
        previous_dir_ = cwd;
        free(cwd);
        std::string name = (fs::temp_directory_path() / "envel-unit-XXXXXX").string();
        ASSERT_NE(mkdtemp(name.data()), nullptr) << strerror(errno);
        dir_ = name;
        ASSERT_EQ(chdir(dir_.c_str()), 0) << strerror(errno);
    }

    void TearDown() override
    {
        // Restored before anything else, so that a kept directory is never
        // the working directory of the next test.
        for (auto it = saved_env_.rbegin(); it != saved_env_.rend(); ++it) {
            if (it->second)
                setenv(it->first.c_str(), it->second->c_str(), 1);
            else
                unsetenv(it->first.c_str());
        }
        EXPECT_EQ(chdir(previous_dir_.c_str()), 0) << strerror(errno);
        if (dir_.empty())
            return;
        if (HasFailure()) {
            printf("kept the failed test's directory: %s\n", dir_.c_str());
            return;
        }
        std::error_code error;
        fs::remove_all(dir_, error);
    }

    // An absolute path inside the test's directory.
    std::string path(const std::string& name) const { return dir_ + "/" + name; }

    // Sets an environment variable until the end of the test.
    void set_env(const std::string& name, const std::string& value)
    {
        const char* old = getenv(name.c_str());
        saved_env_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        ASSERT_EQ(setenv(name.c_str(), value.c_str(), 1), 0);
    }

    // A /bin/sh script named name in the directory bin/ that is put first in
    // PATH, so that commands run through the shell find it before the real one.
    void install_command(const std::string& name, const std::string& body)
    {
        std::string bin = path("bin");
        fs::create_directories(bin);
        std::string script = bin + "/" + name;
        write_file(script, "#!/bin/sh\n" + body);
        ASSERT_EQ(chmod(script.c_str(), 0755), 0) << strerror(errno);
        const char* old_path = getenv("PATH");
        set_env("PATH", bin + ":" + (old_path ? old_path : "/usr/bin:/bin"));
    }

    // Names of the entries of directory, sorted.
    static std::vector<std::string> entries(const std::string& directory)
    {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(directory))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    static void write_file(const std::string& file, const std::string& bytes)
    {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        out.close();
        ASSERT_TRUE(out.good()) << "cannot write " << file;
    }

    // The bytes of file, or nothing when it cannot be read.
    static std::optional<std::string> read_file(const std::string& file)
    {
        std::ifstream in(file, std::ios::binary);
        if (!in)
            return std::nullopt;
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    // Equality of large byte strings, told by size and first difference
    // rather than by printing both.
    static testing::AssertionResult same_bytes(const std::optional<std::string>& actual,
                                               const std::string& expected)
    {
        if (!actual)
            return testing::AssertionFailure() << "the file cannot be read";
        if (*actual == expected)
            return testing::AssertionSuccess();
        size_t at = std::mismatch(actual->begin(), actual->end(), expected.begin(), expected.end()).first -
                    actual->begin();
        return testing::AssertionFailure() << actual->size() << " bytes instead of " << expected.size()
                                           << ", first difference at offset " << at;
    }

    static bool exists(const std::string& file)
    {
        struct stat status;
        return lstat(file.c_str(), &status) == 0;
    }

    static mode_t permissions(const std::string& file)
    {
        struct stat status;
        if (lstat(file.c_str(), &status) != 0)
            return static_cast<mode_t>(-1);
        return status.st_mode & 07777;
    }

    // Every byte value, the line ends and 0xFF among them, then a sequence
    // without a period that a misplaced buffer boundary would show in.
    static std::string sample_bytes(size_t size)
    {
        std::string bytes;
        bytes.reserve(size);
        unsigned state = 12345;
        for (size_t i = 0; i < size; ++i) {
            if (i < 256) {
                bytes += static_cast<char>(i);
            } else {
                state = state * 1103515245u + 12345u;
                bytes += static_cast<char>(state >> 16);
            }
        }
        return bytes;
    }

private:
    std::string previous_dir_;
    std::string dir_;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_env_;
};

// While it lives, a write that would make a file larger than bytes fails
// with "File too large", as a write to a full disk fails: the working files
// are always new files, so /dev/full cannot stand in for one.
class file_size_limit {
public:
    explicit file_size_limit(rlim_t bytes)
    {
        EXPECT_EQ(getrlimit(RLIMIT_FSIZE, &previous_), 0) << strerror(errno);
        rlimit limit = previous_;
        limit.rlim_cur = bytes;
        EXPECT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0) << strerror(errno);
        previous_action_ = signal(SIGXFSZ, SIG_IGN);
    }
    ~file_size_limit()
    {
        EXPECT_EQ(setrlimit(RLIMIT_FSIZE, &previous_), 0) << strerror(errno);
        signal(SIGXFSZ, previous_action_);
    }
    file_size_limit(const file_size_limit&) = delete;
    file_size_limit& operator=(const file_size_limit&) = delete;

private:
    rlimit previous_{};
    void (*previous_action_)(int) = SIG_DFL;
};

// While it lives, a hang is a failure, not a stall: SIGALRM, at its default
// action, ends the test program.
class hang_guard {
public:
    hang_guard() { alarm(60); }
    ~hang_guard() { alarm(0); }
    hang_guard(const hang_guard&) = delete;
    hang_guard& operator=(const hang_guard&) = delete;
};

// Names each case of a table test after the case's own name.
struct case_name {
    template <class Case>
    std::string operator()(const testing::TestParamInfo<Case>& info) const
    {
        return info.param.name;
    }
};

// The option texts that the directive lines give pgp.
inline const char encrypt_option[] = " -e ";
inline const char sign_option[] = " -s +clearsig=on ";

// A line of length characters with text written in at each of the offsets:
// where a reader in pieces of 254, 255 or 256 bytes would start a piece.
inline std::string line_with_text_at(size_t length, const std::string& text)
{
    std::string line(length, 'x');
    for (size_t offset : {254, 510, 1024})
        line.replace(offset, text.size(), text);
    return line;
}

// length bytes of text, none of its lines empty and each short enough for
// pgp, the last ending in its line end: what stands before a token that a
// test puts at some offset of a body.
inline std::string short_lines(size_t length)
{
    std::string text(length - 1, 'x');
    for (size_t at = 999; at + 1 < text.size(); at += 1000)
        text[at] = '\n';
    return text + "\n";
}

// Splits the NUL-terminated arguments that the stand-in pgp recorded.
inline std::vector<std::string> split_arguments(const std::string& recorded)
{
    std::vector<std::string> arguments;
    size_t start = 0;
    for (size_t end; (end = recorded.find('\0', start)) != std::string::npos; start = end + 1)
        arguments.push_back(recorded.substr(start, end - start));
    return arguments;
}

// What the one read of an article gives, and what it reported.
struct layout_read {
    int status = -1;
    article_layout layout;
    std::string report;
};

// Reads the layout of the file as the run reads the article's.
inline layout_read read_layout_of(const std::string& file)
{
    layout_read read;
    int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_GE(fd, 0) << file << ": " << strerror(errno);
    testing::internal::CaptureStderr();
    read.status = read_layout(fd, read.layout);
    read.report = testing::internal::GetCapturedStderr();
    EXPECT_EQ(close(fd), 0);
    return read;
}

// The bytes of article that plaintext_ranges selects: what pgp is fed.
inline std::string plaintext_of(const std::string& article, const article_layout& layout)
{
    std::string plaintext;
    for (const byte_range& range : plaintext_ranges(layout))
        plaintext += article.substr(range.begin, range.end - range.begin);
    return plaintext;
}

// The prescan's verdict on the article at path, its near misses left out.
inline prescan_result prescanned(const std::string& path)
{
    std::vector<near_miss> near_misses;
    return prescan_article(path, near_misses);
}
