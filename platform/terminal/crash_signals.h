// A crash (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS) still
// gives the terminal back: a handler that does only what is safe inside a
// signal handler puts the modes found back (also the key modes), resets the
// colours, shows the cursor and raises the signal again, which then ends the process as it
// would have.
#pragma once

// `screen_fd`: the terminal the run draws on, -1 when it draws on none.
void install_crash_handlers(int screen_fd);
