// The built program on a terminal that is not its controlling terminal (its
// session has none, as under `su -c` or `setsid`): the menu takes the
// terminal it was given as on any other, command-line mode leaves it alone,
// and the stops that only a shell's job control could undo are dropped.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "tests/program_on_pty.h"
#include "tests/terminal_reader.h"

namespace {

constexpr int generous_ms = 20000;

// The frame in UTF-8 with the banner inside it, the prompt on row 24, raw
// input, keypad mode asked for; Esc ends it with the screen cleared and the
// modes as found.
TEST(NoControllingTerminalTest, TheMenuWorksAsOnAnyTerminal) {
  ProgramOnPty run("");  // a terminal that never answers costs the menu nothing
  run.start_without_controlling_terminal({});
  ASSERT_TRUE(run.run_until([&] { return run.menu_up() && run.raw(); }, generous_ms)) << run.terminal_output;
  EXPECT_EQ(run.screen.cells[1][75], U'\u2557');
  EXPECT_EQ(run.screen.text(3).substr(9, 14), "Blorfters and ");
  EXPECT_EQ(run.screen.cells[2][6], U'\u2551');  // the banner's row keeps its side
  EXPECT_EQ(run.screen.text(23), "");
  EXPECT_NE(run.terminal_output.find("\x1b[?1h\x1b="), std::string::npos) << "no keypad-transmit mode";
  EXPECT_FALSE(run.asked);
  run.type("A");
  ASSERT_TRUE(run.run_until([&] { return run.screen.text(24).size() >= 55 && run.screen.text(24)[54] == 'A'; },
                            generous_ms));
  run.type("\x1b");
  ASSERT_TRUE(run.ended(generous_ms)) << "Esc did not end the menu";
  run.expect_clean_end();
  for (int r = 1; r <= 25; ++r) EXPECT_EQ(run.screen.text(r), "") << r;
  run.expect_no_input_left();
}

// A stop sent from elsewhere is dropped (no job control could continue
// it); SIGSTOP still stops it, and SIGCONT takes the terminal again, with
// raw input and the menu drawn anew.
TEST(NoControllingTerminalTest, StopsAreDroppedAndAContinueTakesTheTerminalAgain) {
  ProgramOnPty run("");
  run.start_without_controlling_terminal({});
  ASSERT_TRUE(run.run_until([&] { return run.menu_up() && run.raw(); }, generous_ms));
  for (int number : {SIGTSTP, SIGTTIN, SIGTTOU}) kill(run.pid, number);
  run.run_for(300);
  EXPECT_NE(process_state(run.pid), 'T') << "stopped with nobody to continue it";
  EXPECT_TRUE(run.raw());

  kill(run.pid, SIGSTOP);
  int stopped = 0;
  ASSERT_EQ(waitpid(run.pid, &stopped, WUNTRACED), run.pid);
  ASSERT_TRUE(WIFSTOPPED(stopped));
  termios cooked = run.found;  // what a shell would have set meanwhile
  ASSERT_EQ(tcsetattr(run.slave, TCSANOW, &cooked), 0);
  run.screen.wipe();
  kill(run.pid, SIGCONT);
  ASSERT_TRUE(run.run_until([&] { return run.menu_up() && run.raw(); }, generous_ms))
      << "state " << process_state(run.pid);
  run.type("\x1b");
  ASSERT_TRUE(run.ended(generous_ms));
  run.expect_clean_end();
}

// Command-line mode plays without touching a terminal that is not its
// controlling one: no raw input, no question, and its keys stay unread.
TEST(NoControllingTerminalTest, CommandLineModePlaysWithoutTouchingTheTerminal) {
  ProgramOnPty run("\x1b[1;1R");
  run.start_without_controlling_terminal({"A"});
  bool went_raw = false;
  ASSERT_TRUE(run.run_until([&] {
    went_raw |= run.raw();
    return run.status >= 0;
  }, generous_ms));
  EXPECT_FALSE(went_raw);
  EXPECT_FALSE(run.asked);
  run.expect_clean_end();
  EXPECT_EQ(run.terminal_output, "");
}

// The terminal hangs up: no SIGHUP comes to a run that it does not control,
// so the end of its input ends the run, the modes of the terminal as found.
TEST(NoControllingTerminalTest, AHangUpEndsTheMenu) {
  ProgramOnPty run("");
  run.start_without_controlling_terminal({});
  ASSERT_TRUE(run.run_until([&] { return run.menu_up() && run.raw(); }, generous_ms));
  close(run.master);
  run.master = -1;
  pollfd ended{run.pidfd, POLLIN, 0};
  ASSERT_EQ(poll(&ended, 1, generous_ms), 1) << "the run goes on without its terminal";
  ASSERT_EQ(waitpid(run.pid, &run.status, 0), run.pid);
  EXPECT_TRUE(WIFEXITED(run.status)) << run.status;
  EXPECT_EQ(WEXITSTATUS(run.status), 0);
}

// As a shell script starts it: `setsid -w` (and `su -c`) give the run a
// session of its own without a terminal; the menu comes up on the shell's
// terminal, Esc ends it, and the shell goes on with its modes.
class SetsidShellTest : public ::testing::TestWithParam<const char*> {};

TEST_P(SetsidShellTest, TheMenuComesUpAndEscGivesTheShellItsTerminal) {
  if (access(GetParam(), X_OK) != 0) GTEST_SKIP() << "no " << GetParam();
  if (access("/usr/bin/setsid", X_OK) != 0) GTEST_SKIP() << "no setsid";
  ProgramOnPty run("");
  run.start_shell(GetParam());
  ASSERT_TRUE(run.run_until([&] { return run.terminal_output.find("$ ") != std::string::npos; }, generous_ms));
  termios shell_modes{};
  ASSERT_EQ(tcgetattr(run.slave, &shell_modes), 0);
  run.type(std::string("setsid -w '") + BLORFT_BINARY + "'; echo \"menu status $?\"\n");
  ASSERT_TRUE(run.run_until([&] { return run.menu_up() && run.raw(); }, generous_ms)) << run.terminal_output;
  const std::size_t mark = run.terminal_output.size();
  run.type("\x1b");
  ASSERT_TRUE(run.run_until([&] {
    const std::size_t at = run.terminal_output.find("menu status ", mark);
    return at != std::string::npos && run.terminal_output.find("$ ", at) != std::string::npos;
  }, generous_ms)) << run.terminal_output.substr(mark);
  EXPECT_NE(run.terminal_output.find("menu status 0", mark), std::string::npos) << run.terminal_output.substr(mark);
  EXPECT_EQ(run.terminal_output.find("^[", mark), std::string::npos) << "Esc echoed";
  termios now{};
  ASSERT_EQ(tcgetattr(run.slave, &now), 0);
  EXPECT_EQ(now.c_lflag, shell_modes.c_lflag);
  EXPECT_EQ(now.c_iflag, shell_modes.c_iflag);
  run.type("exit\n");
  ASSERT_TRUE(run.ended(generous_ms));
}

INSTANTIATE_TEST_SUITE_P(NoControllingTerminalTest, SetsidShellTest, ::testing::Values("/bin/bash", "/bin/dash"),
                         [](const auto& info) { return std::string(std::strrchr(info.param, '/') + 1); });

}  // namespace
