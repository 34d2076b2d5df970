// The signals that end a run, in one place for every part that must act
// before the process goes: giving the terminal back, removing a file that
// is still being written.
#pragma once

#include <signal.h>

// Sent from elsewhere, or by the terminal: each would end the process at
// once by its default action.
inline constexpr int ending_signals[] = {SIGTERM, SIGHUP,    SIGINT,  SIGQUIT, SIGPIPE, SIGUSR1, SIGUSR2, SIGALRM,
                                         SIGVTALRM, SIGPROF, SIGXCPU, SIGXFSZ, SIGIO,   SIGPWR,  SIGSTKFLT};

// A fault of the program itself (or abort, or the same signal sent by
// kill): the process ends with a core dump.
inline constexpr int crash_signals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS};
