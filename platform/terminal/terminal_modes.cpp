/*
 * Switches a terminal to raw input and back, and asks it for its size and cursor position. The
 * first successful look at the modes is recorded in shared state, which pausing, resuming and
 * restoring work from; before that they do nothing. A separate copy serves the signal handler. The
 * cursor query sends its question, gathers input until a report can be cut out of it or time runs
 * out, and hands the other bytes to the caller.
 */
#include "platform/terminal/terminal_modes.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/terminal/monotonic_ms.h"

namespace {

struct FoundModes {
  bool saved = false;
  int fd = -1;
  termios modes{};
  termios raw{};
};
FoundModes found;
// What a crash handler puts back: set once, before raw input is in force.
volatile sig_atomic_t crash_fd = -1;
termios crash_modes{};
}  // namespace

bool terminal_raw_input(int fd, bool interrupt_key) {
  termios modes{};
  if (tcgetattr(fd, &modes) != 0) return false;
  if (!found.saved) {  // a second call must not take the raw modes for the found ones
    found.saved = true;
    found.fd = fd;
    found.modes = modes;
    if (crash_fd < 0) {
      // Filled in before crash_fd, since the handler takes a descriptor of 0 or more to mean that
      // these modes are there.
      crash_modes = modes;
      crash_fd = fd;
    }
  }
  modes.c_iflag &= ~static_cast<tcflag_t>(BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
  modes.c_iflag |= IGNBRK;  // Ctrl+Break gives nothing
  modes.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  if (interrupt_key) {
    modes.c_lflag |= ISIG;
    modes.c_cc[VQUIT] = _POSIX_VDISABLE;
    modes.c_cc[VSUSP] = _POSIX_VDISABLE;
  }
  modes.c_cc[VMIN] = 1;
  modes.c_cc[VTIME] = 0;
  // Each call replaces this, so a resume brings back the latest raw setting, while found.modes
  // keeps the first.
  found.raw = modes;
  return tcsetattr(fd, TCSANOW, &modes) == 0;
}

bool terminal_in_foreground(int fd) {
  const pid_t foreground = tcgetpgrp(fd);
  return foreground > 0 && foreground == getpgrp();
}

bool terminal_not_controlling(int fd) {
  if (!isatty(fd)) return false;
  return tcgetpgrp(fd) < 0 && errno == ENOTTY;  // asked of the controlling one, it gives its foreground
}

bool run_has_controlling_terminal() {
  const int terminal = open("/dev/tty", O_RDONLY | O_NOCTTY | O_CLOEXEC);
  if (terminal < 0) return false;
  close(terminal);
  return true;
}

bool raw_terminal_in_background() {
  if (!found.saved) return false;
  const pid_t foreground = tcgetpgrp(found.fd);
  // A failed tcgetpgrp gives -1, which counts as not being in the background.
  return foreground > 0 && foreground != getpgrp();
}

void terminal_restore_modes() {
  if (!found.saved) return;
  found.saved = false;
  crash_fd = -1;
  // TCSADRAIN lets output already written go out under the raw modes first.
  tcsetattr(found.fd, TCSADRAIN, &found.modes);
}

void terminal_pause_raw_input() {
  if (found.saved) tcsetattr(found.fd, TCSADRAIN, &found.modes);
}

void terminal_resume_raw_input() {
  if (found.saved) tcsetattr(found.fd, TCSANOW, &found.raw);
}

void terminal_restore_modes_in_handler() {
  if (crash_fd >= 0) tcsetattr(crash_fd, TCSANOW, &crash_modes);
}

bool terminal_size(int fd, int* rows, int* columns) {
  winsize size{};
  if (ioctl(fd, TIOCGWINSZ, &size) != 0 || size.ws_row == 0 || size.ws_col == 0) return false;
  *rows = size.ws_row;
  *columns = size.ws_col;
  return true;
}

// With "x", ESC, "[12;40R" in the buffer, start is 1, the numbers are 12 and 40, i ends at 9, and
// erasing 8 bytes leaves "x".
bool take_cursor_report(std::string* bytes, int* row, int* column) {
  for (std::size_t start = bytes->find("\x1b["); start != std::string::npos;
       start = bytes->find("\x1b[", start + 1)) {
    std::size_t i = start + 2;
    int numbers[2] = {0, 0};
    bool good = true;
    for (int k = 0; k < 2 && good; ++k) {
      const std::size_t digits = i;
      // Five digits at most keep the number within an int; a sixth fails the separator check
      // below.
      while (i < bytes->size() && (*bytes)[i] >= '0' && (*bytes)[i] <= '9' && i - digits < 5)
        numbers[k] = numbers[k] * 10 + ((*bytes)[i++] - '0');
      good = i > digits && i < bytes->size() && (*bytes)[i] == (k == 0 ? ';' : 'R');
      ++i;
    }
    // Another sequence, such as an arrow key's, stays in the buffer and the search goes on behind
    // it.
    if (!good) continue;
    *row = numbers[0];
    *column = numbers[1];
    bytes->erase(start, i - start);
    return true;
  }
  return false;
}

bool query_cursor_position(int in_fd, int out_fd, int timeout_ms, int* row, int* column,
                           std::string* other_input) {
  static const char question[] = "\x1b[6n";
  if (write(out_fd, question, sizeof question - 1) != static_cast<ssize_t>(sizeof question - 1)) return false;
  std::string bytes;
  bool answered = false;
  // A fixed deadline, so that signals and early keys do not lengthen the wait.
  const long long deadline = monotonic_ms() + timeout_ms;
  while (!answered) {
    const long long left = deadline - monotonic_ms();
    if (left <= 0) break;
    pollfd input{.fd = in_fd, .events = POLLIN, .revents = 0};
    const int ready = poll(&input, 1, static_cast<int>(left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    char chunk[terminal_read_bytes];
    const ssize_t n = read(in_fd, chunk, sizeof chunk);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;  // a terminal opened non-blocking
    if (n <= 0) break;
    bytes.append(chunk, static_cast<std::size_t>(n));
    // Searches everything gathered so far, so a report split over two reads is still found.
    answered = take_cursor_report(&bytes, row, column);
  }
  *other_input += bytes;
  return answered;
}
