#include "platform/terminal/crash_signals.h"

#include <signal.h>
#include <unistd.h>

#include "platform/terminal/ending_signals.h"
#include "platform/terminal/terminal_key_modes.h"
#include "platform/terminal/terminal_modes.h"

namespace {

volatile sig_atomic_t screen = -1;

void give_back_and_crash(int number) {
  // Default colours, the cursor shown.
  static const char reset[] = "\x1b[0m\x1b[?25h";
  terminal_give_back_key_modes_in_handler();
  if (screen >= 0 && write(screen, reset, sizeof reset - 1) < 0) {
  }
  terminal_restore_modes_in_handler();
  // The handler is the default again (SA_RESETHAND), and the signal is
  // blocked until this returns: then it ends the process.
  raise(number);
}

}  // namespace

void install_crash_handlers(int screen_fd) {
  screen = screen_fd;
  struct sigaction action {};
  action.sa_handler = give_back_and_crash;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESETHAND;
  for (int number : crash_signals) sigaction(number, &action, nullptr);
}
