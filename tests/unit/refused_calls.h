// SPDX-License-Identifier: MIT
// System calls made to fail as a system without them fails them, so that the
// fallbacks behind them run on the real kernel, with no hook in the program:
// a seccomp filter on a thread of the test's own, which the children that
// the thread starts inherit and which ends with the thread.
#pragma once

#include <gtest/gtest.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <functional>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <thread>
#include <vector>

// A system call that fails with error: every call of it, or only those whose
// second argument is only_with (fcntl's command, say).
struct refused_call {
    long number;
    int error;
    long only_with = -1;
};

// Runs body on a thread on which the calls of refused fail; false, with
// body not run, when the system cannot filter the calls of a thread. The
// filter compares call numbers alone: the test makes only the calls of its
// own architecture.
inline bool with_calls_refused(const std::vector<refused_call>& refused, const std::function<void()>& body)
{
    constexpr unsigned number_at = offsetof(struct seccomp_data, nr);
    constexpr unsigned argument_at =
        offsetof(struct seccomp_data, args[1]) + (__BYTE_ORDER__ == __ORDER_BIG_ENDIAN__ ? 4 : 0);
    std::vector<sock_filter> filter;
    for (const refused_call& call : refused) {
        const bool by_argument = call.only_with >= 0;
        filter.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, number_at));
        filter.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<unsigned>(call.number), 0,
                                  static_cast<unsigned char>(by_argument ? 3 : 1)));
        if (by_argument) {
            // The argument's low half, which holds all of a command's.
            filter.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, argument_at));
            filter.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<unsigned>(call.only_with), 0, 1));
        }
        filter.push_back(
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (static_cast<unsigned>(call.error) & SECCOMP_RET_DATA)));
    }
    filter.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    const sock_fprog program = {static_cast<unsigned short>(filter.size()), filter.data()};
    bool filtered = false;
    std::thread thread([&] {
        // Without TSYNC the filter holds for this thread alone.
        if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0)
            return;
        filtered = true;
        body();
    });
    thread.join();
    return filtered;
}
