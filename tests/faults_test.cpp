// The faults a user can cause, each against the built program: standard
// input at its end, standard output a closed pipe, the ending signals at
// several moments, a terminal resized under the menu or smaller than
// 80 x 25, command tails of every byte value, no sound device. Every run
// must end through the program's own way out, with the terminal's modes as
// they were found and the cursor shown: with status 0 after its ordinary
// end, by the signal that ended it, or with status 1 and one line on
// standard error when its output cannot be written or its input read.
//
// Each run has a pseudo-terminal of its own as controlling terminal;
// standard input and output are its slave side, an empty file or a pipe.
#include <gtest/gtest.h>

#include <algorithm>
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

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "console/failure.h"
#include "console/text_console.h"
#include "tests/program_on_pty.h"
#include "tests/terminal_reader.h"

namespace {

const std::string f10 = "\x1b[21~";
const std::string esc = "\x1b";

// ---- Standard input at its end -------------------------------------------

struct EndOfInputCase {
  const char* name;
  std::vector<std::string> arguments;
  Output output;
  const char* expected_output;  // part of what standard output holds; "" none
};
void PrintTo(const EndOfInputCase& c, std::ostream* out) { *out << c.name; }

class EndOfInputTest : public ::testing::TestWithParam<EndOfInputCase> {};

TEST_P(EndOfInputTest, EndsWithStatusZero) {
  const EndOfInputCase& c = GetParam();
  ProgramOnPty run;
  run.start({c.arguments, Input::empty_file, c.output});
  ASSERT_TRUE(run.ended());
  run.expect_clean_end();
  EXPECT_NE(run.standard_output.find(c.expected_output), std::string::npos) << run.standard_output;
  if (c.output == Output::terminal && c.arguments.empty()) {
    // The menu was drawn, and its way out cleared it again.
    EXPECT_NE(run.terminal_output.find("\u2554"), std::string::npos);
    EXPECT_EQ(run.screen.text(2), "");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Faults, EndOfInputTest,
    ::testing::Values(EndOfInputCase{"MenuOnTheTerminal", {}, Output::terminal, ""},
                      EndOfInputCase{"MenuToAPipe", {}, Output::pipe, "Noise (A-Z, a-z) or <Esc> to exit ? "},
                      EndOfInputCase{"StarOnTheTerminal", {"*"}, Output::terminal, ""},
                      EndOfInputCase{"StarToAPipe", {"*"}, Output::pipe, ""},
                      EndOfInputCase{"StarBetweenSoundKeys", {"A*a"}, Output::pipe, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// Standard input closed altogether reads as at its end: the descriptors the
// run opens itself (the signal thread's wake-up pipe, /dev/tty) must not
// take the free number 0, or the keyboard would read its own pipe.
class ClosedInputTest : public ::testing::TestWithParam<EndOfInputCase> {};

TEST_P(ClosedInputTest, EndsWithStatusZero) {
  const EndOfInputCase& c = GetParam();
  ProgramOnPty run;
  run.start({c.arguments, Input::closed, c.output});
  ASSERT_TRUE(run.ended());
  run.expect_clean_end();
  EXPECT_NE(run.standard_output.find(c.expected_output), std::string::npos) << run.standard_output;
}

INSTANTIATE_TEST_SUITE_P(
    Faults, ClosedInputTest,
    ::testing::Values(EndOfInputCase{"MenuOnTheTerminal", {}, Output::terminal, ""},
                      EndOfInputCase{"MenuToAPipe", {}, Output::pipe, "Noise (A-Z, a-z) or <Esc> to exit ? "},
                      EndOfInputCase{"StarOnTheTerminal", {"*"}, Output::terminal, ""},
                      EndOfInputCase{"StarToAPipe", {"*"}, Output::pipe, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// Standard input a pipe that never blocks: a read with nothing in it yet
// is no end; the keys that come through it are played, Esc ends the run.
TEST(FaultsTest, ANonBlockingInputPipeWaitsForItsKeys) {
  ProgramOnPty run;
  run.start({{}, Input::nonblocking_pipe, Output::terminal});
  ASSERT_TRUE(run.run_until([&] { return run.menu_up(); }));
  run.run_for(300);  // the loop is polling the empty pipe
  ASSERT_LT(run.status, 0) << "ended before the first key";
  ASSERT_EQ(write(run.in, "A", 1), 1);
  ASSERT_TRUE(run.run_until([&] { return run.screen.text(24).size() >= 55 && run.screen.text(24)[54] == 'A'; }));
  ASSERT_EQ(write(run.in, "\x1b", 1), 1);
  ASSERT_TRUE(run.ended());
  run.expect_clean_end();
}

// ---- Keys typed during sounds ------------------------------------------------

// Esc and then K typed apart during a random run are two keys: after the
// run the Esc ends the program (read as Alt+K, both were lost and the menu
// waited on).
TEST(FaultsTest, EscThenAKeyDuringARandomRunEndsTheProgram) {
  ProgramOnPty run;
  run.start({});
  ASSERT_TRUE(run.run_until([&] { return run.menu_up(); }));
  run.type("3");
  ASSERT_TRUE(run.run_until([&] { const std::string t = run.screen.text(24); return t.size() >= 55 && t[54] != '3'; }));
  run.type(esc);
  run.run_for(300);
  run.type("K");
  ASSERT_TRUE(run.ended());
  run.expect_clean_end();
}

// Esc, Esc 150 ms apart during Calcophony: the first stops it, the second
// ends the program.
TEST(FaultsTest, TwoEscsDuringCalcophonyStopItAndEndTheProgram) {
  ProgramOnPty run;
  run.start({});
  ASSERT_TRUE(run.run_until([&] { return run.menu_up(); }));
  run.type(f10);
  ASSERT_TRUE(run.run_until([&] { return run.screen.text(24).find("Press Any Key to Stop... ") != std::string::npos; }));
  run.run_for(200);
  run.type(esc);
  run.run_for(150);
  run.type(esc);
  ASSERT_TRUE(run.ended());
  run.expect_clean_end();
}

// ---- Standard output a closed pipe, a full device, or closed ----------------

struct ClosedOutputCase {
  const char* name;
  std::vector<std::string> arguments;
  Input input;
  bool ignore_sigpipe;
  Output output = Output::closed_pipe;
  int ended_by = SIGPIPE;  // 0: status 1 with `message` on standard error (or 0 without one)
  const char* message = "";
  const char* program = BLORFT_BINARY;
};
void PrintTo(const ClosedOutputCase& c, std::ostream* out) { *out << c.name; }

class ClosedOutputTest : public ::testing::TestWithParam<ClosedOutputCase> {};

// A closed pipe ends the run by SIGPIPE, as it ends other programs; with
// SIGPIPE ignored, on a full device and with standard output closed from
// the start, output that the run writes ends it with status 1 and one line
// that says why, in both programs and in every way of running.
TEST_P(ClosedOutputTest, EndsBySigpipeOrWithStatusOneAndTheReason) {
  const ClosedOutputCase& c = GetParam();
  ProgramOnPty run;
  RunSetup setup{c.arguments, c.input, c.output};
  setup.ignore_sigpipe = c.ignore_sigpipe;
  setup.program = c.program;
  run.start(setup);
  ASSERT_TRUE(run.ended());
  if (*c.message == 0) {
    run.expect_clean_end(c.ended_by);
    return;
  }
  EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 1) << "status " << run.status;
  EXPECT_EQ(run.standard_error, c.message);
  run.standard_error.clear();
  run.status = 0;  // the rest as after a clean end
  run.expect_clean_end();
}

INSTANTIATE_TEST_SUITE_P(
    Faults, ClosedOutputTest,
    ::testing::Values(
        ClosedOutputCase{"UsageLines", {"?"}, Input::empty_file, false},
        ClosedOutputCase{"UsageLinesWithSigpipeIgnored", {"?"}, Input::empty_file, true, Output::closed_pipe, 0,
                         "blorft: standard output: Broken pipe\n"},
        ClosedOutputCase{"UsageLinesKeysFromTheTerminal", {"?"}, Input::terminal, false},
        ClosedOutputCase{"MenuKeysFromTheTerminal", {}, Input::terminal, false},
        ClosedOutputCase{"MenuWithSigpipeIgnored", {}, Input::terminal, true, Output::closed_pipe, 0,
                         "blorft: standard output: Broken pipe\n"},
        ClosedOutputCase{"UsageLinesToAFullDevice", {"?"}, Input::empty_file, false, Output::full_device, 0,
                         "blorft: standard output: No space left on device\n"},
        ClosedOutputCase{"MenuToAFullDevice", {}, Input::terminal, false, Output::full_device, 0,
                         "blorft: standard output: No space left on device\n"},
        ClosedOutputCase{"UsageLinesOutputClosed", {"?"}, Input::empty_file, false, Output::closed, 0,
                         "blorft: standard output: Bad file descriptor\n"},
        ClosedOutputCase{"MenuOutputClosed", {}, Input::terminal, false, Output::closed, 0,
                         "blorft: standard output: Bad file descriptor\n"},
        ClosedOutputCase{"Help", {"--help"}, Input::empty_file, false},
        ClosedOutputCase{"HelpWithSigpipeIgnored", {"--help"}, Input::empty_file, true, Output::closed_pipe, 0,
                         "blorft: standard output: Broken pipe\n"},
        ClosedOutputCase{"HelpToAFullDevice", {"--help"}, Input::empty_file, false, Output::full_device, 0,
                         "blorft: standard output: No space left on device\n"},
        ClosedOutputCase{"VersionOutputClosed", {"--version"}, Input::empty_file, false, Output::closed, 0,
                         "blorft: standard output: Bad file descriptor\n"},
        ClosedOutputCase{"RenderRecords", {"--records", "A"}, Input::empty_file, false, Output::closed_pipe, SIGPIPE,
                         "", BLORFT_RENDER_BINARY},
        ClosedOutputCase{"RenderRecordsWithSigpipeIgnored", {"--records", "A"}, Input::empty_file, true,
                         Output::closed_pipe, 0, "blorft-render: cannot write to standard output: Broken pipe\n",
                         BLORFT_RENDER_BINARY},
        ClosedOutputCase{"RenderHelpToAFullDevice", {"--help"}, Input::empty_file, false, Output::full_device, 0,
                         "blorft-render: cannot write to standard output: No space left on device\n",
                         BLORFT_RENDER_BINARY},
        ClosedOutputCase{"RenderRecordsOutputClosed", {"--records", "A"}, Input::empty_file, false, Output::closed, 0,
                         "blorft-render: cannot write to standard output: it is closed\n", BLORFT_RENDER_BINARY}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FaultsTest, OutputPipeClosedWhileTheMenuWaitsEndsAtTheNextEcho) {
  ProgramOnPty run;
  run.start({{}, Input::terminal, Output::pipe});
  ASSERT_TRUE(run.run_until([&] { return run.standard_output.find("to exit ? ") != std::string::npos; }));
  ASSERT_TRUE(run.raw());
  run.close_output();
  run.type("A");  // its echo goes to the closed pipe
  ASSERT_TRUE(run.ended());
  run.expect_clean_end(SIGPIPE);
}

// Standard input that cannot be read (a directory) is no end of input: the
// run ends with status 1 and the reason, in the menu and in "*".
TEST(FaultsTest, InputThatCannotBeReadEndsWithStatusOneAndTheReason) {
  for (const std::vector<std::string>& arguments : {std::vector<std::string>{}, std::vector<std::string>{"*"}}) {
    SCOPED_TRACE(arguments.empty() ? "menu" : "*");
    ProgramOnPty run;
    run.start({arguments, Input::directory, Output::terminal});
    ASSERT_TRUE(run.ended());
    EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 1) << "status " << run.status;
    EXPECT_EQ(run.standard_error, "blorft: standard input: Is a directory\n");
    run.standard_error.clear();
    run.status = 0;
    run.expect_clean_end();
  }
}

// ---- Ctrl+C -----------------------------------------------------------------

// In command-line mode Ctrl+C ends the run at once, by SIGINT (status
// 130), the terminal given back: during a long tail and during "*".
TEST(FaultsTest, CtrlCEndsACommandLineRunBySigint) {
  for (const char* tail : {"ssssssssss", "*"}) {
    SCOPED_TRACE(tail);
    ProgramOnPty run;
    run.start({{tail}});
    ASSERT_TRUE(run.run_until([&] { return run.raw(); }));
    run.run_for(300);
    ASSERT_LT(run.status, 0) << "ended before Ctrl+C";
    run.type("\x03");
    ASSERT_TRUE(run.ended(5000)) << "Ctrl+C did not end the run";  // the tail alone takes 30 s
    run.expect_clean_end(SIGINT);
  }
}

// ---- The ending signals at several moments --------------------------------

struct Moment {
  const char* name;
  std::vector<std::string> arguments;
  void (*reach)(ProgramOnPty& run);  // brings the run to the moment
  void (*body)() = nullptr;          // run in place of the program
};

const Moment moments[] = {
    {"MenuAtRawInput", {}, [](ProgramOnPty& run) { ASSERT_TRUE(run.run_until([&] { return run.raw(); })); }},
    // A failure report in command-line mode is drawn where the cursor stands.
    {"ReportAskingWhereTheCursorIs", {},
     [](ProgramOnPty& run) {
       run.cursor_answer = "";
       ASSERT_TRUE(run.run_until([&] { return run.asked; }));
     },
     [] {
       console_setup(ConsoleUse::command_line);
       raise_error(5);
     }},
    {"MenuWaitingForAKey", {}, [](ProgramOnPty& run) { ASSERT_TRUE(run.run_until([&] { return run.menu_up(); })); }},
    {"MenuPlayingASound", {},
     [](ProgramOnPty& run) {
       ASSERT_TRUE(run.run_until([&] { return run.menu_up(); }));
       run.type("s");  // Siren, about three seconds
       ASSERT_TRUE(run.run_until([&] { return run.screen.text(24).size() >= 55 && run.screen.text(24)[54] == 's'; }));
     }},
    {"MenuInCalcophony", {},
     [](ProgramOnPty& run) {
       ASSERT_TRUE(run.run_until([&] { return run.menu_up(); }));
       run.type(f10);
       ASSERT_TRUE(run.run_until([&] { return run.screen.text(24).find("Press Any Key to Stop... ") != std::string::npos; }));
       ASSERT_FALSE(run.screen.cursor_shown);
       run.run_for(300);
     }},
    {"CommandLineStar", {"*"},
     [](ProgramOnPty& run) {
       ASSERT_TRUE(run.run_until([&] { return run.raw(); }));
       run.run_for(300);
     }},
    {"CommandLineSounds", {"zzzzzzzzzz"},
     [](ProgramOnPty& run) {
       ASSERT_TRUE(run.run_until([&] { return run.raw(); }));
       run.run_for(300);
     }},
};

struct SignalCase {
  int number;
  const char* signal_name;
  const Moment* moment;
};
void PrintTo(const SignalCase& c, std::ostream* out) { *out << c.signal_name << " " << c.moment->name; }

std::vector<SignalCase> signal_cases() {
  std::vector<SignalCase> cases;
  for (const auto& [number, name] : {std::pair{SIGTERM, "Sigterm"}, std::pair{SIGHUP, "Sighup"},
                                     std::pair{SIGINT, "Sigint"}, std::pair{SIGQUIT, "Sigquit"},
                                     std::pair{SIGUSR1, "Sigusr1"}, std::pair{SIGALRM, "Sigalrm"}})
    for (const Moment& m : moments) cases.push_back({number, name, &m});
  return cases;
}

class SignalTest : public ::testing::TestWithParam<SignalCase> {};

// The terminal is given back, and then the signal ends the process, so
// that the shell sees 128 + its number.
TEST_P(SignalTest, EndsThroughTheWayOutWithTheTerminalGivenBackAndThenBySignal) {
  const SignalCase& c = GetParam();
  ProgramOnPty run;
  RunSetup setup{c.moment->arguments};
  setup.body = c.moment->body;
  run.start(setup);
  c.moment->reach(run);
  if (::testing::Test::HasFatalFailure()) return;
  ASSERT_LT(run.status, 0) << "ended before the signal";
  kill(run.pid, c.number);
  ASSERT_TRUE(run.ended());
  run.expect_clean_end(c.number);
}

INSTANTIATE_TEST_SUITE_P(Faults, SignalTest, ::testing::ValuesIn(signal_cases()),
                         [](const auto& info) {
                           return std::string(info.param.signal_name) + info.param.moment->name;
                         });

// A crash still ends the process by its signal, as it would have, but the
// terminal is given back first: modes as found, default colours, the cursor
// shown (Calcophony hides it).
TEST(FaultsTest, ACrashSignalGivesTheTerminalBackAndEndsByTheSignal) {
  for (const Moment* moment : {&moments[2], &moments[4], &moments[5]}) {
    SCOPED_TRACE(moment->name);
    ProgramOnPty run;
    run.start({moment->arguments});
    moment->reach(run);
    if (::testing::Test::HasFatalFailure()) return;
    ASSERT_LT(run.status, 0) << "ended before the signal";
    const std::size_t before = run.terminal_output.size();
    kill(run.pid, SIGABRT);
    ASSERT_TRUE(run.ended());
    EXPECT_TRUE(WIFSIGNALED(run.status) && WTERMSIG(run.status) == SIGABRT) << "status " << run.status;
    termios now{};
    ASSERT_EQ(tcgetattr(run.slave, &now), 0);
    EXPECT_EQ(now.c_iflag, run.found.c_iflag);
    EXPECT_EQ(now.c_lflag, run.found.c_lflag);
    EXPECT_TRUE(run.screen.cursor_shown);
    const std::string last = run.terminal_output.substr(before);
    EXPECT_NE(last.find("\x1b[0m"), std::string::npos) << "colours not reset";
  }
}

// The keys that would raise signals in line mode are keys here, and a
// flood of garbage typed at the menu (control codes, broken sequences,
// UTF-8 fragments; no Esc, sound key or digit 1 to 9) leaves it as it was.
TEST(FaultsTest, SignalKeysAndGarbageTypedAtTheMenuChangeNothing) {
  ProgramOnPty run;
  run.start({});
  ASSERT_TRUE(run.run_until([&] { return run.menu_up(); }));
  run.type("\x03\x1a\x1c\x7f\x13\x11");  // Ctrl+C, Ctrl+Z, Ctrl+\, Backspace, Ctrl+S, Ctrl+Q
  unsigned seed = 12345;
  for (int chunk = 0; chunk < 40; ++chunk) {
    std::string garbage;
    while (garbage.size() < 100) {
      seed = seed * 1103515245u + 12345u;
      const int b = static_cast<int>((seed >> 16) & 0xFF);
      if (b != 0x1b && !std::isalpha(b) && !(b >= '1' && b <= '9')) garbage += static_cast<char>(b);
    }
    run.type(garbage);
    run.run_for(10);  // reads what it draws, so that neither side's buffer fills
    ASSERT_LT(run.status, 0) << "ended by garbage";
  }
  run.type("0");  // a key that is echoed, once everything before it is taken
  ASSERT_TRUE(run.run_until([&] { return run.screen.text(24).size() >= 55 && run.screen.text(24)[54] == '0'; }));
  EXPECT_TRUE(run.menu_up());
  run.type(esc);
  ASSERT_TRUE(run.ended());
  run.expect_clean_end();
}

// The terminal itself goes away (its emulator closed) under the menu: the
// program ends on its own.
class HangupTest : public ::testing::TestWithParam<const Moment*> {};

TEST_P(HangupTest, EndsAtTheEndOfInputOrBySighup) {
  ProgramOnPty run;
  run.start({GetParam()->arguments});
  GetParam()->reach(run);
  if (::testing::Test::HasFatalFailure()) return;
  ASSERT_LT(run.status, 0) << "ended before the hangup";
  close(run.master);
  run.master = -1;
  ASSERT_TRUE(run.ended());
  // The terminal gone ends the run at the end of its input, or by the
  // SIGHUP that the system sends, whichever comes first.
  EXPECT_TRUE((WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) ||
              (WIFSIGNALED(run.status) && WTERMSIG(run.status) == SIGHUP))
      << "status " << run.status;
  EXPECT_EQ(run.standard_error, "");
}

INSTANTIATE_TEST_SUITE_P(Faults, HangupTest, ::testing::Values(&moments[2], &moments[3], &moments[4]),
                         [](const auto& info) { return std::string(info.param->name); });

// A failure report's wait for a key is no place to be stuck either: a
// signal ends it through the rest of the way out, and then by itself.
TEST(FaultsTest, SigtermDuringTheFailureReportsKeyWait) {
  ProgramOnPty run;
  RunSetup setup;
  setup.body = [] {
    console_setup();
    print_text("ready");
    raise_error(5);
  };
  run.start(setup);
  ASSERT_TRUE(run.run_until([&] { return run.terminal_output.find("Hit any key to return to system") != std::string::npos; }));
  run.run_for(600);  // past the pause, into the wait for the key
  ASSERT_LT(run.status, 0) << "did not wait for a key";
  kill(run.pid, SIGTERM);
  ASSERT_TRUE(run.ended());
  run.expect_clean_end(SIGTERM);
  EXPECT_EQ(run.screen.text(2).substr(0, 52), "Illegal function call in module BLORFT2  at address ");
}

// ---- The terminal's size ---------------------------------------------------

TEST(FaultsTest, ResizesUnderTheMenuKeepItRunningAndDrawn) {
  ProgramOnPty run;
  run.start({});
  ASSERT_TRUE(run.run_until([&] { return run.menu_up(); }));
  // Smaller, larger, tiny, no size at all, and a storm of changes.
  const std::vector<std::pair<unsigned short, unsigned short>> sizes = {{10, 40}, {50, 132}, {1, 1}, {0, 0}, {24, 79}};
  for (const auto& [rows, columns] : sizes) {
    run.resize(rows, columns);
    run.run_for(100);
    ASSERT_LT(run.status, 0) << "ended after a resize to " << rows << "x" << columns;
  }
  for (int i = 0; i < 50; ++i) run.resize(i % 2 ? 30 : 20, i % 2 ? 100 : 60);
  // Back at 80 x 25 on a terminal that forgot what it showed: the menu is
  // drawn again, and the loop still takes keys.
  run.screen.wipe();
  run.resize(25, 80);
  EXPECT_TRUE(run.run_until([&] { return run.menu_up(); })) << run.screen.text(24);
  run.type("A");
  EXPECT_TRUE(run.run_until([&] { return run.screen.text(24).size() >= 55 && run.screen.text(24)[54] == 'A'; }));
  run.type(esc);
  ASSERT_TRUE(run.ended());
  run.expect_clean_end();
}

TEST(FaultsTest, ResizeDuringCalcophonyKeepsItGoing) {
  ProgramOnPty run;
  run.start({});
  ASSERT_TRUE(run.run_until([&] { return run.menu_up(); }));
  run.type(f10);
  ASSERT_TRUE(run.run_until([&] { return run.screen.text(24).find("Press Any Key") != std::string::npos; }));
  run.screen.wipe();
  run.resize(30, 100);
  // The notice comes back from the model, and the random sounds go on:
  // the echo behind it changes.
  ASSERT_TRUE(run.run_until([&] { return run.screen.text(24).find("Press Any Key to Stop... ") != std::string::npos; }));
  const char first = run.screen.text(24).size() >= 44 ? run.screen.text(24)[43] : ' ';
  EXPECT_TRUE(run.run_until([&] { const std::string t = run.screen.text(24); return t.size() >= 44 && t[43] != first; }));
  EXPECT_FALSE(run.screen.cursor_shown);
  run.type("x");  // stops Calcophony
  ASSERT_TRUE(run.run_until([&] { return run.menu_up() && run.screen.cursor_shown; }));
  run.type(esc);
  ASSERT_TRUE(run.ended());
  run.expect_clean_end();
}

struct SmallTerminalCase {
  const char* name;
  unsigned short rows, columns;
};
void PrintTo(const SmallTerminalCase& c, std::ostream* out) { *out << c.name; }

class SmallTerminalTest : public ::testing::TestWithParam<SmallTerminalCase> {};

TEST_P(SmallTerminalTest, MenuModeRunsAndEnds) {
  const SmallTerminalCase& c = GetParam();
  ProgramOnPty run;
  RunSetup setup;
  setup.rows = c.rows;
  setup.columns = c.columns;
  run.start(setup);
  // The prompt is shown (the cursor comes on for it), or the notice that
  // the window is too small for it (ending in an erase to the row's end).
  ASSERT_TRUE(run.run_until([&] {
    return run.raw() && (run.terminal_output.find("\x1b[?25h") != std::string::npos ||
                         run.terminal_output.find("\x1b[K") != std::string::npos);
  }));
  run.type("A");
  run.type(esc);
  ASSERT_TRUE(run.ended());
  run.expect_clean_end();
}

TEST_P(SmallTerminalTest, UsageLinesRunAndEnd) {
  const SmallTerminalCase& c = GetParam();
  ProgramOnPty run;
  RunSetup setup{{"?"}};
  setup.rows = c.rows;
  setup.columns = c.columns;
  run.start(setup);
  ASSERT_TRUE(run.ended());
  run.expect_clean_end();
}

INSTANTIATE_TEST_SUITE_P(Faults, SmallTerminalTest,
                         ::testing::Values(SmallTerminalCase{"OneRowShort", 24, 80},
                                           SmallTerminalCase{"OneColumnShort", 25, 79},
                                           SmallTerminalCase{"Quarter", 12, 40},
                                           SmallTerminalCase{"OneCell", 1, 1},
                                           SmallTerminalCase{"NoSizeReported", 0, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Command tails of every byte value -------------------------------------

std::string bytes_from(int first, int last, int step = 1) {
  std::string s;
  for (int b = first; step > 0 ? b <= last : b >= last; b += step) s += static_cast<char>(b);
  return s;
}
// Every value 1 to 255 but the sound keys and "*", so that nothing plays.
std::string silent_bytes() {
  std::string s;
  for (int b = 1; b <= 255; ++b)
    if (!std::isalpha(b) && b != '*') s += static_cast<char>(b);
  return s;
}
std::vector<std::string> one_byte_each() {
  std::vector<std::string> arguments;
  for (int b = 1; b <= 255; ++b) arguments.push_back(std::string(1, static_cast<char>(b)));
  return arguments;
}

struct TailCase {
  const char* name;
  std::vector<std::string> arguments;
};
void PrintTo(const TailCase& c, std::ostream* out) { *out << c.name; }

class CommandTailTest : public ::testing::TestWithParam<TailCase> {};

// Standard input is an empty file, so a "*" plays one random sound and the
// end of input ends the run.
TEST_P(CommandTailTest, EndsWithStatusZeroAndPrintsNothing) {
  ProgramOnPty run;
  run.start({GetParam().arguments, Input::empty_file, Output::pipe});
  ASSERT_TRUE(run.ended());
  run.expect_clean_end();
  EXPECT_EQ(run.standard_output, "");
}

INSTANTIATE_TEST_SUITE_P(
    Faults, CommandTailTest,
    ::testing::Values(TailCase{"AscendingOneArgument", {bytes_from(1, 255)}},
                      TailCase{"DescendingOneArgument", {bytes_from(255, 1, -1)}},
                      TailCase{"EveryByteItsOwnArgument", {one_byte_each()}},
                      TailCase{"SilentBytesTwiceOver", {silent_bytes() + silent_bytes()}},
                      TailCase{"HighHalfFirst", {bytes_from(128, 255), bytes_from(1, 127)}},
                      TailCase{"BlanksThenEveryByte", {std::string(100, ' '), bytes_from(1, 255)}},
                      TailCase{"JustOverTheLimit", {std::string(126, '\x01') + "?"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FaultsTest, EveryByteOnTheTerminalUntilAKeyEndsTheStar) {
  // On the terminal the "*" plays until a key; the rest of the tail (the
  // digits, signs and the sound keys up to code 126) is cut short by SIGTERM.
  ProgramOnPty run;
  run.start({{bytes_from(1, 255)}});
  ASSERT_TRUE(run.run_until([&] { return run.raw(); }));
  run.run_for(300);
  run.type("q");
  run.run_for(300);
  ASSERT_LT(run.status, 0) << "the sound keys after the star did not play";
  kill(run.pid, SIGTERM);
  ASSERT_TRUE(run.ended());
  run.expect_clean_end(SIGTERM);
}

// ---- No sound device -------------------------------------------------------

TEST(FaultsTest, NoSoundDeviceStillPlaysEndsAndSaysNothingWasHeard) {
  ProgramOnPty run;
  RunSetup setup{{"AB"}, Input::empty_file, Output::pipe};
  setup.audio_driver = "none-such";
  run.start(setup);
  ASSERT_TRUE(run.ended());
  // One line on standard error, with the audio library's reason, after the
  // terminal was given back; otherwise a clean end.
  expect_one_line(run.standard_error, "blorft: no audio device (", "); nothing was heard\n", "none-such");
  run.standard_error.clear();
  run.expect_clean_end();
}

TEST(FaultsTest, NoSoundDeviceAndNothingPlayedSaysNothing) {
  ProgramOnPty run;
  RunSetup setup{{"?"}, Input::empty_file, Output::pipe};
  setup.audio_driver = "none-such";
  run.start(setup);
  ASSERT_TRUE(run.ended());
  run.expect_clean_end();
}

}  // namespace
