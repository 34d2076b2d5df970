// blorft started on a fresh pseudo-terminal of 80x25, its controlling
// terminal, for the benches that time what it shows there; and the drain
// of that terminal until blorft has gone, so that it never blocks on a
// full terminal.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

struct BlorftOnPty {
  int master = -1;  // the terminal's master side; -1 when it could not be made
  pid_t pid = -1;
};

// Starts `program` with `argument` (none when null) and the variables of
// `environment` set over the bench's own.
inline BlorftOnPty start_on_pty(const std::string& program, const char* argument,
                                const std::vector<std::pair<const char*, const char*>>& environment = {}) {
  BlorftOnPty run;
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0) return run;
  if (grantpt(master) != 0 || unlockpt(master) != 0) {
    close(master);
    return run;
  }
  winsize size{};
  size.ws_row = 25;
  size.ws_col = 80;
  const std::string slave_name = ptsname(master);
  const pid_t pid = fork();
  if (pid == 0) {
    setsid();
    const int slave = open(slave_name.c_str(), O_RDWR);
    ioctl(slave, TIOCSCTTY, 0);
    ioctl(slave, TIOCSWINSZ, &size);
    for (int fd = 0; fd <= 2; ++fd) dup2(slave, fd);
    if (slave > 2) close(slave);
    close(master);
    for (const auto& [name, value] : environment) setenv(name, value, 1);
    execl(program.c_str(), program.c_str(), argument, static_cast<char*>(nullptr));
    _exit(127);
  }
  run.master = master;
  run.pid = pid;
  return run;
}

// Reads what the terminal shows until every slave descriptor has closed
// (blorft has gone) or nothing came for five seconds.
inline void drain_until_gone(int master) {
  for (pollfd p{.fd = master, .events = POLLIN, .revents = 0}; poll(&p, 1, 5000) > 0;) {
    char buffer[4096];
    if (read(master, buffer, sizeof buffer) <= 0) break;
  }
}
