// Signals that the run was started with ignored stay ignored, as `nohup`
// and a shell's background jobs expect: both programs, started through a
// shell that ignores one signal and then replaces itself with them, go on
// past that signal and end only by the next one that is not ignored, with
// the terminal given back.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>

#include "tests/program_on_pty.h"

namespace {

struct Ignored {
  int number;
  const char* name;  // as the shell's trap names it
};

constexpr Ignored ignored_cases[] = {{SIGHUP, "HUP"},   {SIGINT, "INT"},   {SIGQUIT, "QUIT"},
                                     {SIGTERM, "TERM"}, {SIGUSR1, "USR1"}, {SIGPIPE, "PIPE"}};

// A signal that ends the run and comes after every ignored one in number:
// sent after it, it ends the run by itself only when the first went by.
constexpr int later_signal = SIGPROF;

// Starts `program` with `arguments` on a terminal, with `ignored` ignored
// from before it starts, and waits for its raw input (its signals are
// settled by then).
void start_ignoring(ProgramOnPty& run, const Ignored& ignored, const std::string& program,
                    const std::string& arguments) {
  RunSetup setup;
  setup.program = "/bin/sh";
  setup.arguments = {"-c", std::string("trap '' ") + ignored.name + "; exec \"$0\" " + arguments, program};
  setup.errors_on_terminal = true;
  run.start(setup);
  ASSERT_TRUE(run.run_until([&] { return run.raw(); })) << ignored.name;
}

void expect_only_the_later_signal_ends_it(ProgramOnPty& run, const Ignored& ignored) {
  ASSERT_LT(run.status, 0) << ignored.name << ": ended before the signal";
  kill(run.pid, ignored.number);
  kill(run.pid, later_signal);
  ASSERT_TRUE(run.ended()) << ignored.name;
  run.expect_clean_end(later_signal);
}

TEST(IgnoredSignals, StayIgnoredInBlorftsEndlessRandomSounds) {
  for (const Ignored& ignored : ignored_cases) {
    SCOPED_TRACE(ignored.name);
    ProgramOnPty run;
    start_ignoring(run, ignored, BLORFT_BINARY, "'*'");
    if (HasFatalFailure()) return;
    expect_only_the_later_signal_ends_it(run, ignored);
  }
}

TEST(IgnoredSignals, StayIgnoredInTheMenu) {
  const Ignored hangup = ignored_cases[0];
  ProgramOnPty run;
  start_ignoring(run, hangup, BLORFT_BINARY, "");
  if (HasFatalFailure()) return;
  ASSERT_TRUE(run.run_until([&] { return run.menu_up(); }));
  expect_only_the_later_signal_ends_it(run, hangup);
}

TEST(IgnoredSignals, StayIgnoredWhileTheRenderToolPlaysAloud) {
  for (const Ignored& ignored : {ignored_cases[0], ignored_cases[3]}) {
    SCOPED_TRACE(ignored.name);
    ProgramOnPty run;
    start_ignoring(run, ignored, BLORFT_RENDER_BINARY, "--play --music 'T32L1 CDEFGAB'");
    if (HasFatalFailure()) return;
    expect_only_the_later_signal_ends_it(run, ignored);
  }
}

}  // namespace
