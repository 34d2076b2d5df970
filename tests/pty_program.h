// A program on a pseudo-terminal of its own (80 columns by 25 rows unless
// asked otherwise), for the tests and benchmarks that press keys at chosen
// moments, and for the terminal emulator of the tests: the program
// starts in a session of its own with the terminal as its controlling
// one, the test's environment with some variables set, and standard error
// into a file (or onto the terminal). What it shows is read as it comes,
// a request for the cursor position answered as a terminal would (unless
// an emulator reading the output answers it itself); every wait is
// bounded. Destroying it kills the program if it still runs.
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
#include <vector>

#include "tests/child_process.h"

// How the terminal starts: its size, the program's arguments, and whether
// the cursor question is answered here.
struct PtyStart {
  int rows = 25, columns = 80;
  std::vector<std::string> arguments;
  bool answer_cursor_questions = true;
};

class PtyProgram {
 public:
  // `err_path` "" puts standard error on the terminal.
  PtyProgram(const std::string& path, const Environment& env, const std::string& err_path = "",
             const PtyStart& start = {})
      : answers_(start.answer_cursor_questions) {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return;
    const std::string slave_name = ptsname(master_);
    pid_ = fork();
    if (pid_ == 0) {
      setsid();
      const int slave = open(slave_name.c_str(), O_RDWR);
      ioctl(slave, TIOCSCTTY, 0);
      winsize size{};
      size.ws_row = static_cast<unsigned short>(start.rows);
      size.ws_col = static_cast<unsigned short>(start.columns);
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
      std::vector<char*> argv{const_cast<char*>(path.c_str())};
      for (const std::string& a : start.arguments) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(path.c_str(), argv.data());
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
  pid_t pid() const { return pid_; }
  // The process group in the terminal's foreground (a shell's job).
  pid_t foreground_group() const { return tcgetpgrp(master_); }
  const std::string& seen() const { return seen_; }

  bool type(const std::string& keys) {
    return ::write(master_, keys.data(), keys.size()) == static_cast<ssize_t>(keys.size());
  }

  // The terminal window takes a new size (the program gets SIGWINCH).
  bool resize(int rows, int columns) {
    winsize size{};
    size.ws_row = static_cast<unsigned short>(rows);
    size.ws_col = static_cast<unsigned short>(columns);
    return ioctl(master_, TIOCSWINSZ, &size) == 0;
  }

  // Reads what the terminal shows for `seconds`, or until `text` appears
  // (false when it does not, or the program has gone).
  bool read_for(double seconds, const std::string& text = "") {
    if (!text.empty()) return read_until(seconds, [&] { return seen_.find(text) != std::string::npos; });
    const auto until = std::chrono::steady_clock::now() +
                       std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(seconds));
    read_until(seconds, [] { return false; });
    std::this_thread::sleep_until(until);  // the program may have gone early: nothing more comes
    return !answer_failed_;
  }

  // Reads what the terminal shows until `done()` holds (true), `seconds`
  // pass or the program has gone (false); `done` is asked again after
  // every piece of output.
  template <typename Done>
  bool read_until(double seconds, Done&& done) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point until =
        Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    for (;;) {
      const std::size_t request = answers_ ? seen_.find("\x1b[6n", answered_) : std::string::npos;
      if (request != std::string::npos) {
        answered_ = request + 4;
        if (!type("\x1b[1;1R")) {
          answer_failed_ = true;
          return false;
        }
      }
      if (done()) return true;
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
      if (left <= 0) return false;
      if (terminal_closed_) return false;  // the program has gone: nothing more comes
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

  bool answers_ = true;
  bool answer_failed_ = false;
  int master_ = -1;
  bool terminal_closed_ = false;
  pid_t pid_ = -1;
  int pidfd_ = -1;
  std::optional<int> status_;
  std::string seen_;
  std::size_t answered_ = 0;
};
