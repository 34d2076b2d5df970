// The signals of a run on the terminal, taken by a thread of their own so
// that nothing is done inside a signal handler. SIGTERM, SIGHUP, SIGINT,
// SIGQUIT, SIGPIPE and the other signals whose default is to end the
// process (SIGUSR1, SIGUSR2, SIGALRM, ...) end the run through the `end`
// hook (the program's way out: the terminal given back, then the process
// ended by that signal, status 128 + its number); SIGWINCH tells the console that the
// size changed; SIGTSTP (a stop sent from elsewhere: Ctrl+Z is a key in raw
// input), SIGTTIN and SIGTTOU (the stops for using the terminal from the
// background) let the console give the terminal back before the process
// stops (a run without a controlling terminal drops them), and SIGCONT lets
// it take the terminal again.
#pragma once

struct RunSignalHooks {
  // Ends the run by the signal `number` and does not return; `wake`, to be
  // called once the signal is noted, wakes a wait for a key.
  void (*end)(int number, void (*wake)()) = nullptr;
  void (*resize)() = nullptr;
  // Gives the terminal back and calls stop_process; returns once the
  // process goes on.
  void (*stop)() = nullptr;
  // The process goes on after a stop (also one it could not see coming).
  void (*resume)() = nullptr;
};

// Blocks those signals in the calling thread (and so in every thread it
// starts later) and starts the thread that waits for them; one that is
// ignored already (as under nohup) is left ignored, SIGWINCH and SIGCONT
// aside. Call it before other threads start. Once per process; later calls
// do nothing.
void start_signal_thread(const RunSignalHooks& hooks);

// Stops the whole process as a stop signal would; returns once it is
// continued.
void stop_process();

// A descriptor that becomes readable once a signal ends the run, so that a
// wait for a key returns then; -1 before start_signal_thread.
int ending_signal_fd();
