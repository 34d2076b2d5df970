// A program on a pseudo-terminal of its own (80 columns by 25 rows), for
// the tests and benchmarks that press keys at chosen moments: the program
// starts in a session of its own with the terminal as its controlling
// one, the test's environment with some variables set, and standard error
// into a file (or onto the terminal). What it shows is read as it comes,
// a request for the cursor position answered as a terminal would; every
// wait is bounded. Destroying it kills the program if it still runs.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "tests/child_process.h"

class PtyProgram {
 public:
  // `err_path` "" puts standard error on the terminal.
  PtyProgram(const std::string& path, const Environment& env, const std::string& err_path = "") {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return;
    const std::string slave_name = ptsname(master_);
    pid_ = fork();
    if (pid_ == 0) {
      setsid();
      const int slave = open(slave_name.c_str(), O_RDWR);
      ioctl(slave, TIOCSCTTY, 0);
      winsize size{};
      size.ws_row = 25;
      size.ws_col = 80;
      ioctl(slave, TIOCSWINSZ, &size);
      dup2(slave, 0);
      dup2(slave, 1);
      dup2(slave, 2);
      if (slave > 2) close(slave);
      if (!err_path.empty()) {
        const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(err, 2);
        if (err > 2) close(err);
      }
      sigset_t none;
      sigemptyset(&none);
      sigprocmask(SIG_SETMASK, &none, nullptr);
      for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
      execl(path.c_str(), path.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    if (pid_ > 0) pidfd_ = static_cast<int>(syscall(SYS_pidfd_open, pid_, 0));
  }
  ~PtyProgram() {
    if (pid_ > 0 && !status_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (pidfd_ >= 0) close(pidfd_);
    if (master_ >= 0) close(master_);
  }
  PtyProgram(const PtyProgram&) = delete;
  PtyProgram& operator=(const PtyProgram&) = delete;

  bool started() const { return pidfd_ >= 0; }
  const std::string& seen() const { return seen_; }

  bool type(const std::string& keys) {
    return ::write(master_, keys.data(), keys.size()) == static_cast<ssize_t>(keys.size());
  }

  // Reads what the terminal shows for `seconds`, or until `text` appears
  // (false when it does not, or the program has gone).
  bool read_for(double seconds, const std::string& text = "") {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point until =
        Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    for (;;) {
      const std::size_t request = seen_.find("\x1b[6n", answered_);
      if (request != std::string::npos) {
        answered_ = request + 4;
        if (!type("\x1b[1;1R")) return false;
      }
      if (!text.empty() && seen_.find(text) != std::string::npos) return true;
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
      if (left <= 0) return text.empty();
      if (terminal_closed_) {
        // The program has gone: nothing more comes.
        if (text.empty()) std::this_thread::sleep_until(until);
        return text.empty();
      }
      pollfd p{master_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left)) > 0) take_output();
    }
  }

  // The wait status once the program has ended, reading the terminal
  // meanwhile, or nothing when it still runs after `limit`.
  std::optional<int> wait_for_exit(std::chrono::milliseconds limit) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point until = Clock::now() + limit;
    while (!status_ && started()) {
      pollfd p[2] = {{terminal_closed_ ? -1 : master_, POLLIN, 0}, {pidfd_, POLLIN, 0}};
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
      if (::poll(p, 2, static_cast<int>(std::max<long long>(left, 0))) <= 0 && left <= 0) break;
      if (p[0].revents) take_output();
      if (p[1].revents & POLLIN) {
        int status = 0;
        if (waitpid(pid_, &status, 0) == pid_) status_ = status;
      }
    }
    return status_;
  }

 private:
  // Reads what the terminal has; once the program has let it go (a read
  // fails), it is read no more.
  void take_output() {
    char buffer[4096];
    const ssize_t n = ::read(master_, buffer, sizeof buffer);
    if (n > 0)
      seen_.append(buffer, static_cast<std::size_t>(n));
    else
      terminal_closed_ = true;
  }

  int master_ = -1;
  bool terminal_closed_ = false;
  pid_t pid_ = -1;
  int pidfd_ = -1;
  std::optional<int> status_;
  std::string seen_;
  std::size_t answered_ = 0;
};
