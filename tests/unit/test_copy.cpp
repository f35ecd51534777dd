// SPDX-License-Identifier: MIT
#include "block_size.h"
#include "copy.h"
#include "fixture.h"

#include <fcntl.h>
#include <sys/wait.h>

namespace {

using namespace std::string_literals;
using copy_test = in_temp_dir;

// Sizes around the copy's block, where a copy that drops or repeats a
// block's worth of bytes shows.
const size_t sizes[] = {0, 1, block_size - 1, block_size, block_size + 1, 3 * block_size + 5, 200000};

// Every size behind a missing destination, an empty one and one with bytes
// of its own, which stay in front.
TEST_F(copy_test, append_adds_the_exact_bytes_behind_the_destination)
{
    const std::optional<std::string> destinations[] = {std::nullopt, ""s, "To: alice\r\n\n\xff\0kept"s};
    for (size_t size : sizes) {
        for (const std::optional<std::string>& existing : destinations) {
            SCOPED_TRACE("source of " + std::to_string(size) + " bytes behind " +
                         (existing ? std::to_string(existing->size()) + " bytes" : "no file"));
            std::string source = sample_bytes(size);
            write_file("source", source);
            ASSERT_TRUE(!exists("destination") || unlink("destination") == 0);
            if (existing)
                write_file("destination", *existing);

            EXPECT_EQ(append("source", "destination"), 0);
            EXPECT_TRUE(same_bytes(read_file("destination"), existing.value_or("") + source));
            EXPECT_TRUE(same_bytes(read_file("source"), source));
        }
    }
}

TEST_F(copy_test, missing_source_reports_and_leaves_the_destination_alone)
{
    testing::internal::CaptureStderr();
    int status = append("missing", "absent");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "copy: No such file or directory\n");
    EXPECT_EQ(status, 2);
    EXPECT_FALSE(exists("absent"));

    write_file("present", "old content\n");
    testing::internal::CaptureStderr();
    status = append("missing", "present");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "copy: No such file or directory\n");
    EXPECT_EQ(status, 2);
    EXPECT_EQ(read_file("present"), "old content\n");
}

TEST_F(copy_test, a_full_disk_is_a_failure_not_success)
{
    // A small copy fails only when the stream is flushed at the close, a
    // large one already in a write.
    for (size_t size : {size_t{10}, 3 * block_size + 5, size_t{200000}}) {
        SCOPED_TRACE("source of " + std::to_string(size) + " bytes");
        write_file("source", sample_bytes(size));
        testing::internal::CaptureStderr();
        int status = append("source", "/dev/full");
        std::string report = testing::internal::GetCapturedStderr();
        EXPECT_EQ(status, 2);
        EXPECT_TRUE(report == "copy: No space left on device\n" || report == "Cannot close file:  /dev/full\n")
            << report;
    }
}

TEST_F(copy_test, a_read_error_is_a_failure_not_the_end_of_the_source)
{
    ASSERT_EQ(mkdir("directory", 0700), 0);
    testing::internal::CaptureStderr();
    int status = append("directory", "destination");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "copy: Is a directory\n");
    EXPECT_EQ(status, 2);
}

// A file size limit makes the write that crosses it short and the next one
// fail: write_all must go on after the short write and report the failure,
// not take the part that was written for the whole. In a child process, so
// that the limit stays there.
TEST_F(copy_test, write_all_goes_on_after_a_short_write)
{
    const size_t limit = 1000;
    const std::string bytes = sample_bytes(5 * limit);
    pid_t child = fork();
    ASSERT_GE(child, 0) << strerror(errno);
    if (child == 0) {
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit file_size = {limit, limit};
        int fd = open("limited", O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd < 0 || setrlimit(RLIMIT_FSIZE, &file_size) != 0)
            _exit(3);
        bool written = write_all(fd, bytes.data(), bytes.size());
        _exit(written ? 1 : errno == EFBIG ? 0 : 2);
    }
    int status;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: written in full, 2: another error, 3: no limit";
    EXPECT_TRUE(same_bytes(read_file("limited"), bytes.substr(0, limit)));

    // Without a limit, the same bytes go to a file in full.
    int fd = open("unlimited", O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(write_all(fd, bytes.data(), bytes.size()));
    EXPECT_EQ(close(fd), 0);
    EXPECT_TRUE(same_bytes(read_file("unlimited"), bytes));
}

}  // namespace
