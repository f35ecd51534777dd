// SPDX-License-Identifier: MIT
// The message's way through a stand-in pgp, as the run lays it out: the
// article on disk and read through one descriptor, the two FIFOs of a run
// directory, whose paths the command finds in $IN and $OUT, and the rebuilt
// article holding the header. A feed or a drain that waits for ever fails
// the test.
#pragma once

#include "copy.h"
#include "fixture.h"
#include "pgp_streams.h"

#include <fcntl.h>
#include <sys/stat.h>

class through_fifos : public in_temp_dir {
protected:
    // Lays the article out; false, with the failure noted, when it cannot be.
    // Called again, it lays out another article in place of the first.
    bool lay_out(const std::string& article)
    {
        write_file("article", article);
        const layout_read read = read_layout_of("article");
        EXPECT_EQ(read.status, 0) << read.report;
        // Made anew for each run that a test makes.
        for (const char* fifo : {"in", "out"}) {
            EXPECT_TRUE(!exists(path(fifo)) || unlink(path(fifo).c_str()) == 0) << strerror(errno);
            EXPECT_EQ(mkfifo(path(fifo).c_str(), 0600), 0) << strerror(errno);
        }
        set_env("IN", path("in"));
        set_env("OUT", path("out"));
        article_ = descriptor(open("article", O_RDONLY | O_CLOEXEC));
        rebuilt_ = descriptor(open("rebuilt", O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
        EXPECT_TRUE(article_.is_open() && rebuilt_.is_open()) << strerror(errno);
        const off_t header_length = read.layout.has_header ? read.layout.body_offset : 0;
        EXPECT_EQ(copy_range(article_.get(), 0, header_length, rebuilt_.get()), 0);
        streams_.article = article_.get();
        streams_.plaintext = plaintext_ranges(read.layout);
        streams_.input_fifo = path("in");
        streams_.output_fifo = path("out");
        directory_ = descriptor(open(path("").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        EXPECT_TRUE(directory_.is_open()) << strerror(errno);
        streams_.fifo_directory = directory_.get();
        streams_.input_made = identity_of("in");
        streams_.output_made = identity_of("out");
        streams_.rebuilt = rebuilt_.get();
        streams_.rebuilt_size = header_length;
        header_ = article.substr(0, header_length);
        plaintext_ = plaintext_of(article, read.layout);
        return !testing::Test::HasFailure();
    }

    // The device and inode of a file of the test's directory.
    fifo_identity identity_of(const std::string& name) const
    {
        struct stat status;
        EXPECT_EQ(lstat(path(name).c_str(), &status), 0) << strerror(errno);
        return fifo_identity{status.st_dev, status.st_ino};
    }

    descriptor directory_;
    descriptor article_;
    descriptor rebuilt_;
    pgp_streams streams_;
    std::string header_;
    std::string plaintext_;

private:
    hang_guard guard_;
};
