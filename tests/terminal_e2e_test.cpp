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
#include "tests/program_on_pty.h"
#include "tests/terminal_reader.h"

namespace {

constexpr int generous_ms = 20000;  // a loaded machine; the runs take well under a second

// The usage lines are text where the terminal's cursor stands: nothing is
// asked of it (a terminal far away would answer late), and the terminal
// wraps and scrolls them itself.
TEST(TerminalEndToEndTest, UsageLinesAppearWhereTheCursorStandsWithoutAsking) {
  ProgramOnPty run("\x1b[3;1R");  // a wrong answer, were it asked
  for (int r = 1; r <= 9; ++r) run.screen.feed("\x1b[" + std::to_string(r) + ";1Hline " + std::to_string(r));
  run.screen.feed("\r\n");
  run.start_program({"?"});
  ASSERT_TRUE(run.ended(generous_ms));
  EXPECT_FALSE(run.asked);
  EXPECT_EQ(run.screen.text(9), "line 9");
  EXPECT_EQ(run.screen.text(10), "enter 'command' for menu prompt;");
  EXPECT_EQ(run.screen.text(11), "enter 'command n' for sound selection 'n'.");
  EXPECT_EQ(run.screen.row, 12);
  EXPECT_EQ(run.screen.column, 1);
  run.expect_clean_end();
}

TEST(TerminalEndToEndTest, UsageLinesOnTheLastRowScrollTheTerminal) {
  ProgramOnPty run("");
  for (int r = 1; r <= 24; ++r) run.screen.feed("\x1b[" + std::to_string(r) + ";1Hline " + std::to_string(r));
  run.screen.feed("\r\n");
  run.start_program({"?"});
  ASSERT_TRUE(run.ended(generous_ms));
  EXPECT_EQ(run.screen.text(1), "line 3");
  EXPECT_EQ(run.screen.text(22), "line 24");
  EXPECT_EQ(run.screen.text(23), "enter 'command' for menu prompt;");
  EXPECT_EQ(run.screen.text(24), "enter 'command n' for sound selection 'n'.");
  EXPECT_EQ(run.screen.text(25), "");
  EXPECT_EQ(run.screen.row, 25);
  run.expect_clean_end();
}

// Over a slow link (ssh) the answer about the cursor comes late: the
// screen (here the menu's set-up, then a line) is the same as on a fast
// one, and none of it is left for the shell.
TEST(TerminalEndToEndTest, ASlowLinksAnswerGivesTheSameScreenAndNothingForTheShell) {
  ProgramOnPty run("\x1b[10;1R");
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
  run.expect_clean_end();
  run.expect_no_input_left();
}

// The usage lines into a pipe, and on a terminal of TERM=dumb, ask nothing.
TEST(TerminalEndToEndTest, TheUsageLinesAskNothingOfADumbTerminal) {
  ProgramOnPty run("\x1b[10;1R");
  run.start_function([] {
    setenv("TERM", "dumb", 1);
    execl(BLORFT_BINARY, BLORFT_BINARY, "?", static_cast<char*>(nullptr));
    _exit(127);
  });
  ASSERT_TRUE(run.ended(generous_ms));
  EXPECT_FALSE(run.asked);
  EXPECT_NE(run.terminal_output.find("enter 'command' for menu prompt;"), std::string::npos);
  run.expect_clean_end();
}

// Over a link that delays what the terminal sends by 0.4 s (ssh across the
// world), nothing of an answer about the cursor reaches the shell's prompt
// after `blorft '?'`.
TEST(TerminalEndToEndTest, OverASlowLinkTheUsageLinesLeaveTheShellNothingToEcho) {
  if (access("/bin/bash", X_OK) != 0) GTEST_SKIP() << "no bash";
  ProgramOnPty run("\x1b[1;1R");
  run.answer_delay_ms = 400;
  run.start_shell();
  ASSERT_TRUE(run.run_until([&] { return run.terminal_output.find("$ ") != std::string::npos; }, generous_ms));
  const std::size_t mark = run.terminal_output.size();
  run.type(std::string("'") + BLORFT_BINARY + "' '?'; echo done\n");
  ASSERT_TRUE(run.run_until([&] { return run.terminal_output.find("done\r\n$ ", mark) != std::string::npos; },
                            generous_ms))
      << run.terminal_output.substr(mark);
  run.run_for(1000);  // longer than the link's delay
  const std::string after = run.terminal_output.substr(mark);
  EXPECT_NE(after.find("enter 'command n' for sound selection 'n'."), std::string::npos) << after;
  EXPECT_EQ(after.find("^["), std::string::npos) << after;
  EXPECT_EQ(after.find("1R"), std::string::npos) << after;
  run.type("exit\n");
  ASSERT_TRUE(run.ended(generous_ms));
}

// Command-line mode draws nothing, so it asks nothing of the terminal: a
// terminal that never answers costs it no wait.
TEST(TerminalEndToEndTest, CommandLineModeAsksNothingWhenItPrintsNothing) {
  ProgramOnPty run("\x1b[10;1R");
  run.start_program({"A"});
  ASSERT_TRUE(run.ended(generous_ms));
  EXPECT_FALSE(run.asked);
  run.expect_clean_end();
  run.expect_no_input_left();
}

// It asks once it comes to print a failure report, which then stands
// where the cursor is.
TEST(TerminalEndToEndTest, CommandLineModeAsksWhereTheCursorIsForAFailureReport) {
  ProgramOnPty run("\x1b[5;1R");
  run.start_function([] {
    console_setup(ConsoleUse::command_line);
    while (poll_key().empty()) wait_for_key_input();
    raise_error(5);
  });
  ASSERT_TRUE(run.run_until([&] { return run.raw(); }, generous_ms));
  run.run_until([] { return false; }, 300);
  EXPECT_FALSE(run.asked) << "asked before anything was printed";
  run.type("x");
  ASSERT_TRUE(run.run_until([&] { return run.terminal_output.find("Hit any key to return to system") != std::string::npos; },
                            generous_ms));
  EXPECT_TRUE(run.asked);
  EXPECT_EQ(run.screen.text(6).substr(0, 21), "Illegal function call");
  run.run_until([] { return false; }, 600);  // past the pause before the key wait
  run.type("y");
  ASSERT_TRUE(run.ended(generous_ms));
  run.expect_clean_end();
  run.expect_no_input_left();
}

// In a window of 40 x 12 with the cursor at the bottom, a failure report
// and its key-wait line are shown whole: the report wraps at the window's
// width and the rows above scroll up, as on a console of that size.
TEST(TerminalEndToEndTest, AFailureReportInASmallWindowIsShownWhole) {
  ProgramOnPty run("\x1b[12;1R", 12, 40);
  run.start_function([] {
    console_setup(ConsoleUse::command_line);
    raise_error(5);
  });
  ASSERT_TRUE(run.run_until([&] { return run.terminal_output.find("Hit any key to return to system") != std::string::npos; },
                            generous_ms));
  run.run_until([] { return false; }, 600);  // past the pause before the key wait
  run.type("k");
  ASSERT_TRUE(run.ended(generous_ms));
  run.expect_clean_end();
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
  ProgramOnPty run("\x1b[5;1R");
  run.start_program({"*"});
  ASSERT_TRUE(run.run_until([&] { return run.raw(); }, generous_ms));
  const std::size_t mark = run.terminal_output.size();
  for (const auto& [rows, columns] : {std::pair{20, 60}, std::pair{30, 100}}) {
    winsize size{.ws_row = static_cast<unsigned short>(rows),
                 .ws_col = static_cast<unsigned short>(columns),
                 .ws_xpixel = 0,
                 .ws_ypixel = 0};
    ASSERT_EQ(ioctl(run.master, TIOCSWINSZ, &size), 0);
    run.run_until([] { return false; }, 300);  // a moment to draw, if it would
  }
  EXPECT_EQ(run.terminal_output.substr(mark), "");
  run.type("q");
  ASSERT_TRUE(run.ended(generous_ms));
  run.expect_clean_end();
}

// An answer later than the wait at set-up is still no key: it does not end
// a wait for a key (it would read as F3), and the way out takes it.
TEST(TerminalEndToEndTest, AnAnswerLaterThanTheWaitIsNoKey) {
  ProgramOnPty run("\x1b[1;1R");
  run.answer_delay_ms = 1500;
  run.start_function([] {
    console_setup(ConsoleUse::menu);
    print_text("x");  // drawn where the cursor stands: the question is asked
    while (poll_key().empty()) wait_for_key_input();
    end_program();
  });
  ASSERT_TRUE(run.run_until([&] { return run.asked; }, generous_ms));
  run.run_until([&] { return run.answer_due_ms < 0; }, generous_ms);
  run.run_until([] { return false; }, 500);  // a moment to act on it
  ASSERT_LT(run.status, 0) << "the answer ended the wait for a key";
  run.type("q");
  ASSERT_TRUE(run.ended(generous_ms));
  run.expect_clean_end();
  run.expect_no_input_left();
}

TEST(TerminalEndToEndTest, SigtermDuringCommandLineModeGivesTheTerminalBack) {
  ProgramOnPty run("\x1b[5;1R");
  run.start_program({"*"});
  ASSERT_TRUE(run.run_until([&] { return run.raw(); }, generous_ms));
  // Let it get into its sounds, then end it.
  run.run_until([] { return false; }, 300);
  ASSERT_LT(run.status, 0) << "ended before the signal";
  kill(run.pid, SIGTERM);
  ASSERT_TRUE(run.ended(generous_ms));
  run.expect_clean_end(SIGTERM);
}

// Any key ends the random sounds of "*"; Ctrl+C ends the run by SIGINT.
TEST(TerminalEndToEndTest, AKeyEndsTheRandomSoundsOfTheStar) {
  for (const auto& [key, ended_by] : {std::pair{"q", 0}, std::pair{"\x03", SIGINT}}) {
    ProgramOnPty run("\x1b[5;1R");
    run.start_program({"*"});
    ASSERT_TRUE(run.run_until([&] { return run.raw(); }, generous_ms));
    run.type(key);
    ASSERT_TRUE(run.ended(generous_ms));
    run.expect_clean_end(ended_by);
  }
}

TEST(TerminalEndToEndTest, ACrashOfTheTerminalSessionEndsTheProgram) {
  ProgramOnPty run("\x1b[5;1R");
  run.start_program({"*"});
  ASSERT_TRUE(run.run_until([&] { return run.raw(); }, generous_ms));
  close(run.master);  // the terminal emulator is gone
  run.master = -1;
  pollfd child{.fd = run.pidfd, .events = POLLIN, .revents = 0};
  ASSERT_EQ(poll(&child, 1, generous_ms), 1);
  waitpid(run.pid, &run.status, 0);
  EXPECT_TRUE(WIFEXITED(run.status) || (WIFSIGNALED(run.status) && WTERMSIG(run.status) == SIGHUP))
      << "status " << run.status;
}

TEST(TerminalEndToEndTest, MenuModeDrawsTheFrameAndEndsOnEsc) {
  ProgramOnPty run("\x1b[1;1R");
  run.start_program({});
  ASSERT_TRUE(run.run_until([&] { return run.screen.cursor_shown && run.terminal_output.find("\x1b[?25h") != std::string::npos; },
                            generous_ms));
  EXPECT_EQ(run.screen.cells[1][6], U'\u2554');  // the frame's top left, row 2 column 7
  EXPECT_FALSE(run.asked) << "the menu clears the screen: where the cursor stood does not matter";
  run.type("\x1b");  // a lone Esc
  ASSERT_TRUE(run.ended(generous_ms));
  run.expect_clean_end();
  EXPECT_EQ(run.screen.row, 1);
  EXPECT_EQ(run.screen.column, 1);
}

TEST(TerminalEndToEndTest, AFailureReportWaitsForAKeyTypedAfterIt) {
  ProgramOnPty run("\x1b[5;1R");
  run.start_function([] {
    console_setup();
    print_text("ready");
    wait_for_key_input();  // a key typed before the failure
    raise_error(5);
  });
  ASSERT_TRUE(run.run_until([&] { return run.screen.text(5) == "ready"; }, generous_ms));
  run.type("q");
  ASSERT_TRUE(run.run_until([&] { return run.terminal_output.find("Hit any key to return to system") != std::string::npos; },
                            generous_ms));
  // The key typed before does not answer it.
  EXPECT_FALSE(run.ended(1000));
  run.type("\x1b[21~");  // F10: the whole sequence is taken, none of it left for the shell
  ASSERT_TRUE(run.ended(generous_ms));
  run.expect_clean_end();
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
  ProgramOnPty run("\x1b[5;1R");
  run.start_function([] {
    console_setup();
    raise_error(5);
  });
  ASSERT_TRUE(run.run_until([&] { return run.terminal_output.find("Hit any key to return to system") != std::string::npos; },
                            generous_ms));
  run.run_until([] { return false; }, 600);  // past the pause, into the wait for the key
  ASSERT_LT(run.status, 0) << "did not wait for a key";
  close(run.master);  // the terminal emulator is gone
  run.master = -1;
  pollfd child{.fd = run.pidfd, .events = POLLIN, .revents = 0};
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
  ProgramOnPty run("\x1b[1;1R");
  run.start_shell();
  ASSERT_TRUE(run.run_until([&] { return run.terminal_output.find("$ ") != std::string::npos; }, generous_ms));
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

  const std::size_t before_stop = run.terminal_output.size();
  kill(-job, stop_signal);
  ASSERT_TRUE(run.run_until([&] { return run.terminal_output.find("Stopped", before_stop) != std::string::npos &&
                                         run.terminal_output.find("$ ", before_stop) != std::string::npos; },
                            generous_ms));
  termios now{};
  ASSERT_EQ(tcgetattr(run.slave, &now), 0);
  EXPECT_EQ(now.c_lflag & (ICANON | ECHO), static_cast<tcflag_t>(ICANON | ECHO));
  EXPECT_TRUE(run.screen.cursor_shown);
  const std::size_t reset = run.terminal_output.find("\x1b[0m", before_stop);
  EXPECT_LT(reset, run.terminal_output.find("Stopped", before_stop)) << "colours not reset before the stop";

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
  const std::size_t before_end = run.terminal_output.size();
  run.type("\x1b");
  ASSERT_TRUE(run.run_until([&] { return run.terminal_output.find("$ ", before_end) != std::string::npos; }, generous_ms));
  ASSERT_EQ(tcgetattr(run.slave, &now), 0);
  EXPECT_EQ(now.c_lflag & (ICANON | ECHO), static_cast<tcflag_t>(ICANON | ECHO));
  run.type("exit\n");
  ASSERT_TRUE(run.ended(generous_ms));
}

INSTANTIATE_TEST_SUITE_P(TerminalEndToEndTest, StopSignalTest, ::testing::Values(SIGTSTP, SIGTTIN, SIGTTOU),
                         [](const auto& info) { return std::string(sigabbrev_np(info.param)); });


// Started in the background of a shell with job control, a run plays
// without touching the terminal: it is not stopped for it ("Stopped (tty
// output)"), the shell's modes stay as they are, nothing is asked, and a
// "*" plays on until a signal ends it.
class BackgroundRunTest : public ::testing::TestWithParam<const char*> {};

TEST_P(BackgroundRunTest, PlaysWithoutTouchingTheTerminal) {
  if (access(GetParam(), X_OK) != 0) GTEST_SKIP() << "no " << GetParam();
  ProgramOnPty run("\x1b[1;1R");
  run.start_shell(GetParam());
  ASSERT_TRUE(run.run_until([&] { return run.terminal_output.find("$ ") != std::string::npos; }, generous_ms));
  termios shell_modes{};
  ASSERT_EQ(tcgetattr(run.slave, &shell_modes), 0);
  const std::string program = std::string("'") + BLORFT_BINARY + "'";
  // Where the shell printed `label` and a number (not the echo of the
  // typed line, which has "$" there), after `from`; npos while it has not.
  const auto printed = [&](const std::string& label, std::size_t from) {
    for (std::size_t at = run.terminal_output.find(label, from); at != std::string::npos; at = run.terminal_output.find(label, at + 1))
      if (at + label.size() < run.terminal_output.size() && std::isdigit(static_cast<unsigned char>(run.terminal_output[at + label.size()])))
        return at;
    return std::string::npos;
  };
  const auto printed_then_prompt = [&](const std::string& label, std::size_t from) {
    const std::size_t at = printed(label, from);
    return at != std::string::npos && run.terminal_output.find("$ ", at) != std::string::npos;
  };

  std::size_t mark = run.terminal_output.size();
  run.type(program + " A & wait $!; echo \"sound status $?\"\n");
  ASSERT_TRUE(run.run_until([&] { return printed_then_prompt("sound status ", mark); }, generous_ms))
      << run.terminal_output.substr(mark);
  EXPECT_EQ(run.terminal_output.substr(printed("sound status ", mark), 14), "sound status 0") << run.terminal_output.substr(mark);
  EXPECT_EQ(run.terminal_output.find("Stopped", mark), std::string::npos) << run.terminal_output.substr(mark);
  EXPECT_FALSE(run.asked);

  mark = run.terminal_output.size();
  run.type(program + " '*' & echo \"job $!\"\n");
  ASSERT_TRUE(run.run_until([&] { return printed_then_prompt("job ", mark); }, generous_ms)) << run.terminal_output.substr(mark);
  const pid_t job = static_cast<pid_t>(std::atol(run.terminal_output.c_str() + printed("job ", mark) + 4));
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
  mark = run.terminal_output.size();
  run.type("wait " + std::to_string(job) + "; echo \"star status $?\"\n");
  ASSERT_TRUE(run.run_until([&] { return printed_then_prompt("star status ", mark); }, generous_ms))
      << run.terminal_output.substr(mark);
  EXPECT_EQ(run.terminal_output.substr(printed("star status ", mark), 15), "star status 143") << run.terminal_output.substr(mark);
  run.type("exit\n");
  ASSERT_TRUE(run.ended(generous_ms));
}

INSTANTIATE_TEST_SUITE_P(TerminalEndToEndTest, BackgroundRunTest, ::testing::Values("/bin/bash", "/bin/dash"),
                         [](const auto& info) { return std::string(std::strrchr(info.param, '/') + 1); });

// The menu needs its terminal: started in the background it draws nothing
// and waits stopped, as a job that uses its terminal does, until `fg`
// brings it up; one that no shell could bring to the foreground (its
// process group orphaned: its shell of a subshell gone) says so in one
// line and ends.
TEST(TerminalEndToEndTest, TheMenuInTheBackgroundWaitsStoppedForFg) {
  if (access("/bin/bash", X_OK) != 0) GTEST_SKIP() << "no bash";
  ProgramOnPty run("\x1b[1;1R");
  run.start_shell();
  ASSERT_TRUE(run.run_until([&] { return run.terminal_output.find("$ ") != std::string::npos; }, generous_ms));
  const std::string program = std::string("'") + BLORFT_BINARY + "'";
  std::size_t mark = run.terminal_output.size();
  run.type("set -b; " + program + " &\n");  // -b: the shell tells of the stop at once
  ASSERT_TRUE(run.run_until([&] { return run.terminal_output.find("Stopped", mark) != std::string::npos; }, generous_ms))
      << run.terminal_output.substr(mark);
  EXPECT_EQ(run.terminal_output.find("Noise", mark), std::string::npos) << "drawn from the background";
  EXPECT_FALSE(run.raw());
  run.type("fg\n");
  ASSERT_TRUE(run.run_until([&] { return run.menu_up() && run.raw(); }, generous_ms)) << run.terminal_output.substr(mark);
  mark = run.terminal_output.size();
  run.type("\x1b");
  ASSERT_TRUE(run.run_until([&] { return !run.raw(); }, generous_ms));
  run.type("echo \"menu status $?\"\n");
  ASSERT_TRUE(run.run_until([&] { return run.terminal_output.find("menu status 0\r\n", mark) != std::string::npos; },
                            generous_ms))
      << run.terminal_output.substr(mark);

  mark = run.terminal_output.size();
  run.type("( (sleep 0.3; exec " + program + ") & ); sleep 1; echo \"shell on\"\n");
  ASSERT_TRUE(run.run_until([&] { return run.terminal_output.find("shell on\r\n", mark) != std::string::npos; },
                            generous_ms))
      << run.terminal_output.substr(mark);
  EXPECT_NE(run.terminal_output.find("blorft: the menu needs its terminal, and no shell can give it the foreground\r\n", mark),
            std::string::npos)
      << run.terminal_output.substr(mark);
  EXPECT_EQ(run.terminal_output.find("Noise", mark), std::string::npos) << "drawn over the shell";
  run.type("exit\n");
  ASSERT_TRUE(run.ended(generous_ms));
}

// Stopped and then continued in the background (bg), the run does not
// take the terminal from the shell: it stops again, the shell's modes
// stay, and "fg" brings it back with raw input and its screen.
TEST(TerminalEndToEndTest, ARunContinuedInTheBackgroundStopsAgainUntilFg) {
  if (access("/bin/bash", X_OK) != 0) GTEST_SKIP() << "no bash";
  ProgramOnPty run("\x1b[1;1R");
  run.start_shell();
  ASSERT_TRUE(run.run_until([&] { return run.terminal_output.find("$ ") != std::string::npos; }, generous_ms));
  run.type(std::string("'") + BLORFT_BINARY + "'\n");
  const std::string prompt = "Noise (A-Z, a-z) or <Esc> to exit ?";
  ASSERT_TRUE(run.run_until([&] { return run.screen.text(24).find(prompt) != std::string::npos && run.raw(); }, generous_ms));
  const pid_t job = tcgetpgrp(run.master);
  ASSERT_GT(job, 0);
  std::size_t mark = run.terminal_output.size();
  kill(-job, SIGTSTP);
  ASSERT_TRUE(run.run_until([&] { return run.terminal_output.find("$ ", run.terminal_output.find("Stopped", mark)) != std::string::npos; },
                            generous_ms));
  mark = run.terminal_output.size();
  run.type("bg\n");
  ASSERT_TRUE(run.run_until([&] { return run.terminal_output.find("$ ", mark) != std::string::npos; }, generous_ms));
  run.run_until([] { return false; }, 1000);  // a moment to take the terminal, if it would
  EXPECT_EQ(process_state(job), 'T') << "goes on in the background";
  termios now{};
  ASSERT_EQ(tcgetattr(run.slave, &now), 0);
  EXPECT_EQ(now.c_lflag & (ICANON | ECHO), static_cast<tcflag_t>(ICANON | ECHO)) << "the terminal was taken";
  run.screen.wipe();
  run.type("fg\n");
  ASSERT_TRUE(run.run_until([&] { return run.raw() && run.screen.text(24).find(prompt) != std::string::npos; }, generous_ms));
  mark = run.terminal_output.size();
  run.type("\x1b");
  ASSERT_TRUE(run.run_until([&] { return run.terminal_output.find("$ ", mark) != std::string::npos; }, generous_ms));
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
    ProgramOnPty run("\x1b[25;1R");
    run.start_function(c.body);
    // A key for the report's wait, once it is there.
    run.run_until([&] { return run.terminal_output.find("Hit any key") != std::string::npos || run.status >= 0; }, generous_ms);
    if (run.status < 0) {
      run.run_until([] { return false; }, 600);  // past the pause before the key wait
      run.type("k");
    }
    ASSERT_TRUE(run.ended(generous_ms));
    run.expect_clean_end();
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
    ProgramOnPty run("\x1b[1;1R");
    run.start_program({});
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
    run.expect_clean_end(by_signal ? SIGTERM : 0);
    EXPECT_TRUE(in_own_colours(run.screen, 1, 25));
    for (int r = 1; r <= 25; ++r) EXPECT_EQ(run.screen.text(r), "") << r;
    EXPECT_EQ(run.screen.row, 1);
    EXPECT_EQ(run.screen.column, 1);
  }
}

TEST(TerminalEndToEndTest, AResizedTerminalIsDrawnAgainFromWhatTheModelKnows) {
  ProgramOnPty run("\x1b[1;1R");
  run.start_program({});
  ASSERT_TRUE(run.run_until([&] { return run.terminal_output.find("\x1b[?25h") != std::string::npos; }, generous_ms));
  ASSERT_EQ(run.screen.cells[1][6], U'\u2554');
  // A terminal that lost what it showed on resizing (as many do when they shrink).
  run.screen.wipe();
  winsize bigger{.ws_row = 30, .ws_col = 100, .ws_xpixel = 0, .ws_ypixel = 0};
  ASSERT_EQ(ioctl(run.master, TIOCSWINSZ, &bigger), 0);
  EXPECT_TRUE(run.run_until([&] { return run.screen.cells[1][6] == U'\u2554'; }, generous_ms));
  EXPECT_TRUE(run.screen.cursor_shown);
  run.type("\x1b");
  ASSERT_TRUE(run.ended(generous_ms));
  run.expect_clean_end();
}

}  // namespace
