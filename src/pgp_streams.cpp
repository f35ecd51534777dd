// SPDX-License-Identifier: MIT
#include "pgp_streams.h"

#include "block_size.h"
#include "command.h"
#include "copy.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <memory>
#include <poll.h>
#include <csignal>
#include <ctime>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

// The pipes' size where it can be had, and how long envel leaves pgp alone
// with them: pgp reads and writes at most some 200 KiB a millisecond, far
// from emptying or filling a megabyte in half of one.
constexpr size_t large_pipe_size = 1024 * 1024;
constexpr long batch_nanoseconds = 500000;

// The plaintext, stretch by stretch, from the article into pgp's input: by
// splice, which hands the article's pages to the pipe without a copy, or,
// where the article's file system cannot splice, through a buffer.
class plaintext_feed {
public:
    plaintext_feed(int article, const std::vector<byte_range>& stretches)
        : article_(article), stretches_(stretches), offset_(stretches.empty() ? 0 : stretches[0].begin)
    {
    }

    bool done() const { return next_ == stretches_.size(); }

    // Feeds as much as the pipe takes now; 0, or 2 when the article cannot
    // be read.
    int feed(int pipe)
    {
        while (!done()) {
            const off_t end = stretches_[next_].end;
            if (offset_ == end) {
                if (++next_ < stretches_.size())
                    offset_ = stretches_[next_].begin;
                continue;
            }
            const size_t wanted = std::min<off_t>(end - offset_, block_size);
            if (by_splice_) {
                ssize_t fed = splice(article_, &offset_, pipe, nullptr, wanted, SPLICE_F_NONBLOCK);
                if (fed > 0)
                    continue;
                if (fed == 0) {
                    report_short_article();
                    return 2;
                }
                if (errno == EAGAIN)
                    return 0;
                if (errno == EINTR)
                    continue;
                if (errno != EINVAL && errno != ENOSYS) {
                    perror("read article file");
                    return 2;
                }
                by_splice_ = false;
                buffer_.reset(new char[block_size]);
                continue;
            }
            if (held_ == 0) {
                ssize_t got = read_article_at(article_, buffer_.get(), wanted, offset_);
                if (got < 0)
                    return 2;
                held_ = got;
                sent_ = 0;
            }
            ssize_t written = write(pipe, buffer_.get() + sent_, held_ - sent_);
            if (written < 0 && errno == EAGAIN)
                return 0;
            if (written < 0 && errno == EINTR)
                continue;
            if (written < 0) {
                perror("write to pgp");
                return 2;
            }
            sent_ += written;
            if (sent_ == held_) {
                offset_ += held_;
                held_ = 0;
            }
        }
        return 0;
    }

private:
    int article_;
    const std::vector<byte_range>& stretches_;
    size_t next_ = 0;
    off_t offset_;
    bool by_splice_ = true;
    std::unique_ptr<char[]> buffer_;
    size_t held_ = 0;
    size_t sent_ = 0;
};

enum class drained { for_now, to_end };

// pgp's output, from its pipe into the rebuilt article: by splice where the
// file system takes it, else through a buffer. The writeback of each block
// is started as it arrives, so that the flush before the rename finds little
// left to write.
class output_drain {
public:
    output_drain(int rebuilt, off_t start) : rebuilt_(rebuilt), start_(start), end_(start), written_back_(start) {}

    off_t size() const { return end_ - start_; }

    // Moves what the pipe holds now; 0 with how far it got, or 4 when the
    // rebuilt article cannot be written, or 2 when the pipe cannot be read.
    int drain(int pipe, drained& how_far)
    {
        for (;;) {
            ssize_t moved;
            if (by_splice_) {
                moved = splice(pipe, nullptr, rebuilt_, nullptr, block_size, SPLICE_F_NONBLOCK | SPLICE_F_MOVE);
                if (moved < 0 && (errno == EINVAL || errno == ENOSYS)) {
                    by_splice_ = false;
                    buffer_.reset(new char[block_size]);
                    continue;
                }
            } else {
                moved = read(pipe, buffer_.get(), block_size);
                if (moved < 0 && errno != EAGAIN && errno != EINTR) {
                    perror("read pgp output");
                    return 2;
                }
                if (moved > 0 && !write_all(rebuilt_, buffer_.get(), moved)) {
                    perror("write rebuilt article");
                    return 4;
                }
            }
            if (moved == 0) {
                how_far = drained::to_end;
                return 0;
            }
            if (moved < 0 && errno == EAGAIN) {
                how_far = drained::for_now;
                return 0;
            }
            if (moved < 0 && errno == EINTR)
                continue;
            if (moved < 0) {
                perror("write rebuilt article");
                return 4;
            }
            end_ += moved;
            if (end_ - written_back_ >= static_cast<off_t>(block_size) && start_writeback() != 0)
                return 4;
        }
    }

private:
    int start_writeback()
    {
        if (!writeback_works_)
            return 0;
        if (sync_file_range(rebuilt_, written_back_, end_ - written_back_, SYNC_FILE_RANGE_WRITE) != 0) {
            // A file system that cannot start it early is flushed at the end.
            if (errno == EINVAL || errno == ESPIPE || errno == ENOSYS) {
                writeback_works_ = false;
                return 0;
            }
            perror("flush rebuilt article");
            return 4;
        }
        written_back_ = end_;
        return 0;
    }

    int rebuilt_;
    off_t start_;
    off_t end_;
    off_t written_back_;
    bool by_splice_ = true;
    bool writeback_works_ = true;
    std::unique_ptr<char[]> buffer_;
};

// Waits a tenth of a millisecond, or as many nanoseconds as given, or until
// the child ends; 0, or 2 (reported).
int pause_briefly(const child_watch& watch, long nanoseconds = 100000)
{
    struct pollfd child = {watch.poll_fd(), POLLIN, 0};
    const struct timespec pause = {0, nanoseconds};
    if (ppoll(&child, watch.poll_fd() >= 0 ? 1 : 0, &pause, nullptr) < 0 && errno != EINTR) {
        perror("wait for pgp");
        return 2;
    }
    return 0;
}

// A pipe of a megabyte, where the system grants one, holds what pgp reads
// and writes in the milliseconds between two wake-ups of envel's; a pipe of
// the default size wakes envel for each of pgp's reads and writes. Whether
// it was granted; without, the run goes on with the pipe as it is, only
// slower.
bool enlarge_pipe(int fifo)
{
    return fcntl(fifo, F_SETPIPE_SZ, static_cast<int>(large_pipe_size)) >= 0;
}

// pgp's shell opens its input first and waits there for a writer. The FIFO
// is opened for writing only once it does, so that a shell which dies before
// leaves nobody waiting for ever; input stays closed when pgp has ended by
// then. 0, or 2 (reported).
int open_input(const pgp_streams& streams, const child_watch& watch, descriptor& input, descriptor& reader)
{
    const std::string& fifo = streams.input_fifo;
    for (;;) {
        input = descriptor(open_working_fifo(streams.fifo_directory, fifo, O_WRONLY | O_NONBLOCK | O_CLOEXEC));
        if (input.is_open())
            break;
        if (errno != ENXIO && errno != EINTR) {
            perror("pgp input FIFO");
            return 2;
        }
        const int ended = watch.ended();
        if (ended != 0)
            return ended > 0 ? 0 : 2;
        if (pause_briefly(watch) != 0)
            return 2;
    }
    // Never read from: held so that a pgp which ends before it has read the
    // plaintext leaves the writes waiting, where the run sees it end, rather
    // than ending envel by SIGPIPE; and held to the end, so that what pgp
    // left unread in the pipe can be counted.
    reader = descriptor(open_working_fifo(streams.fifo_directory, fifo, O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!reader.is_open()) {
        perror("pgp input FIFO");
        return 2;
    }
    // A file put in the FIFO's place would get the plaintext.
    if (check_working_fifo(input.get(), streams.input_made, "pgp input FIFO", fifo) != 0 ||
        check_working_fifo(reader.get(), streams.input_made, "pgp input FIFO", fifo) != 0)
        return 2;
    return 0;
}

// Closes pgp's input, which pgp reads to its end then; 0, or 2 (reported).
int close_input(descriptor& input)
{
    if (input.close() != 0) {
        perror("close pgp input FIFO");
        return 2;
    }
    return 0;
}

// Whether pgp, which has ended, left nothing of its input unread: what sits
// in the FIFO's buffer was written but never read. Closes the read end that
// envel held; 0, or 2 (reported).
int check_input_read(descriptor& reader, bool& all_read)
{
    int unread = 0;
    if (ioctl(reader.get(), FIONREAD, &unread) != 0) {
        perror("pgp input FIFO");
        return 2;
    }
    all_read = unread == 0;
    if (reader.close() != 0) {
        perror("close pgp input FIFO");
        return 2;
    }
    return 0;
}

// How long a process that pgp left holding its output may go on writing
// after pgp has ended, before the run takes the output for never ending.
constexpr time_t output_grace_seconds = 2;

// The monotonic clock, which cannot fail to be read.
struct timespec monotonic_now()
{
    struct timespec now;
    static_cast<void>(clock_gettime(CLOCK_MONOTONIC, &now));
    return now;
}

// The milliseconds from now until the deadline, 0 once it has passed.
int milliseconds_until(const struct timespec& deadline)
{
    const struct timespec now = monotonic_now();
    const long long left =
        (deadline.tv_sec - now.tv_sec) * 1000LL + (deadline.tv_nsec - now.tv_nsec) / 1000000;
    return left > 0 ? static_cast<int>(left) : 0;
}

// Once pgp has ended, all that it wrote is in the pipe, but a process that
// it started may still hold the pipe and write: the output is whole only
// when every writer has closed it. Reads on until then, or until the grace
// has passed; 0 with whether the output ended, else as drain.
int drain_to_end(output_drain& out, int output, bool& ended)
{
    struct timespec deadline = monotonic_now();
    deadline.tv_sec += output_grace_seconds;
    drained how_far = drained::for_now;
    for (;;) {
        if (int status = out.drain(output, how_far); status != 0)
            return status;
        ended = how_far == drained::to_end;
        const int left = milliseconds_until(deadline);
        if (ended || left == 0)
            return 0;
        struct pollfd ready = {output, POLLIN, 0};
        if (poll(&ready, 1, left) < 0 && errno != EINTR) {
            perror("wait for pgp");
            return 2;
        }
    }
}

// Moves the message through pgp until pgp has ended and its output has been
// read to the end.
int exchange(pid_t child, const pgp_streams& streams, descriptor& output, pgp_outcome& outcome)
{
    child_watch watch(child);
    descriptor input;
    descriptor reader;
    if (open_input(streams, watch, input, reader) != 0)
        return 2;
    const bool large_pipes = enlarge_pipe(output.get()) && (!input.is_open() || enlarge_pipe(input.get()));
    plaintext_feed feed(streams.article, streams.plaintext);
    output_drain out(streams.rebuilt, streams.rebuilt_size);
    bool ended = !input.is_open();
    bool output_open = true;
    bool fifos_removed = false;
    if (input.is_open() && feed.done() && close_input(input) != 0)
        return 2;
    drained how_far = drained::for_now;
    while (!ended) {
        struct pollfd ready[3];
        nfds_t count = 0;
        const nfds_t output_at = output_open ? count++ : 3;
        const nfds_t input_at = input.is_open() ? count++ : 3;
        const nfds_t child_at = watch.poll_fd() >= 0 ? count++ : 3;
        if (output_at < 3)
            ready[output_at] = {output.get(), POLLIN, 0};
        if (input_at < 3)
            ready[input_at] = {input.get(), POLLOUT, 0};
        if (child_at < 3)
            ready[child_at] = {watch.poll_fd(), POLLIN, 0};
        if (poll(ready, count, watch.poll_timeout()) < 0) {
            if (errno == EINTR)
                continue;
            perror("wait for pgp");
            return 2;
        }
        if (output_at < 3 && ready[output_at].revents != 0) {
            if (int status = out.drain(output.get(), how_far); status != 0)
                return status;
            output_open = how_far == drained::for_now;
            // pgp's shell opens its output after its input; once output
            // comes, both are open and their names of no more use. Before, a
            // name removed would have the shell make a regular file there.
            if (!fifos_removed && streams.remove_fifos && streams.remove_fifos() != 0)
                return 4;
            fifos_removed = true;
        }
        if (input_at < 3 && ready[input_at].revents != 0) {
            if (feed.feed(input.get()) != 0)
                return 2;
            if (feed.done() && close_input(input) != 0)
                return 2;
        }
        if (child_at == 3 || ready[child_at].revents != 0) {
            const int state = watch.ended();
            if (state < 0)
                return 2;
            ended = state > 0;
        }
        // pgp fills and empties a large pipe by many blocks between two such
        // waits, where it would wake envel for each.
        if (large_pipes && !ended && pause_briefly(watch, batch_nanoseconds) != 0)
            return 2;
    }
    bool input_read = true;
    if (reader.is_open() && check_input_read(reader, input_read) != 0)
        return 2;
    outcome.read_whole_plaintext = feed.done() && !input.is_open() && input_read;
    bool output_ended = !output_open;
    if (output_open) {
        if (int status = drain_to_end(out, output.get(), output_ended); status != 0)
            return status;
    }
    outcome.output_ended = output_ended;
    outcome.output_size = out.size();
    return 0;
}

}  // namespace

int stream_through_pgp(const std::string& command, const pgp_streams& streams, pending_removals& pending,
                       pgp_outcome& outcome)
{
    // Open before pgp starts, so that its shell never waits for a reader.
    descriptor output(
        open_working_fifo(streams.fifo_directory, streams.output_fifo, O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!output.is_open()) {
        perror("pgp output FIFO");
        return 2;
    }
    if (check_working_fifo(output.get(), streams.output_made, "pgp output FIFO", streams.output_fifo) != 0)
        return 2;
    pid_t child = 0;
    if (start_command(command, pending, command_kind::pgp, child) != 0)
        return 2;
    int status = exchange(child, streams, output, outcome);
    // A run that failed wants nothing more of pgp, which may be waiting for
    // a writer of its input that never comes, nor of what pgp started.
    const bool stopped = status != 0;
    if (stopped)
        outcome.shell_status = stop_command(child, pending);
    if (output.close() != 0 && status == 0) {
        perror("close pgp output FIFO");
        status = 2;
    }
    if (!stopped)
        outcome.shell_status = finish_command(child, pending);
    return status;
}
