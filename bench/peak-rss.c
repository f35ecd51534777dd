// SPDX-License-Identifier: MIT
/* Runs a command and prints the peak resident set size, in KiB, of that
 * process alone: GNU time and wait4 report the largest of the process and
 * the children it waited for, and envel's children (the shell, the editor,
 * pgp) are not envel's cost. The command runs traced so that it stops on its
 * way out, while /proc still shows its memory; its children run untraced. */
#include <signal.h>
#include <stdio.h>
#include <sys/ptrace.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

static long high_water_mark(pid_t pid)
{
    char path[64];
    snprintf(path, sizeof path, "/proc/%d/status", (int)pid);
    FILE *status = fopen(path, "r");
    if (!status) {
        perror(path);
        return -1;
    }
    char line[256];
    long kib = -1;
    while (fgets(line, sizeof line, status))
        if (sscanf(line, "VmHWM: %ld kB", &kib) == 1)
            break;
    if (fclose(status) != 0)
        perror(path);
    return kib;
}

int main(int argc, char **argv)
{
    if (argc < 2) {
        fputs("usage: peak-rss COMMAND [ARGUMENT...]\n", stderr);
        return 2;
    }
    pid_t pid = fork();
    if (pid < 0) {
        perror("fork");
        return 2;
    }
    if (pid == 0) {
        if (ptrace(PTRACE_TRACEME, 0, NULL, NULL) != 0 || raise(SIGSTOP) != 0) {
            perror("ptrace");
            _exit(127);
        }
        execvp(argv[1], argv + 1);
        perror(argv[1]);
        _exit(127);
    }

    int status;
    if (waitpid(pid, &status, 0) != pid || !WIFSTOPPED(status)) {
        perror("waitpid");
        return 2;
    }
    if (ptrace(PTRACE_SETOPTIONS, pid, NULL, (void *)(PTRACE_O_TRACEEXIT | PTRACE_O_EXITKILL)) != 0) {
        perror("ptrace");
        return 2;
    }
    long peak = -1;
    int deliver = 0;
    for (;;) {
        if (ptrace(PTRACE_CONT, pid, NULL, (void *)(long)deliver) != 0) {
            perror("ptrace");
            return 2;
        }
        if (waitpid(pid, &status, 0) != pid) {
            perror("waitpid");
            return 2;
        }
        if (WIFEXITED(status) || WIFSIGNALED(status))
            break;
        deliver = 0;
        if (status >> 8 == (SIGTRAP | (PTRACE_EVENT_EXIT << 8)))
            peak = high_water_mark(pid);
        else if (WSTOPSIG(status) != SIGTRAP)
            deliver = WSTOPSIG(status); /* a real signal, such as SIGCHLD: deliver it */
    }
    if (peak < 0)
        return 2;
    printf("%ld\n", peak);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
