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
#include <cctype>
#include <cstdio>
#include <cstdlib>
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
  unsigned short rows = 25, columns = 80;  // the terminal's size at the start

  explicit PtyRun(std::string answer) : cursor_answer(std::move(answer)) {}
  PtyRun(std::string answer, unsigned short window_rows, unsigned short window_columns)
      : cursor_answer(std::move(answer)), rows(window_rows), columns(window_columns) {
    screen.rows = screen.bottom = rows;
  }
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
  void start_shell(const char* path = "/bin/bash") {
    shell = path;
    start_child({}, nullptr);
  }
  const char* shell = nullptr;
  // Runs `body` in a child process of the test on the terminal.
  void start_function(void (*body)()) { start_child({}, body); }

  void start_child(const std::vector<std::string>& arguments, void (*body)()) {
    winsize size{rows, columns, 0, 0};
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, &size), 0);
    ASSERT_EQ(tcgetattr(slave, &found), 0);
    // Packet mode: a change of the modes (raw input clears IXON) wakes the
    // reader as output does, so a wait for raw input needs no output.
    const int packet = 1;
    ASSERT_EQ(ioctl(master, TIOCPKT, &packet), 0);
    pid = fork();
    if (pid == 0) {
      setsid();
      ioctl(slave, TIOCSCTTY, 0);
      dup2(slave, 0);
      dup2(slave, 1);
      dup2(slave, 2);
      close(master);
      setenv("TERM", "xterm", 1);
      setenv("LC_ALL", "C.UTF-8", 1);  // a terminal in UTF-8, whatever the test was given
      unsetenv("COLORTERM");
      setenv("SDL_AUDIODRIVER", "dummy", 1);  // quiet on a machine with sound
      if (body) {
        set_process_exit([](int status) { _exit(status); });
        body();
        _exit(3);
      }
      if (shell) {
        setenv("PS1", "$ ", 1);
        if (std::strcmp(shell, "/bin/bash") == 0)
          execl(shell, "bash", "--norc", "--noprofile", "--noediting", "-i", static_cast<char*>(nullptr));
        else
          execl(shell, shell, "-i", static_cast<char*>(nullptr));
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
        if (read_packet()) {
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
        for (pollfd m{master, POLLIN, 0}; poll(&m, 1, 0) > 0 && (m.revents & POLLIN);)
          if (!read_packet()) break;
        return done();
      }
    }
    return true;
  }
  // One packet from the terminal: its bytes, if it is a data packet, to
  // the output and the screen. False when nothing could be read.
  bool read_packet() {
    char chunk[4097];
    const ssize_t n = read(master, chunk, sizeof chunk);
    if (n <= 0) return false;
    if (chunk[0] == TIOCPKT_DATA) {
      output.append(chunk + 1, static_cast<std::size_t>(n) - 1);
      screen.feed(std::string(chunk + 1, static_cast<std::size_t>(n) - 1));
    }
    return true;
  }
  bool ended(int timeout_ms) {
    return run_until([&] { return status >= 0; }, timeout_ms);
  }
  void type(const std::string& keys) { ASSERT_EQ(write(master, keys.data(), keys.size()), static_cast<ssize_t>(keys.size())); }

  // Status 0 (or the end by signal `ended_by`), the modes as found, the
  // cursor shown.
  void expect_given_back(int ended_by = 0) {
    ASSERT_GE(status, 0);
    if (ended_by != 0) {
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == ended_by) << "status " << status;
    } else {
      EXPECT_TRUE(WIFEXITED(status)) << "status " << status;
      EXPECT_EQ(WEXITSTATUS(status), 0);
    }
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
// screen (here the menu's set-up, then a line) is the same as on a fast
// one, and none of it is left for the shell.
TEST(TerminalEndToEndTest, ASlowLinksAnswerGivesTheSameScreenAndNothingForTheShell) {
  PtyRun run("\x1b[10;1R");
  run.answer_delay_ms = 400;
  run.start_function([] {
    console_setup(ConsoleUse::menu);
    print_line("enter 'command' for menu prompt;");
    while (poll_key().empty()) wait_for_key_input();
    end_program();
  });
  ASSERT_TRUE(run.run_until([&] { return run.screen.text(10) == "enter 'command' for menu prompt;"; }, generous_ms))
      << run.screen.text(1);
  run.type("q");
  ASSERT_TRUE(run.ended(generous_ms));
  run.expect_given_back();
  run.expect_no_input_left();
}

// The usage lines wait at most a fifth of a second for the answer: one
// that comes later finds them printed from the last row (the fallback).
TEST(TerminalEndToEndTest, TheUsageLinesDoNotWaitLongForTheAnswer) {
  PtyRun run("\x1b[10;1R");
  run.answer_delay_ms = 700;
  run.start({"?"});
  ASSERT_TRUE(run.ended(generous_ms));
  EXPECT_TRUE(run.asked);
  EXPECT_EQ(run.screen.text(22), "enter 'command' for menu prompt;");
  EXPECT_EQ(run.screen.text(23), "enter 'command n' for sound selection 'n'.");
  run.expect_given_back();
}

// The usage lines into a pipe, and on a terminal of TERM=dumb, ask nothing.
TEST(TerminalEndToEndTest, TheUsageLinesAskNothingOfADumbTerminal) {
  PtyRun run("\x1b[10;1R");
  run.start_function([] {
    setenv("TERM", "dumb", 1);
    execl(BLORFT_BINARY, BLORFT_BINARY, "?", static_cast<char*>(nullptr));
    _exit(127);
  });
  ASSERT_TRUE(run.ended(generous_ms));
  EXPECT_FALSE(run.asked);
  EXPECT_NE(run.output.find("enter 'command' for menu prompt;"), std::string::npos);
  run.expect_given_back();
}

// Command-line mode draws nothing, so it asks nothing of the terminal: a
// terminal that never answers costs it no wait.
TEST(TerminalEndToEndTest, CommandLineModeAsksNothingWhenItPrintsNothing) {
  PtyRun run("\x1b[10;1R");
  run.start({"A"});
  ASSERT_TRUE(run.ended(generous_ms));
  EXPECT_FALSE(run.asked);
  run.expect_given_back();
  run.expect_no_input_left();
}

// It asks once it comes to print a failure report, which then stands
// where the cursor is.
TEST(TerminalEndToEndTest, CommandLineModeAsksWhereTheCursorIsForAFailureReport) {
  PtyRun run("\x1b[5;1R");
  run.start_function([] {
    console_setup(ConsoleUse::command_line);
    while (poll_key().empty()) wait_for_key_input();
    raise_error(5);
  });
  ASSERT_TRUE(run.run_until([&] { return run.raw(); }, generous_ms));
  run.run_until([] { return false; }, 300);
  EXPECT_FALSE(run.asked) << "asked before anything was printed";
  run.type("x");
  ASSERT_TRUE(run.run_until([&] { return run.output.find("Hit any key to return to system") != std::string::npos; },
                            generous_ms));
  EXPECT_TRUE(run.asked);
  EXPECT_EQ(run.screen.text(6).substr(0, 21), "Illegal function call");
  run.run_until([] { return false; }, 600);  // past the pause before the key wait
  run.type("y");
  ASSERT_TRUE(run.ended(generous_ms));
  run.expect_given_back();
  run.expect_no_input_left();
}

// In a window of 40 x 12 with the cursor at the bottom, a failure report
// and its key-wait line are shown whole: the report wraps at the window's
// width and the rows above scroll up, as on a console of that size.
TEST(TerminalEndToEndTest, AFailureReportInASmallWindowIsShownWhole) {
  PtyRun run("\x1b[12;1R", 12, 40);
  run.start_function([] {
    console_setup(ConsoleUse::command_line);
    raise_error(5);
  });
  ASSERT_TRUE(run.run_until([&] { return run.output.find("Hit any key to return to system") != std::string::npos; },
                            generous_ms));
  run.run_until([] { return false; }, 600);  // past the pause before the key wait
  run.type("k");
  ASSERT_TRUE(run.ended(generous_ms));
  run.expect_given_back();
  int row = 1;
  while (row < 12 && run.screen.text(row).rfind("Illegal", 0) != 0) ++row;
  ASSERT_LE(row, 8) << "no report on the screen";
  EXPECT_EQ(run.screen.text(row), "Illegal function call in module BLORFT2");  // and a blank
  EXPECT_EQ(run.screen.text(row + 1).substr(0, 12), " at address ");
  EXPECT_EQ(run.screen.text(row + 1).size(), 21u);
  EXPECT_EQ(run.screen.text(row + 2), "");
  EXPECT_EQ(run.screen.text(row + 3), "Hit any key to return to system");
  EXPECT_EQ(run.screen.row, row + 4);
  EXPECT_LE(run.screen.row, 11);
}

// A command-line run writes among the shell's text: a window resized
// meanwhile is neither cleared nor drawn on.
TEST(TerminalEndToEndTest, AResizeDuringACommandLineRunLeavesTheScreenAlone) {
  PtyRun run("\x1b[5;1R");
  run.start({"*"});
  ASSERT_TRUE(run.run_until([&] { return run.raw(); }, generous_ms));
  const std::size_t mark = run.output.size();
  for (const auto& [rows, columns] : {std::pair{20, 60}, std::pair{30, 100}}) {
    winsize size{static_cast<unsigned short>(rows), static_cast<unsigned short>(columns), 0, 0};
    ASSERT_EQ(ioctl(run.master, TIOCSWINSZ, &size), 0);
    run.run_until([] { return false; }, 300);  // a moment to draw, if it would
  }
  EXPECT_EQ(run.output.substr(mark), "");
  run.type("q");
  ASSERT_TRUE(run.ended(generous_ms));
  run.expect_given_back();
}

// An answer later than the wait at set-up is still no key: it does not end
// a wait for a key (it would read as F3), and the way out takes it.
TEST(TerminalEndToEndTest, AnAnswerLaterThanTheWaitIsNoKey) {
  PtyRun run("\x1b[1;1R");
  run.answer_delay_ms = 1500;
  run.start_function([] {
    console_setup(ConsoleUse::menu);
    while (poll_key().empty()) wait_for_key_input();
    end_program();
  });
  ASSERT_TRUE(run.run_until([&] { return run.asked; }, generous_ms));
  run.run_until([&] { return run.answer_due_ms < 0; }, generous_ms);
  run.run_until([] { return false; }, 500);  // a moment to act on it
  ASSERT_LT(run.status, 0) << "the answer ended the wait for a key";
  run.type("q");
  ASSERT_TRUE(run.ended(generous_ms));
  run.expect_given_back();
  run.expect_no_input_left();
}

TEST(TerminalEndToEndTest, SigtermDuringCommandLineModeGivesTheTerminalBack) {
  PtyRun run("\x1b[5;1R");
  run.start({"*"});
  ASSERT_TRUE(run.run_until([&] { return run.raw(); }, generous_ms));
  // Let it get into its sounds, then end it.
  run.run_until([] { return false; }, 300);
  ASSERT_LT(run.status, 0) << "ended before the signal";
  kill(run.pid, SIGTERM);
  ASSERT_TRUE(run.ended(generous_ms));
  run.expect_given_back(SIGTERM);
}

// Any key ends the random sounds of "*"; Ctrl+C ends the run by SIGINT.
TEST(TerminalEndToEndTest, AKeyEndsTheRandomSoundsOfTheStar) {
  for (const auto& [key, ended_by] : {std::pair{"q", 0}, std::pair{"\x03", SIGINT}}) {
    PtyRun run("\x1b[5;1R");
    run.start({"*"});
    ASSERT_TRUE(run.run_until([&] { return run.raw(); }, generous_ms));
    run.type(key);
    ASSERT_TRUE(run.ended(generous_ms));
    run.expect_given_back(ended_by);
  }
}

TEST(TerminalEndToEndTest, ACrashOfTheTerminalSessionEndsTheProgram) {
  PtyRun run("\x1b[5;1R");
  run.start({"*"});
  ASSERT_TRUE(run.run_until([&] { return run.raw(); }, generous_ms));
  close(run.master);  // the terminal emulator is gone
  run.master = -1;
  pollfd child{run.pidfd, POLLIN, 0};
  ASSERT_EQ(poll(&child, 1, generous_ms), 1);
  waitpid(run.pid, &run.status, 0);
  EXPECT_TRUE(WIFEXITED(run.status) || (WIFSIGNALED(run.status) && WTERMSIG(run.status) == SIGHUP))
      << "status " << run.status;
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
  // The end of the terminal's input ends the wait, or the SIGHUP the
  // system sends ends the run, whichever comes first.
  EXPECT_TRUE((WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) ||
              (WIFSIGNALED(run.status) && WTERMSIG(run.status) == SIGHUP))
      << "status " << run.status;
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

// The state letter of a process in /proc ('T' when stopped), or 0 once it
// is gone.
char process_state(pid_t pid) {
  FILE* stat = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
  if (!stat) return 0;
  char state = 0;
  const int got = std::fscanf(stat, "%*d (%*[^)]) %c", &state);
  std::fclose(stat);
  return got == 1 ? state : 0;
}

// Started in the background of a shell with job control, a run plays
// without touching the terminal: it is not stopped for it ("Stopped (tty
// output)"), the shell's modes stay as they are, nothing is asked, and a
// "*" plays on until a signal ends it.
class BackgroundRunTest : public ::testing::TestWithParam<const char*> {};

TEST_P(BackgroundRunTest, PlaysWithoutTouchingTheTerminal) {
  if (access(GetParam(), X_OK) != 0) GTEST_SKIP() << "no " << GetParam();
  PtyRun run("\x1b[1;1R");
  run.start_shell(GetParam());
  ASSERT_TRUE(run.run_until([&] { return run.output.find("$ ") != std::string::npos; }, generous_ms));
  termios shell_modes{};
  ASSERT_EQ(tcgetattr(run.slave, &shell_modes), 0);
  const std::string program = std::string("'") + BLORFT_BINARY + "'";
  // Where the shell printed `label` and a number (not the echo of the
  // typed line, which has "$" there), after `from`; npos while it has not.
  const auto printed = [&](const std::string& label, std::size_t from) {
    for (std::size_t at = run.output.find(label, from); at != std::string::npos; at = run.output.find(label, at + 1))
      if (at + label.size() < run.output.size() && std::isdigit(static_cast<unsigned char>(run.output[at + label.size()])))
        return at;
    return std::string::npos;
  };
  const auto printed_then_prompt = [&](const std::string& label, std::size_t from) {
    const std::size_t at = printed(label, from);
    return at != std::string::npos && run.output.find("$ ", at) != std::string::npos;
  };

  std::size_t mark = run.output.size();
  run.type(program + " A & wait $!; echo \"sound status $?\"\n");
  ASSERT_TRUE(run.run_until([&] { return printed_then_prompt("sound status ", mark); }, generous_ms))
      << run.output.substr(mark);
  EXPECT_EQ(run.output.substr(printed("sound status ", mark), 14), "sound status 0") << run.output.substr(mark);
  EXPECT_EQ(run.output.find("Stopped", mark), std::string::npos) << run.output.substr(mark);
  EXPECT_FALSE(run.asked);

  mark = run.output.size();
  run.type(program + " '*' & echo \"job $!\"\n");
  ASSERT_TRUE(run.run_until([&] { return printed_then_prompt("job ", mark); }, generous_ms)) << run.output.substr(mark);
  const pid_t job = static_cast<pid_t>(std::atol(run.output.c_str() + printed("job ", mark) + 4));
  ASSERT_GT(job, 0);
  run.run_until([] { return false; }, 1000);  // random sounds, and a moment to stop if it would
  EXPECT_NE(process_state(job), 0) << "the star ended by itself";
  EXPECT_NE(process_state(job), 'T') << "stopped in the background";
  termios now{};
  ASSERT_EQ(tcgetattr(run.slave, &now), 0);
  EXPECT_EQ(now.c_lflag, shell_modes.c_lflag);
  EXPECT_EQ(now.c_iflag, shell_modes.c_iflag);
  EXPECT_FALSE(run.asked);
  kill(job, SIGTERM);
  mark = run.output.size();
  run.type("wait " + std::to_string(job) + "; echo \"star status $?\"\n");
  ASSERT_TRUE(run.run_until([&] { return printed_then_prompt("star status ", mark); }, generous_ms))
      << run.output.substr(mark);
  EXPECT_EQ(run.output.substr(printed("star status ", mark), 15), "star status 143") << run.output.substr(mark);
  run.type("exit\n");
  ASSERT_TRUE(run.ended(generous_ms));
}

INSTANTIATE_TEST_SUITE_P(TerminalEndToEndTest, BackgroundRunTest, ::testing::Values("/bin/bash", "/bin/dash"),
                         [](const auto& info) { return std::string(std::strrchr(info.param, '/') + 1); });

// Stopped and then continued in the background (bg), the run does not
// take the terminal from the shell: it stops again, the shell's modes
// stay, and "fg" brings it back with raw input and its screen.
TEST(TerminalEndToEndTest, ARunContinuedInTheBackgroundStopsAgainUntilFg) {
  if (access("/bin/bash", X_OK) != 0) GTEST_SKIP() << "no bash";
  PtyRun run("\x1b[1;1R");
  run.start_shell();
  ASSERT_TRUE(run.run_until([&] { return run.output.find("$ ") != std::string::npos; }, generous_ms));
  run.type(std::string("'") + BLORFT_BINARY + "'\n");
  const std::string prompt = "Noise (A-Z, a-z) or <Esc> to exit ?";
  ASSERT_TRUE(run.run_until([&] { return run.screen.text(24).find(prompt) != std::string::npos && run.raw(); }, generous_ms));
  const pid_t job = tcgetpgrp(run.master);
  ASSERT_GT(job, 0);
  std::size_t mark = run.output.size();
  kill(-job, SIGTSTP);
  ASSERT_TRUE(run.run_until([&] { return run.output.find("$ ", run.output.find("Stopped", mark)) != std::string::npos; },
                            generous_ms));
  mark = run.output.size();
  run.type("bg\n");
  ASSERT_TRUE(run.run_until([&] { return run.output.find("$ ", mark) != std::string::npos; }, generous_ms));
  run.run_until([] { return false; }, 1000);  // a moment to take the terminal, if it would
  EXPECT_EQ(process_state(job), 'T') << "goes on in the background";
  termios now{};
  ASSERT_EQ(tcgetattr(run.slave, &now), 0);
  EXPECT_EQ(now.c_lflag & (ICANON | ECHO), static_cast<tcflag_t>(ICANON | ECHO)) << "the terminal was taken";
  run.screen.wipe();
  run.type("fg\n");
  ASSERT_TRUE(run.run_until([&] { return run.raw() && run.screen.text(24).find(prompt) != std::string::npos; }, generous_ms));
  mark = run.output.size();
  run.type("\x1b");
  ASSERT_TRUE(run.run_until([&] { return run.output.find("$ ", mark) != std::string::npos; }, generous_ms));
  run.type("exit\n");
  ASSERT_TRUE(run.ended(generous_ms));
}

// Every cell of rows `from` to `to`, columns 1 to 80, in the terminal's
// own colours; the first that is not, otherwise.
::testing::AssertionResult in_own_colours(const Screen& screen, int from, int to) {
  for (int r = from; r <= to; ++r)
    for (int c = 1; c <= 80; ++c) {
      const Colours& colours = screen.colours[static_cast<std::size_t>(r - 1)][static_cast<std::size_t>(c - 1)];
      if (!colours.own())
        return ::testing::AssertionFailure() << "row " << r << " column " << c << " in " << colours.foreground << "/"
                                             << colours.background;
    }
  return ::testing::AssertionSuccess();
}

// Outside the menu, text in the start colours and the rows scrolled in are
// in the terminal's own colours (on a light terminal no black bands): the
// usage lines, a failure report and its key wait in command-line mode, and
// one on the menu screen.
TEST(TerminalEndToEndTest, OutsideTheMenuTheTerminalsOwnColoursAreUsed) {
  struct Case {
    const char* what;
    void (*body)();
    bool whole_screen;  // else only the report's rows
  };
  const Case cases[] = {
      {"usage", [] {
         execl(BLORFT_BINARY, BLORFT_BINARY, "?", static_cast<char*>(nullptr));
         _exit(127);
       }, true},
      {"report in command-line mode", [] {
         console_setup(ConsoleUse::command_line);
         raise_error(5);
       }, true},
      {"report on the menu", [] {
         console_setup(ConsoleUse::menu);
         place_cursor(24, 19, 1);
         set_foreground(15);
         print_text("menu");
         set_foreground(7);
         raise_error(5);
       }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PtyRun run("\x1b[25;1R");
    run.start_function(c.body);
    // A key for the report's wait, once it is there.
    run.run_until([&] { return run.output.find("Hit any key") != std::string::npos || run.status >= 0; }, generous_ms);
    if (run.status < 0) {
      run.run_until([] { return false; }, 600);  // past the pause before the key wait
      run.type("k");
    }
    ASSERT_TRUE(run.ended(generous_ms));
    run.expect_given_back();
    int report_row = 1;
    while (report_row < 25 && run.screen.text(report_row).rfind("Illegal function call", 0) != 0) ++report_row;
    if (c.whole_screen) {
      EXPECT_TRUE(in_own_colours(run.screen, 1, 24));
    } else {
      ASSERT_LT(report_row, 23) << run.screen.text(24);
      EXPECT_EQ(run.screen.text(report_row - 1).substr(18), "menu");
      EXPECT_EQ(run.screen.colours[static_cast<std::size_t>(report_row - 2)][18].foreground, 97);
      EXPECT_TRUE(in_own_colours(run.screen, report_row, report_row + 2));
      EXPECT_EQ(run.screen.text(report_row + 2), "Hit any key to return to system");
    }
  }
}

// The menu keeps its colours, blank cells included; every way out from it
// leaves the screen cleared in the terminal's own colours, the cursor shown
// at the top left.
TEST(TerminalEndToEndTest, EveryWayOutOfTheMenuClearsInTheTerminalsOwnColours) {
  for (const bool by_signal : {false, true}) {
    SCOPED_TRACE(by_signal ? "SIGTERM" : "Esc");
    PtyRun run("\x1b[1;1R");
    run.start({});
    ASSERT_TRUE(run.run_until([&] { return run.screen.cursor_shown && run.screen.text(24).find("<Esc>") != std::string::npos; },
                              generous_ms));
    const Colours black_blank = run.screen.colours[0][0];
    EXPECT_EQ(black_blank.background, 40) << "the menu's blank cells are not black";
    EXPECT_EQ(run.screen.colours[1][6].foreground, 97);  // the frame bright white
    if (by_signal)
      kill(run.pid, SIGTERM);
    else
      run.type("\x1b");
    ASSERT_TRUE(run.ended(generous_ms));
    run.expect_given_back(by_signal ? SIGTERM : 0);
    EXPECT_TRUE(in_own_colours(run.screen, 1, 25));
    for (int r = 1; r <= 25; ++r) EXPECT_EQ(run.screen.text(r), "") << r;
    EXPECT_EQ(run.screen.row, 1);
    EXPECT_EQ(run.screen.column, 1);
  }
}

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
