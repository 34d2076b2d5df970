// The built program in a pseudo-terminal of the test's own: what it shows,
// and that every way out gives the terminal back in the modes it was found
// in, with the cursor shown.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "console/failure.h"
#include "console/keyboard.h"
#include "console/text_console.h"
#include "tests/terminal_reader.h"

namespace {

long long now_ms() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// The program running on the slave side of a pseudo-terminal.
class PtyRun {
 public:
  int master = -1, slave = -1, pidfd = -1;
  pid_t pid = -1;
  std::string output;
  termios found{};
  Screen screen;
  std::string cursor_answer;  // sent when the program asks where the cursor is
  int answer_delay_ms = 0;    // a slow link: the answer comes this much later
  long long answer_due_ms = -1;
  bool asked = false;
  int status = -1;

  explicit PtyRun(std::string answer) : cursor_answer(std::move(answer)) {}
  ~PtyRun() {
    if (pid > 0 && status < 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    for (int fd : {master, slave, pidfd})
      if (fd >= 0) close(fd);
  }

  // Runs the built program with these arguments.
  void start(const std::vector<std::string>& arguments) { start_child(arguments, nullptr); }
  // Runs an interactive shell with job control (no line editing, prompt "$ ").
  void start_shell() {
    shell = true;
    start_child({}, nullptr);
  }
  bool shell = false;
  // Runs `body` in a child process of the test on the terminal.
  void start_function(void (*body)()) { start_child({}, body); }

  void start_child(const std::vector<std::string>& arguments, void (*body)()) {
    winsize size{25, 80, 0, 0};
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, &size), 0);
    ASSERT_EQ(tcgetattr(slave, &found), 0);
    pid = fork();
    if (pid == 0) {
      setsid();
      ioctl(slave, TIOCSCTTY, 0);
      dup2(slave, 0);
      dup2(slave, 1);
      dup2(slave, 2);
      close(master);
      setenv("TERM", "xterm", 1);
      unsetenv("COLORTERM");
      setenv("SDL_AUDIODRIVER", "dummy", 1);  // quiet on a machine with sound
      if (body) {
        set_process_exit([](int status) { _exit(status); });
        body();
        _exit(3);
      }
      if (shell) {
        setenv("PS1", "$ ", 1);
        execl("/bin/bash", "bash", "--norc", "--noprofile", "--noediting", "-i", static_cast<char*>(nullptr));
        _exit(127);
      }
      std::vector<char*> argv;
      argv.push_back(const_cast<char*>(BLORFT_BINARY));
      for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(BLORFT_BINARY, argv.data());
      _exit(127);
    }
    pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    ASSERT_GE(pidfd, 0);
  }

  // Reads the terminal and answers the cursor question until `done` holds,
  // the program ends, or `timeout_ms` passes. True when `done` held.
  template <typename F>
  bool run_until(F&& done, int timeout_ms) {
    const long long deadline = now_ms() + timeout_ms;
    while (!done()) {
      if (answer_due_ms >= 0 && now_ms() >= answer_due_ms) {
        answer_due_ms = -1;
        if (write(master, cursor_answer.data(), cursor_answer.size()) < 0) ADD_FAILURE() << "the answer could not be sent";
        continue;
      }
      long long left = deadline - now_ms();
      if (left <= 0) return false;
      if (answer_due_ms >= 0) left = std::min(left, std::max(answer_due_ms - now_ms(), 0LL));
      pollfd fds[2] = {{master, POLLIN, 0}, {pidfd, POLLIN, 0}};
      if (poll(fds, 2, static_cast<int>(left)) < 0) continue;
      if (fds[0].revents & POLLIN) {
        char chunk[4096];
        const ssize_t n = read(master, chunk, sizeof chunk);
        if (n > 0) {
          output.append(chunk, static_cast<std::size_t>(n));
          screen.feed(std::string(chunk, static_cast<std::size_t>(n)));
          if (!asked && output.find("\x1b[6n") != std::string::npos) {
            asked = true;
            if (!cursor_answer.empty()) answer_due_ms = now_ms() + answer_delay_ms;
          }
          continue;
        }
      }
      if (fds[1].revents & POLLIN) {
        if (status < 0) waitpid(pid, &status, 0);
        // Whatever it wrote last is still to be read.
        for (pollfd m{master, POLLIN, 0}; poll(&m, 1, 0) > 0 && (m.revents & POLLIN);) {
          char chunk[4096];
          const ssize_t n = read(master, chunk, sizeof chunk);
          if (n <= 0) break;
          output.append(chunk, static_cast<std::size_t>(n));
          screen.feed(std::string(chunk, static_cast<std::size_t>(n)));
        }
        return done();
      }
    }
    return true;
  }
  bool ended(int timeout_ms) {
    return run_until([&] { return status >= 0; }, timeout_ms);
  }
  void type(const std::string& keys) { ASSERT_EQ(write(master, keys.data(), keys.size()), static_cast<ssize_t>(keys.size())); }

  void expect_given_back() {
    ASSERT_GE(status, 0);
    EXPECT_TRUE(WIFEXITED(status)) << "status " << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    termios now{};
    ASSERT_EQ(tcgetattr(slave, &now), 0);
    EXPECT_EQ(now.c_iflag, found.c_iflag);
    EXPECT_EQ(now.c_oflag, found.c_oflag);
    EXPECT_EQ(now.c_cflag, found.c_cflag);
    EXPECT_EQ(now.c_lflag, found.c_lflag);
    EXPECT_EQ(std::memcmp(now.c_cc, found.c_cc, sizeof now.c_cc), 0);
    EXPECT_TRUE(screen.cursor_shown);
  }
  // Nothing the terminal sent is left for the shell to read.
  void expect_no_input_left() {
    termios raw = found;  // in line mode unfinished lines do not count as readable
    cfmakeraw(&raw);
    ASSERT_EQ(tcsetattr(slave, TCSANOW, &raw), 0);
    pollfd left{slave, POLLIN, 0};
    EXPECT_EQ(poll(&left, 1, 0), 0) << "bytes were left unread";
    ASSERT_EQ(tcsetattr(slave, TCSANOW, &found), 0);
  }
  // The program has switched the terminal to raw input.
  bool raw() const {
    termios now{};
    return tcgetattr(slave, &now) == 0 && !(now.c_lflag & ICANON);
  }
};

constexpr int generous_ms = 20000;  // a loaded machine; the runs take well under a second

TEST(TerminalEndToEndTest, UsageLinesAppearWhereTheCursorStands) {
  PtyRun run("\x1b[10;1R");
  for (int r = 1; r <= 9; ++r) run.screen.feed("\x1b[" + std::to_string(r) + ";1Hline " + std::to_string(r));
  run.start({"?"});
  ASSERT_TRUE(run.ended(generous_ms));
  EXPECT_EQ(run.screen.text(9), "line 9");
  EXPECT_EQ(run.screen.text(10), "enter 'command' for menu prompt;");
  EXPECT_EQ(run.screen.text(11), "enter 'command n' for sound selection 'n'.");
  EXPECT_EQ(run.screen.row, 12);
  EXPECT_EQ(run.screen.column, 1);
  run.expect_given_back();
}

TEST(TerminalEndToEndTest, UsageLinesOnTheLastRowScrollWhatWasThereBefore) {
  PtyRun run("\x1b[25;1R");
  for (int r = 1; r <= 24; ++r) run.screen.feed("\x1b[" + std::to_string(r) + ";1Hline " + std::to_string(r));
  run.start({"?"});
  ASSERT_TRUE(run.ended(generous_ms));
  // Three scrolls of rows 1-24: the one owed to the start on the last row
  // and the two line ends.
  EXPECT_EQ(run.screen.text(1), "line 4");
  EXPECT_EQ(run.screen.text(21), "line 24");
  EXPECT_EQ(run.screen.text(22), "enter 'command' for menu prompt;");
  EXPECT_EQ(run.screen.text(23), "enter 'command n' for sound selection 'n'.");
  EXPECT_EQ(run.screen.text(24), "");
  EXPECT_EQ(run.screen.row, 24);
  run.expect_given_back();
}

TEST(TerminalEndToEndTest, ATerminalThatDoesNotAnswerGetsTheFallback) {
  PtyRun run("");
  run.start({"?"});
  ASSERT_TRUE(run.ended(generous_ms));
  EXPECT_EQ(run.screen.text(22), "enter 'command' for menu prompt;");
  EXPECT_EQ(run.screen.text(23), "enter 'command n' for sound selection 'n'.");
  run.expect_given_back();
}

// Over a slow link (ssh) the answer about the cursor comes late: the
// screen is the same as on a fast one, and none of it is left for the shell.
TEST(TerminalEndToEndTest, ASlowLinksAnswerGivesTheSameScreenAndNothingForTheShell) {
  PtyRun run("\x1b[10;1R");
  run.answer_delay_ms = 400;
  run.start({"?"});
  ASSERT_TRUE(run.ended(generous_ms));
  EXPECT_EQ(run.screen.text(10), "enter 'command' for menu prompt;");
  EXPECT_EQ(run.screen.text(11), "enter 'command n' for sound selection 'n'.");
  run.expect_given_back();
  run.expect_no_input_left();
}

// An answer later than the wait at set-up is still no key: it does not end
// the random sounds of "*" (it would read as F3), and the way out takes it.
TEST(TerminalEndToEndTest, AnAnswerLaterThanTheWaitIsNoKey) {
  PtyRun run("\x1b[1;1R");
  run.answer_delay_ms = 1500;
  run.start({"*"});
  ASSERT_TRUE(run.run_until([&] { return run.asked; }, generous_ms));
  run.run_until([&] { return run.answer_due_ms < 0; }, generous_ms);
  run.run_until([] { return false; }, 500);  // a moment to act on it
  ASSERT_LT(run.status, 0) << "the answer ended the random sounds";
  run.type("q");
  ASSERT_TRUE(run.ended(generous_ms));
  run.expect_given_back();
  run.expect_no_input_left();
}

TEST(TerminalEndToEndTest, SigtermDuringCommandLineModeGivesTheTerminalBack) {
  PtyRun run("\x1b[5;1R");
  run.start({"*"});
  ASSERT_TRUE(run.run_until([&] { return run.asked; }, generous_ms));
  EXPECT_TRUE(run.raw());
  // Let it get into its sounds, then end it.
  run.run_until([] { return false; }, 300);
  ASSERT_LT(run.status, 0) << "ended before the signal";
  kill(run.pid, SIGTERM);
  ASSERT_TRUE(run.ended(generous_ms));
  run.expect_given_back();
}

TEST(TerminalEndToEndTest, AKeyEndsTheRandomSoundsOfTheStar) {
  PtyRun run("\x1b[5;1R");
  run.start({"*"});
  ASSERT_TRUE(run.run_until([&] { return run.asked; }, generous_ms));
  run.type("\x03");  // Ctrl+C is a key here, not a signal
  ASSERT_TRUE(run.ended(generous_ms));
  run.expect_given_back();
}

TEST(TerminalEndToEndTest, ACrashOfTheTerminalSessionEndsTheProgram) {
  PtyRun run("\x1b[5;1R");
  run.start({"*"});
  ASSERT_TRUE(run.run_until([&] { return run.asked; }, generous_ms));
  close(run.master);  // the terminal emulator is gone
  run.master = -1;
  pollfd child{run.pidfd, POLLIN, 0};
  ASSERT_EQ(poll(&child, 1, generous_ms), 1);
  waitpid(run.pid, &run.status, 0);
  EXPECT_TRUE(WIFEXITED(run.status)) << "status " << run.status;
}

TEST(TerminalEndToEndTest, MenuModeDrawsTheFrameAndEndsOnEsc) {
  PtyRun run("\x1b[1;1R");
  run.start({});
  ASSERT_TRUE(run.run_until([&] { return run.screen.cursor_shown && run.asked && run.output.find("\x1b[?25h") != std::string::npos; },
                            generous_ms));
  EXPECT_EQ(run.screen.cells[1][6], U'\u2554');  // the frame's top left, row 2 column 7
  run.type("\x1b");  // a lone Esc
  ASSERT_TRUE(run.ended(generous_ms));
  run.expect_given_back();
  EXPECT_EQ(run.screen.row, 1);
  EXPECT_EQ(run.screen.column, 1);
}

TEST(TerminalEndToEndTest, AFailureReportWaitsForAKeyTypedAfterIt) {
  PtyRun run("\x1b[5;1R");
  run.start_function([] {
    console_setup();
    print_text("ready");
    wait_for_key_input();  // a key typed before the failure
    raise_error(5);
  });
  ASSERT_TRUE(run.run_until([&] { return run.screen.text(5) == "ready"; }, generous_ms));
  run.type("q");
  ASSERT_TRUE(run.run_until([&] { return run.output.find("Hit any key to return to system") != std::string::npos; },
                            generous_ms));
  // The key typed before does not answer it.
  EXPECT_FALSE(run.ended(1000));
  run.type("\x1b[21~");  // F10: the whole sequence is taken, none of it left for the shell
  ASSERT_TRUE(run.ended(generous_ms));
  run.expect_given_back();
  EXPECT_EQ(run.screen.text(5), "ready");
  EXPECT_EQ(run.screen.text(6).substr(0, 52), "Illegal function call in module BLORFT2  at address ");
  EXPECT_EQ(run.screen.text(7), "");
  EXPECT_EQ(run.screen.text(8), "Hit any key to return to system");
  EXPECT_EQ(run.screen.row, 9);
  EXPECT_EQ(run.screen.column, 1);
  run.expect_no_input_left();
}

// The terminal goes away while a failure report waits for its key: the
// way out that is already running ends the program; nothing waits for it.
TEST(TerminalEndToEndTest, ATerminalGoneDuringAFailureReportsKeyWaitEndsTheProgram) {
  PtyRun run("\x1b[5;1R");
  run.start_function([] {
    console_setup();
    raise_error(5);
  });
  ASSERT_TRUE(run.run_until([&] { return run.output.find("Hit any key to return to system") != std::string::npos; },
                            generous_ms));
  run.run_until([] { return false; }, 600);  // past the pause, into the wait for the key
  ASSERT_LT(run.status, 0) << "did not wait for a key";
  close(run.master);  // the terminal emulator is gone
  run.master = -1;
  pollfd child{run.pidfd, POLLIN, 0};
  ASSERT_EQ(poll(&child, 1, generous_ms), 1) << "still running with its terminal gone";
  waitpid(run.pid, &run.status, 0);
  EXPECT_TRUE(WIFEXITED(run.status)) << "status " << run.status;
  EXPECT_EQ(WEXITSTATUS(run.status), 0);
}

// Stopped from elsewhere under a shell with job control, during
// Calcophony, by any of the stop signals: the shell gets the terminal as
// it was (line mode with echo, default colours, the cursor shown); "fg"
// gives raw input again and the screen as it was, and the run goes on
// taking keys.
class StopSignalTest : public ::testing::TestWithParam<int> {};

TEST_P(StopSignalTest, GivesTheTerminalBackAndGoingOnTakesItAgain) {
  if (access("/bin/bash", X_OK) != 0) GTEST_SKIP() << "no bash";
  const int stop_signal = GetParam();
  PtyRun run("\x1b[1;1R");
  run.start_shell();
  ASSERT_TRUE(run.run_until([&] { return run.output.find("$ ") != std::string::npos; }, generous_ms));
  run.type(std::string("'") + BLORFT_BINARY + "'\n");
  const std::string notice = "Press Any Key to Stop... ";
  const std::string prompt = "Noise (A-Z, a-z) or <Esc> to exit ?";
  ASSERT_TRUE(run.run_until([&] { return run.screen.text(24).find(prompt) != std::string::npos && run.raw(); }, generous_ms));
  run.type("\x1b[21~");  // F10
  ASSERT_TRUE(run.run_until([&] { return run.screen.text(24).find(notice) != std::string::npos && !run.screen.cursor_shown; },
                            generous_ms));
  const pid_t job = tcgetpgrp(run.master);
  ASSERT_GT(job, 0);
  ASSERT_NE(job, run.pid) << "the program is not a job of its own";

  const std::size_t before_stop = run.output.size();
  kill(-job, stop_signal);
  ASSERT_TRUE(run.run_until([&] { return run.output.find("Stopped", before_stop) != std::string::npos &&
                                         run.output.find("$ ", before_stop) != std::string::npos; },
                            generous_ms));
  termios now{};
  ASSERT_EQ(tcgetattr(run.slave, &now), 0);
  EXPECT_EQ(now.c_lflag & (ICANON | ECHO), static_cast<tcflag_t>(ICANON | ECHO));
  EXPECT_TRUE(run.screen.cursor_shown);
  const std::size_t reset = run.output.find("\x1b[0m", before_stop);
  EXPECT_LT(reset, run.output.find("Stopped", before_stop)) << "colours not reset before the stop";

  run.screen.wipe();  // a terminal that shows what the shell drew since
  run.type("fg\n");
  ASSERT_TRUE(run.run_until([&] { return run.raw() && run.screen.cells[1][6] == U'\u2554' &&
                                         run.screen.text(24).find(notice) != std::string::npos; },
                            generous_ms));
  EXPECT_FALSE(run.screen.cursor_shown);
  // Raw input: one key without Enter stops Calcophony.
  run.type("x");
  ASSERT_TRUE(run.run_until([&] { return run.screen.text(24).find(prompt) != std::string::npos && run.screen.cursor_shown &&
                                         run.screen.row == 24 && run.screen.column == 55; },
                            generous_ms));
  const std::size_t before_end = run.output.size();
  run.type("\x1b");
  ASSERT_TRUE(run.run_until([&] { return run.output.find("$ ", before_end) != std::string::npos; }, generous_ms));
  ASSERT_EQ(tcgetattr(run.slave, &now), 0);
  EXPECT_EQ(now.c_lflag & (ICANON | ECHO), static_cast<tcflag_t>(ICANON | ECHO));
  run.type("exit\n");
  ASSERT_TRUE(run.ended(generous_ms));
}

INSTANTIATE_TEST_SUITE_P(TerminalEndToEndTest, StopSignalTest, ::testing::Values(SIGTSTP, SIGTTIN, SIGTTOU),
                         [](const auto& info) { return std::string(sigabbrev_np(info.param)); });

TEST(TerminalEndToEndTest, AResizedTerminalIsDrawnAgainFromWhatTheModelKnows) {
  PtyRun run("\x1b[1;1R");
  run.start({});
  ASSERT_TRUE(run.run_until([&] { return run.output.find("\x1b[?25h") != std::string::npos; }, generous_ms));
  ASSERT_EQ(run.screen.cells[1][6], U'\u2554');
  // A terminal that lost what it showed on resizing (as many do when they shrink).
  run.screen.wipe();
  winsize bigger{30, 100, 0, 0};
  ASSERT_EQ(ioctl(run.master, TIOCSWINSZ, &bigger), 0);
  EXPECT_TRUE(run.run_until([&] { return run.screen.cells[1][6] == U'\u2554'; }, generous_ms));
  EXPECT_TRUE(run.screen.cursor_shown);
  run.type("\x1b");
  ASSERT_TRUE(run.ended(generous_ms));
  run.expect_given_back();
}

}  // namespace
