// The signals of a run on the terminal, taken by a thread of their own so
// that nothing is done inside a signal handler: SIGTERM, SIGHUP, SIGINT,
// SIGQUIT and SIGPIPE end the run through end_program (status 0, the
// terminal given back); SIGWINCH tells the console that the size changed.
#pragma once

// Blocks those signals in the calling thread (and so in every thread it
// starts later) and starts the thread that waits for them. Call it before
// other threads start. Once per process; later calls do nothing.
void start_signal_thread(void (*on_resize)());

// A descriptor that becomes readable once a signal ends the run, so that a
// wait for a key returns then; -1 before start_signal_thread.
int ending_signal_fd();
