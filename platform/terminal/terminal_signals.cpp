#include "platform/terminal/terminal_signals.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

#include "platform/terminal/ending_signals.h"
#include "platform/terminal/terminal_modes.h"

namespace {

int ending_pipe[2] = {-1, -1};

void wake_waits_for_keys() {
  const char byte = 1;
  if (write(ending_pipe[1], &byte, 1) < 0) {
  }
}

bool ignored(int number) {
  struct sigaction action {};
  return sigaction(number, nullptr, &action) == 0 && action.sa_handler == SIG_IGN;
}

// The signals the thread takes. One that the run was started with ignored
// (`nohup` ignores SIGHUP, a shell's background job SIGINT and SIGQUIT)
// stays ignored: it is neither blocked nor waited for, so it never comes.
sigset_t run_signals() {
  sigset_t set;
  sigemptyset(&set);
  for (int s : ending_signals)
    if (!ignored(s)) sigaddset(&set, s);
  for (int s : {SIGTSTP, SIGTTIN, SIGTTOU})
    if (!ignored(s)) sigaddset(&set, s);
  for (int s : {SIGWINCH, SIGCONT}) sigaddset(&set, s);
  return set;
}

void take_signals(RunSignalHooks hooks, sigset_t set) {
  for (;;) {
    int number = 0;
    if (sigwait(&set, &number) != 0) continue;
    if (number == SIGWINCH) {
      if (hooks.resize) hooks.resize();
      continue;
    }
    // A stop for reading or writing the terminal in the background is a
    // stop like any other: the terminal is given back first.
    // Without a controlling terminal no shell's job control can continue
    // the run; the kernel itself drops these stops for a process group that
    // no shell of its session watches (as a new session's): dropped here
    // too. SIGSTOP still stops it, and SIGCONT takes the terminal again.
    if (number == SIGTSTP || number == SIGTTIN || number == SIGTTOU) {
      if (!run_has_controlling_terminal()) continue;
      if (hooks.stop) hooks.stop();
      else stop_process();
      continue;
    }
    if (number == SIGCONT) {
      if (hooks.resume) hooks.resume();
      continue;
    }
    // The run ends by the signal; a wait for a key (the key wait of a
    // failure report holds the termination up) is woken.
    if (hooks.end) hooks.end(number, wake_waits_for_keys);
    std::_Exit(128 + number);  // no way out was given
  }
}

}  // namespace

void start_signal_thread(const RunSignalHooks& hooks) {
  if (ending_pipe[0] >= 0) return;
  if (pipe(ending_pipe) != 0) ending_pipe[0] = ending_pipe[1] = -1;
  const sigset_t set = run_signals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  std::thread(take_signals, hooks, set).detach();
}

void stop_process() { kill(getpid(), SIGSTOP); }

int ending_signal_fd() { return ending_pipe[0]; }
