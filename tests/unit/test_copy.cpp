// SPDX-License-Identifier: MIT
#include "copy.h"
#include "fixture.h"

namespace {

using namespace std::string_literals;
using copy_test = in_temp_dir;

// Sizes around the 65,536-byte copy buffer, where a copy that drops or
// repeats a buffer's worth of bytes shows.
const size_t sizes[] = {0, 65535, 65536, 200000};

TEST_F(copy_test, overwrite_replaces_a_longer_destination_with_the_exact_bytes)
{
    for (size_t size : sizes) {
        SCOPED_TRACE("source of " + std::to_string(size) + " bytes");
        std::string source = sample_bytes(size);
        write_file("source", source);
        write_file("destination", std::string(size + 100, 'z'));

        EXPECT_EQ(copy("source", "destination"), 0);
        EXPECT_TRUE(same_bytes(read_file("destination"), source));
        EXPECT_TRUE(same_bytes(read_file("source"), source));
    }
}

TEST_F(copy_test, append_creates_a_missing_destination)
{
    for (size_t size : sizes) {
        SCOPED_TRACE("source of " + std::to_string(size) + " bytes");
        std::string source = sample_bytes(size);
        write_file("source", source);
        unlink("destination");

        EXPECT_EQ(append("source", "destination"), 0);
        EXPECT_TRUE(same_bytes(read_file("destination"), source));
    }
}

TEST_F(copy_test, append_adds_behind_the_existing_content)
{
    for (size_t size : sizes) {
        SCOPED_TRACE("source of " + std::to_string(size) + " bytes");
        std::string source = sample_bytes(size);
        std::string existing = "To: alice\r\n\n\xff\0kept"s;
        write_file("source", source);
        write_file("destination", existing);

        EXPECT_EQ(append("source", "destination"), 0);
        EXPECT_TRUE(same_bytes(read_file("destination"), existing + source));
    }
}

TEST_F(copy_test, missing_source_reports_and_leaves_the_destination_alone)
{
    struct mode_case {
        const char* name;
        int (*run)(const std::string&, const std::string&);
    };
    for (const mode_case& mode : {mode_case{"copy", copy}, mode_case{"append", append}}) {
        SCOPED_TRACE(mode.name);

        testing::internal::CaptureStderr();
        int status = mode.run("missing", "absent");
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "copy: No such file or directory\n");
        EXPECT_EQ(status, 2);
        EXPECT_FALSE(exists("absent"));

        write_file("present", "old content\n");
        testing::internal::CaptureStderr();
        status = mode.run("missing", "present");
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "copy: No such file or directory\n");
        EXPECT_EQ(status, 2);
        EXPECT_EQ(read_file("present"), "old content\n");
    }
}

TEST_F(copy_test, a_full_disk_is_a_failure_not_success)
{
    // A small copy fails only when the stream is flushed at the close, a
    // large one already in a write.
    for (size_t size : {size_t{10}, size_t{200000}}) {
        SCOPED_TRACE("source of " + std::to_string(size) + " bytes");
        write_file("source", sample_bytes(size));
        for (auto run : {copy, append}) {
            testing::internal::CaptureStderr();
            int status = run("source", "/dev/full");
            std::string report = testing::internal::GetCapturedStderr();
            EXPECT_EQ(status, 2);
            EXPECT_TRUE(report == "copy: No space left on device\n" ||
                        report == "Cannot close file:  /dev/full\n")
                << report;
        }
    }
}

TEST_F(copy_test, a_read_error_is_a_failure_not_the_end_of_the_source)
{
    ASSERT_EQ(mkdir("directory", 0700), 0);
    testing::internal::CaptureStderr();
    int status = copy("directory", "destination");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "copy: Is a directory\n");
    EXPECT_EQ(status, 2);
}

}  // namespace
