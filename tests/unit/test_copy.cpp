// SPDX-License-Identifier: MIT
#include "block_size.h"
#include "copy.h"
#include "fixture.h"
#include "refused_calls.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <sys/wait.h>

namespace {

using namespace std::string_literals;

// Sizes around the copy's block, where a copy that drops or repeats a
// block's worth of bytes shows.
const size_t sizes[] = {0, 1, block_size - 1, block_size, block_size + 1, 3 * block_size + 5, 200000};

// The destination as the rebuild holds it, a regular file with bytes of its
// own, or a pipe, which the kernel's copy refuses and the reads and writes
// take; either way the copy goes behind what it holds.
enum class destination_kind { file, pipe };

class copy_test : public in_temp_dir {
protected:
    // Opens the destination with existing in it; the descriptor to copy into,
    // and the one to read a pipe back from.
    static std::pair<int, int> open_destination(destination_kind kind, const std::string& existing)
    {
        if (kind == destination_kind::file) {
            int fd = open("destination", O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            EXPECT_GE(fd, 0) << strerror(errno);
            EXPECT_TRUE(write_all(fd, existing.data(), existing.size()));
            return {fd, -1};
        }
        int ends[2];
        EXPECT_EQ(pipe2(ends, O_CLOEXEC), 0) << strerror(errno);
        // Room for the largest copy, so that no reader has to run beside it.
        EXPECT_GE(fcntl(ends[1], F_SETPIPE_SZ, 1 << 20), 1 << 18) << strerror(errno);
        EXPECT_TRUE(write_all(ends[1], existing.data(), existing.size()));
        return {ends[1], ends[0]};
    }

    // Everything that the destination holds, closing it.
    static std::string close_destination(destination_kind kind, std::pair<int, int> fds)
    {
        EXPECT_EQ(close(fds.first), 0);
        if (kind == destination_kind::file)
            return read_file("destination").value_or("");
        std::string bytes;
        char buffer[4096];
        for (ssize_t got; (got = read(fds.second, buffer, sizeof buffer)) > 0;)
            bytes.append(buffer, got);
        EXPECT_EQ(close(fds.second), 0);
        return bytes;
    }
};

TEST_F(copy_test, copy_range_adds_the_exact_bytes_of_the_range_behind_the_destination)
{
    struct range_case {
        const char* name;
        size_t begin_from_start;
        size_t end_from_end;
    };
    const range_case ranges[] = {{"whole", 0, 0}, {"middle", 1, 1}, {"behind_the_first_block", block_size + 1, 0}};
    const std::string existing = "To: alice\r\n\n\xff\0kept"s;
    for (destination_kind kind : {destination_kind::file, destination_kind::pipe}) {
        for (size_t size : sizes) {
            for (const range_case& range : ranges) {
                if (range.begin_from_start + range.end_from_end > size)
                    continue;
                const off_t begin = range.begin_from_start;
                const off_t end = size - range.end_from_end;
                SCOPED_TRACE(std::string(kind == destination_kind::file ? "file: " : "pipe: ") + range.name + " [" +
                             std::to_string(begin) + ", " + std::to_string(end) + ") of " + std::to_string(size));
                const std::string source = sample_bytes(size);
                write_file("source", source);
                int fd = open("source", O_RDONLY | O_CLOEXEC);
                ASSERT_GE(fd, 0);
                std::pair<int, int> destination = open_destination(kind, existing);

                EXPECT_EQ(copy_range(fd, begin, end, destination.first), 0);
                EXPECT_TRUE(same_bytes(close_destination(kind, destination),
                                       existing + source.substr(begin, end - begin)));
                EXPECT_EQ(close(fd), 0);
                EXPECT_TRUE(same_bytes(read_file("source"), source));
            }
        }
    }
}

TEST_F(copy_test, copy_range_fails_on_a_short_source_or_a_full_destination)
{
    struct failure_case {
        const char* name;
        size_t source_size;
        off_t begin;
        off_t end;
        const char* destination;
        const char* report;
    };
    const char* const shorter = "read article file: the article is shorter than it was\n";
    const off_t large = 3 * block_size + 5;
    const failure_case cases[] = {
        {"empty range of an empty source", 0, 0, 0, "destination", ""},
        {"source ends before the range begins", 10, 20, 30, "destination", shorter},
        {"source ends inside the range", 10, 0, 11, "destination", shorter},
        {"source ends blocks inside the range", static_cast<size_t>(large), 0, large + 1, "destination", shorter},
        // A pipe takes the reads and writes rather than the kernel's copy.
        {"source ends inside the range, into a pipe", 10, 0, 11, "fifo", shorter},
        {"source ends blocks inside the range, into a pipe", static_cast<size_t>(large), 0, large + 1, "fifo",
         shorter},
        {"full destination", 10, 0, 10, "/dev/full", "write rebuilt article: No space left on device\n"},
        {"full destination, large copy", static_cast<size_t>(large), 0, large, "/dev/full",
         "write rebuilt article: No space left on device\n"},
    };
    ASSERT_EQ(mkfifo("fifo", 0600), 0) << strerror(errno);
    // A copy that took the end of the source for no progress would go on
    // for ever.
    hang_guard guard;
    for (const failure_case& c : cases) {
        SCOPED_TRACE(c.name);
        write_file("source", sample_bytes(c.source_size));
        int source = open("source", O_RDONLY | O_CLOEXEC);
        // Open for reading too, so that the FIFO needs no reader of its own.
        int destination = open(c.destination, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ASSERT_GE(source, 0);
        ASSERT_GE(destination, 0) << strerror(errno);
        if (strcmp(c.destination, "fifo") == 0) {
            ASSERT_GE(fcntl(destination, F_SETPIPE_SZ, 1 << 20), 1 << 18) << strerror(errno);
        }

        testing::internal::CaptureStderr();
        int status = copy_range(source, c.begin, c.end, destination);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.report);
        EXPECT_EQ(status, *c.report ? 1 : 0);
        EXPECT_EQ(close(source), 0);
        EXPECT_EQ(close(destination), 0);
    }
}

// Where the kernel cannot copy between the two files (another file system,
// an old kernel, a file system without it), the reads and writes copy the
// range; any other failure of the kernel's copy fails it.
TEST_F(copy_test, a_refused_kernel_copy_goes_through_reads_and_writes_and_a_failed_one_fails)
{
    struct refusal_case {
        int error;
        const char* report;
    };
    const refusal_case cases[] = {
        {EXDEV, ""}, {ENOSYS, ""}, {EOPNOTSUPP, ""}, {EIO, "write rebuilt article: Input/output error\n"}};
    const std::string source = sample_bytes(3 * block_size + 5);
    write_file("source", source);
    for (const refusal_case& c : cases) {
        SCOPED_TRACE(strerror(c.error));
        descriptor from(open("source", O_RDONLY | O_CLOEXEC));
        const std::pair<int, int> to = open_destination(destination_kind::file, "kept");
        ASSERT_TRUE(from.is_open());
        int status = -1;
        std::string report;
        ASSERT_TRUE(with_calls_refused({{SYS_copy_file_range, c.error}}, [&] {
            testing::internal::CaptureStderr();
            status = copy_range(from.get(), 1, source.size(), to.first);
            report = testing::internal::GetCapturedStderr();
        })) << "cannot filter system calls";
        EXPECT_EQ(report, c.report);
        EXPECT_EQ(status, *c.report ? 1 : 0);
        const std::string copied = close_destination(destination_kind::file, to);
        if (status == 0) {
            EXPECT_TRUE(same_bytes(copied, "kept" + source.substr(1)));
        }
    }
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
