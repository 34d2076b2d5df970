// The built program (or another, an interactive shell, or a function of the
// test) on a pseudo-terminal of its own as its controlling terminal (or
// with none, the terminal only its descriptors), for the
// tests and benchmarks that watch what it does to the terminal or press its
// keys at chosen moments: what it shows (read cell by cell into a Screen,
// and kept as sent for a terminal emulator to read), the modes it leaves,
// its status. Standard input and output are the terminal's slave side, an
// empty file, a pipe or a closed descriptor; standard error a pipe or the
// terminal; the environment the test's, with the terminal's variables and
// the audio driver set, and any the run asks for over them. The program's
// question where the cursor stands is answered once, as a terminal would
// (at once or after a delay, as a slow link answers), or never (an emulator
// reading the output answers it itself). Every wait is bounded; destroying
// it kills the program if it still runs.
#pragma once

#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "console/failure.h"
#include "tests/child_process.h"
#include "tests/terminal_reader.h"

inline long long pty_now_ms() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// A run takes well under a second; this is for a loaded machine.
inline constexpr int pty_generous_ms = 30000;

enum class Input { terminal, empty_file, closed, nonblocking_pipe, directory };
enum class Output { terminal, pipe, closed_pipe, full_device, closed };

// What a run said on standard error is one line that begins with `head`,
// ends with `tail` and names `inside` between them (a reason the audio
// library or the system gave, say).
inline void expect_one_line(const std::string& said, const std::string& head, const std::string& tail,
                            const std::string& inside) {
  EXPECT_EQ(said.rfind(head, 0), 0u) << said;
  ASSERT_GE(said.size(), head.size() + tail.size()) << said;
  EXPECT_EQ(said.substr(said.size() - tail.size()), tail) << said;
  EXPECT_NE(said.find(inside), std::string::npos) << said;
  EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
}

struct RunSetup {
  std::vector<std::string> arguments;
  Input input = Input::terminal;
  Output output = Output::terminal;
  unsigned short rows = 25, columns = 80;
  bool ignore_sigpipe = false;
  const char* audio_driver = "dummy";  // no sound on a machine that has it
  void (*body)() = nullptr;            // run in the child in place of the program
  // An interactive shell with job control in place of the program (no
  // line editing, prompt "$ ").
  const char* shell = nullptr;
  bool errors_on_terminal = false;  // standard error on the terminal, not into a pipe
  // Off: the run's own session has no controlling terminal (as under
  // `su -c` or `setsid`); its descriptors are the terminal all the same.
  bool controlling_terminal = true;
  std::string program = BLORFT_BINARY;  // started with `arguments`
  Environment environment = {};         // set last, over the variables above
};

class ProgramOnPty {
 public:
  int master = -1, slave = -1, pidfd = -1, out = -1, err = -1;
  int in = -1;  // the writing end of a pipe that is standard input
  pid_t pid = -1;
  int status = -1;
  termios found{};
  Screen screen;
  std::string terminal_output, standard_output, standard_error;
  bool asked = false;
  // Sent when the program asks where the cursor is; "" for a terminal that
  // never says. A slow link answers `answer_delay_ms` later.
  std::string cursor_answer = "\x1b[1;1R";
  int answer_delay_ms = 0;
  long long answer_due_ms = -1;
  unsigned short rows = 25, columns = 80;  // the size for start_program, start_shell, start_function

  ProgramOnPty() = default;
  explicit ProgramOnPty(std::string answer) : cursor_answer(std::move(answer)) {}
  ProgramOnPty(std::string answer, unsigned short window_rows, unsigned short window_columns)
      : cursor_answer(std::move(answer)), rows(window_rows), columns(window_columns) {
    screen.rows = screen.bottom = rows;
  }
  ~ProgramOnPty() {
    if (pid > 0 && status < 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    for (int fd : {master, slave, pidfd, out, err, in})
      if (fd >= 0) close(fd);
  }
  ProgramOnPty(const ProgramOnPty&) = delete;
  ProgramOnPty& operator=(const ProgramOnPty&) = delete;

  // The program as a terminal runs it: everything on the terminal.
  void start_program(const std::vector<std::string>& arguments) {
    RunSetup setup;
    setup.arguments = arguments;
    start_on_the_terminal(setup);
  }
  void start_shell(const char* path = "/bin/bash") {
    RunSetup setup;
    setup.shell = path;
    start_on_the_terminal(setup);
  }
  // The program with everything on the terminal, which is not its
  // controlling terminal: it has none.
  void start_without_controlling_terminal(const std::vector<std::string>& arguments) {
    RunSetup setup;
    setup.arguments = arguments;
    setup.controlling_terminal = false;
    start_on_the_terminal(setup);
  }
  // Runs `body` in a child process of the test on the terminal.
  void start_function(void (*body)()) {
    RunSetup setup;
    setup.body = body;
    start_on_the_terminal(setup);
  }

  void start(const RunSetup& setup) {
    screen.rows = screen.bottom = setup.rows ? setup.rows : 25;
    launch(setup);
  }

 private:
  void start_on_the_terminal(RunSetup setup) {
    setup.rows = rows;
    setup.columns = columns;
    setup.errors_on_terminal = true;
    launch(setup);
  }

  void launch(const RunSetup& setup) {
    // The test itself may have been started without standard descriptors
    // (CI has no standard input); the run's own must not take their numbers.
    for (int fd = 0; fd <= 2; ++fd)
      if (fcntl(fd, F_GETFD) < 0) {
        ASSERT_EQ(open("/dev/null", O_RDWR), fd);
      }
    winsize size{.ws_row = setup.rows, .ws_col = setup.columns, .ws_xpixel = 0, .ws_ypixel = 0};
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, &size), 0);
    ASSERT_EQ(tcgetattr(slave, &found), 0);
    // Packet mode: a change of the modes (raw input clears IXON) wakes the
    // reader as output does, so a wait for raw input needs no output.
    const int packet = 1;
    ASSERT_EQ(ioctl(master, TIOCPKT, &packet), 0);
    int out_pipe[2] = {-1, -1}, err_pipe[2] = {-1, -1};
    const bool piped = setup.output == Output::pipe || setup.output == Output::closed_pipe;
    if (piped) {
      ASSERT_EQ(pipe2(out_pipe, O_CLOEXEC), 0);
    }
    if (!setup.errors_on_terminal) {
      ASSERT_EQ(pipe2(err_pipe, O_CLOEXEC), 0);
    }
    char empty_name[] = "/tmp/blorft-pty-XXXXXX";
    int empty = -1;
    if (setup.input == Input::empty_file) {
      empty = mkstemp(empty_name);
      ASSERT_GE(empty, 0);
      unlink(empty_name);
    }
    int in_pipe[2] = {-1, -1};
    if (setup.input == Input::nonblocking_pipe) {
      ASSERT_EQ(pipe2(in_pipe, O_CLOEXEC), 0);
      ASSERT_EQ(fcntl(in_pipe[0], F_SETFL, O_NONBLOCK), 0);
      empty = in_pipe[0];
      in = in_pipe[1];
    }
    pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      setsid();
      if (setup.controlling_terminal) ioctl(slave, TIOCSCTTY, 0);
      if (setup.input == Input::directory) dup2(open("/", O_RDONLY), 0);
      else dup2(setup.input == Input::terminal ? slave : empty, 0);
      if (setup.output == Output::full_device) dup2(open("/dev/full", O_WRONLY), 1);
      else dup2(setup.output == Output::terminal ? slave : out_pipe[1], 1);
      dup2(setup.errors_on_terminal ? slave : err_pipe[1], 2);
      close(slave);
      close(master);
      if (setup.input == Input::closed) close(0);
      if (setup.output == Output::closed) close(1);
      signal(SIGPIPE, setup.ignore_sigpipe ? SIG_IGN : SIG_DFL);
      const rlimit no_core{.rlim_cur = 0, .rlim_max = 0};  // a crash signal leaves no core file behind
      setrlimit(RLIMIT_CORE, &no_core);
      sigset_t none;
      sigemptyset(&none);
      sigprocmask(SIG_SETMASK, &none, nullptr);
      setenv("TERM", "xterm", 1);
      setenv("LC_ALL", "C.UTF-8", 1);  // a terminal in UTF-8, whatever the test was given
      unsetenv("COLORTERM");
      setenv("SDL_AUDIODRIVER", setup.audio_driver, 1);
      for (const auto& [name, value] : setup.environment) setenv(name.c_str(), value.c_str(), 1);
      if (setup.body) {
        set_process_exit([](int status) { _exit(status); });
        setup.body();
        _exit(3);
      }
      if (setup.shell) {
        setenv("PS1", "$ ", 1);
        if (std::strcmp(setup.shell, "/bin/bash") == 0)
          execl(setup.shell, "bash", "--norc", "--noprofile", "--noediting", "-i", static_cast<char*>(nullptr));
        else
          execl(setup.shell, setup.shell, "-i", static_cast<char*>(nullptr));
        _exit(127);
      }
      std::vector<char*> argv;
      argv.push_back(const_cast<char*>(setup.program.c_str()));
      for (const std::string& a : setup.arguments) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(setup.program.c_str(), argv.data());
      _exit(127);
    }
    if (empty >= 0) close(empty);
    if (!setup.errors_on_terminal) {
      close(err_pipe[1]);
      err = err_pipe[0];
    }
    if (piped) {
      close(out_pipe[1]);
      out = out_pipe[0];
      if (setup.output == Output::closed_pipe) close_output();
    }
    pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    ASSERT_GE(pidfd, 0);
  }

 public:
  // The reader of standard output goes away.
  void close_output() {
    close(out);
    out = -1;
  }

  // Reads everything that comes and answers the cursor question until
  // `done` holds, the program has ended and everything is read, or
  // `timeout_ms` passes. True when `done` held.
  template <typename F>
  bool run_until(F&& done, int timeout_ms = pty_generous_ms) {
    const long long deadline = pty_now_ms() + timeout_ms;
    for (;;) {
      if (done()) return true;
      if (answer_due_ms >= 0 && pty_now_ms() >= answer_due_ms) {
        send_answer();
        continue;
      }
      long long left = deadline - pty_now_ms();
      if (left <= 0) return false;
      if (answer_due_ms >= 0) left = std::min(left, std::max(answer_due_ms - pty_now_ms(), 0LL));
      pollfd fds[4] = {{.fd = master, .events = POLLIN, .revents = 0},
                       {.fd = out, .events = POLLIN, .revents = 0},
                       {.fd = err, .events = POLLIN, .revents = 0},
                       {.fd = pidfd, .events = POLLIN, .revents = 0}};
      if (poll(fds, 4, static_cast<int>(left)) < 0) continue;
      bool read_any = false;
      read_any |= take(fds[0], terminal_output, true);
      read_any |= take(fds[1], standard_output, false);
      read_any |= take(fds[2], standard_error, false);
      if (!read_any && (fds[3].revents & POLLIN)) {
        if (status < 0) waitpid(pid, &status, 0);
        // Whatever it wrote last is still to be read.
        for (pollfd m{.fd = master, .events = POLLIN, .revents = 0}; poll(&m, 1, 0) > 0 && (m.revents & POLLIN);)
          if (!take(m, terminal_output, true)) break;
        return done();
      }
    }
  }
  bool ended(int timeout_ms = pty_generous_ms) {
    return run_until([&] { return status >= 0; }, timeout_ms);
  }
  // Lets the program run on for a while (a moment to act in, not a check).
  void run_for(int ms) {
    run_until([] { return false; }, ms);
  }

  void type(const std::string& keys) {
    ASSERT_EQ(write(master, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
  }
  void resize(unsigned short new_rows, unsigned short new_columns) {
    winsize size{.ws_row = new_rows, .ws_col = new_columns, .ws_xpixel = 0, .ws_ypixel = 0};
    ASSERT_EQ(ioctl(master, TIOCSWINSZ, &size), 0);  // the kernel sends SIGWINCH
    screen.rows = new_rows ? new_rows : 25;
  }

  // The program has switched the terminal to raw input.
  bool raw() const {
    termios now{};
    return tcgetattr(slave, &now) == 0 && !(now.c_lflag & ICANON);
  }
  // The process group in the terminal's foreground (a shell's job).
  pid_t foreground_group() const { return tcgetpgrp(master); }
  bool menu_up() const {
    return screen.cells[1][6] == U'\u2554' && screen.text(24).find("Noise (A-Z, a-z) or <Esc> to exit ?") != std::string::npos;
  }

  // Status 0 from the program's own end (or the end by signal
  // `ended_by`), the terminal's modes as found, the cursor shown, nothing
  // on standard error (where that is a pipe).
  void expect_clean_end(int ended_by = 0) {
    ASSERT_GE(status, 0) << "still running";
    if (ended_by != 0) {
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == ended_by) << "status " << status;
    } else {
      EXPECT_TRUE(WIFEXITED(status)) << "status " << status << ", ended by signal "
                                     << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
      EXPECT_EQ(WEXITSTATUS(status), 0);
    }
    termios now{};
    ASSERT_EQ(tcgetattr(slave, &now), 0);
    EXPECT_EQ(now.c_iflag, found.c_iflag);
    EXPECT_EQ(now.c_oflag, found.c_oflag);
    EXPECT_EQ(now.c_cflag, found.c_cflag);
    EXPECT_EQ(now.c_lflag, found.c_lflag);
    EXPECT_EQ(std::memcmp(now.c_cc, found.c_cc, sizeof now.c_cc), 0);
    EXPECT_TRUE(screen.cursor_shown) << "cursor left hidden";
    EXPECT_EQ(standard_error, "");
  }
  // Nothing the terminal sent is left for the shell to read.
  void expect_no_input_left() {
    termios raw_modes = found;  // in line mode unfinished lines do not count as readable
    cfmakeraw(&raw_modes);
    ASSERT_EQ(tcsetattr(slave, TCSANOW, &raw_modes), 0);
    pollfd left{.fd = slave, .events = POLLIN, .revents = 0};
    EXPECT_EQ(poll(&left, 1, 0), 0) << "bytes were left unread";
    ASSERT_EQ(tcsetattr(slave, TCSANOW, &found), 0);
  }

 private:
  void send_answer() {
    answer_due_ms = -1;
    if (write(master, cursor_answer.data(), cursor_answer.size()) < 0) ADD_FAILURE() << "the answer could not be sent";
  }

  bool take(const pollfd& fd, std::string& into, bool terminal) {
    if (fd.fd < 0 || !(fd.revents & (POLLIN | POLLHUP))) return false;
    char chunk[4097];
    const ssize_t n = read(fd.fd, chunk, sizeof chunk);
    if (n <= 0) {
      if (!terminal) {  // a pipe at its end
        if (fd.fd == out) close_output();
        else if (fd.fd == err) {
          close(err);
          err = -1;
        }
      }
      return false;
    }
    // On the terminal each read starts with the packet's status byte; only
    // a data packet carries bytes.
    const std::size_t skip = terminal ? 1 : 0;
    if (terminal && chunk[0] != TIOCPKT_DATA) return true;
    const std::string bytes(chunk + skip, static_cast<std::size_t>(n) - skip);
    into += bytes;
    if (terminal) {
      screen.feed(bytes);
      // The program's question where the cursor stands is answered once.
      if (!asked && terminal_output.find("\x1b[6n") != std::string::npos) {
        asked = true;
        if (!cursor_answer.empty()) {
          answer_due_ms = pty_now_ms() + answer_delay_ms;
          if (answer_delay_ms == 0) send_answer();
        }
      }
    }
    return true;
  }
};
