// Signals that the run was started with ignored stay ignored, as `nohup`
// and a shell's background jobs expect: both programs, started through a
// shell that ignores one signal and then replaces itself with them, go on
// past that signal and end only by the next one that is not ignored, with
// the terminal given back.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "tests/program_on_pty.h"
#include "tests/temporary_folder.h"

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

class UnderNohup : public TemporaryFolderTest {
 protected:
  UnderNohup() : TemporaryFolderTest("blorft-nohup") {}
};

TEST_F(UnderNohup, RandomSoundsPlayOnPastAHangupUntilAnotherSignal) {
  // nohup itself, in the foreground of a terminal: it ignores SIGHUP, gives
  // standard input as /dev/null open for writing only and sends standard
  // output to nohup.out. The run reads no keys then and plays until a
  // signal: the hangup goes by, the next signal ends it, and nothing went
  // to nohup.out. It is known to be playing once the audio library's file
  // driver writes its samples into a FIFO.
  if (access("/usr/bin/nohup", X_OK) != 0) GTEST_SKIP() << "no nohup";
  const std::string samples = (dir / "samples").string();
  ASSERT_EQ(mkfifo(samples.c_str(), 0600), 0);
  const int heard = open(samples.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(heard, 0);
  ProgramOnPty run;
  RunSetup setup;
  setup.program = "/bin/sh";
  setup.arguments = {"-c", "cd \"$1\" && exec nohup \"$0\" '*'", BLORFT_BINARY, dir.string()};
  setup.errors_on_terminal = true;
  setup.audio_driver = "disk";
  setup.environment = {{"SDL_DISKAUDIOFILE", samples}};
  run.start(setup);
  pollfd waits[] = {{.fd = heard, .events = POLLIN, .revents = 0},
                    {.fd = run.pidfd, .events = POLLIN, .revents = 0}};
  ASSERT_GT(poll(waits, 2, pty_generous_ms), 0) << "neither played nor ended";
  ASSERT_FALSE(waits[1].revents & POLLIN) << "ended before it played";
  ASSERT_TRUE(waits[0].revents & POLLIN);
  kill(run.pid, SIGHUP);
  kill(run.pid, later_signal);
  ASSERT_TRUE(run.ended());
  close(heard);
  EXPECT_TRUE(WIFSIGNALED(run.status) && WTERMSIG(run.status) == later_signal) << "status " << run.status;
  std::ifstream kept(dir / "nohup.out");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "");
}

}  // namespace
