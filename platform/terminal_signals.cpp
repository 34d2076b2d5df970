#include "platform/terminal_signals.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <thread>

#include "console/failure.h"

namespace {

int ending_pipe[2] = {-1, -1};

sigset_t run_signals() {
  sigset_t set;
  sigemptyset(&set);
  for (int s : {SIGTERM, SIGHUP, SIGINT, SIGQUIT, SIGPIPE, SIGWINCH}) sigaddset(&set, s);
  return set;
}

void take_signals(void (*on_resize)()) {
  const sigset_t set = run_signals();
  for (;;) {
    int number = 0;
    if (sigwait(&set, &number) != 0) continue;
    if (number == SIGWINCH) {
      if (on_resize) on_resize();
      continue;
    }
    // Wake a wait for a key (the key wait of a failure report holds the
    // termination up), then end the run the ordinary way.
    const char byte = 1;
    if (write(ending_pipe[1], &byte, 1) < 0) {
    }
    end_program();
  }
}

}  // namespace

void start_signal_thread(void (*on_resize)()) {
  if (ending_pipe[0] >= 0) return;
  if (pipe(ending_pipe) != 0) ending_pipe[0] = ending_pipe[1] = -1;
  const sigset_t set = run_signals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  std::thread(take_signals, on_resize).detach();
}

int ending_signal_fd() { return ending_pipe[0]; }
