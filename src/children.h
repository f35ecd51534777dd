// SPDX-License-Identifier: MIT
// Ending a child of envel's together with every process below it, so that
// none of them runs another step once the run has decided to end them: a
// shell or a pgp that waits on a child of its own would otherwise wake when
// that child dies and go on before its own signal lands.
#pragma once

#include <sys/types.h>

// Stops child with SIGSTOP, then every process below it, each before its
// children are looked for in /proc, so that none can fork or act on another's
// end meanwhile; then sends each of them signal, followed by SIGCONT unless
// signal is SIGKILL, so that a stopped process can act on it; then reaps
// child. What waitpid gave for child, or -1 when it could not be reaped.
// Only async-signal-safe calls, for the signal handler's use too.
int end_process_tree(pid_t child, int signal);
