// End to end: the built program run with a command tail, without a
// terminal (its own session, standard input from /dev/null, standard
// output and error into pipes): it ends with status 0, prints nothing in
// command-line mode, and takes the time its sounds take.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

struct Outcome {
  int status = -1;  // exit status, -1 when it did not exit by itself
  std::string out, err;
  double seconds = 0;
};

constexpr double period_seconds = 2048.0 / 1193180.0;

// `audio_driver`: the audio library's driver for the run; its silent
// "dummy" driver by default.
Outcome run_blorft(const std::vector<std::string>& arguments, double limit_seconds = 30,
                   const char* audio_driver = "dummy") {
  int out_pipe[2], err_pipe[2];
  if (pipe(out_pipe) != 0 || pipe(err_pipe) != 0) return {};
  const auto start = std::chrono::steady_clock::now();
  const pid_t child = fork();
  if (child == 0) {
    setsid();  // no controlling terminal
    const int null_input = open("/dev/null", O_RDONLY);
    dup2(null_input, 0);
    dup2(out_pipe[1], 1);
    dup2(err_pipe[1], 2);
    close(out_pipe[0]);
    close(err_pipe[0]);
    setenv("SDL_AUDIODRIVER", audio_driver, 1);  // silent even where there is sound
    std::vector<char*> argv{const_cast<char*>(BLORFT_BINARY)};
    for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(BLORFT_BINARY, argv.data());
    _exit(127);
  }
  close(out_pipe[1]);
  close(err_pipe[1]);
  Outcome outcome;
  pollfd fds[2] = {{.fd = out_pipe[0], .events = POLLIN, .revents = 0},
                   {.fd = err_pipe[0], .events = POLLIN, .revents = 0}};
  std::string* sinks[2] = {&outcome.out, &outcome.err};
  int open_pipes = 2;
  bool killed = false;
  while (open_pipes > 0) {
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (elapsed > limit_seconds) {
      kill(child, SIGKILL);
      killed = true;
      break;
    }
    if (poll(fds, 2, 200) < 0) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
      char buffer[4096];
      const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(n));
      } else {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open_pipes;
      }
    }
  }
  int status = 0;
  waitpid(child, &status, 0);
  outcome.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  for (pollfd& p : fds)
    if (p.fd >= 0) close(p.fd);
  if (!killed && WIFEXITED(status)) outcome.status = WEXITSTATUS(status);
  return outcome;
}

TEST(BlorftCommandLine, SirenPlaysForItsTimeAndPrintsNothing) {
  // Six tones of 9 clock ticks, 297 periods each. The call that queues the
  // sixth returns while the fourth is in its last period; the end of the
  // run cuts off the rest. So the run lasts 4 x 297 periods (about 2.04 s)
  // plus start-up and the audio device's closing. The timing is held on
  // the monotonic clock, with no device: a device paces the run by its own
  // sample clock, and the silent driver's clock runs fast (it
  // sleeps whole milliseconds per buffer), which says nothing of blorft.
  const Outcome timed = run_blorft({"s"}, 30, "no-such-driver");
  EXPECT_EQ(timed.status, 0);
  EXPECT_EQ(timed.out, "");
  EXPECT_EQ(timed.err.rfind("blorft: no audio device (", 0), 0u) << timed.err;
  EXPECT_NE(timed.err.find("); nothing was heard\n"), std::string::npos) << timed.err;
  const double heard = 4 * 297 * period_seconds;
  EXPECT_GE(timed.seconds, heard - 0.05);
  EXPECT_LE(timed.seconds, heard + 5.0);
  // With a device it says nothing at all.
  const Outcome run = run_blorft({"s"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "");
  EXPECT_LE(run.seconds, heard + 5.0);
}

TEST(BlorftCommandLine, TailsOfSeveralKeysEndQuietly) {
  // Blanks, digits, punctuation and keys of both cases: a few hundred ms.
  for (const std::vector<std::string>& arguments :
       std::vector<std::vector<std::string>>{{"A", "b"}, {"1", "2", "?x"}, {"?", "?"}, {"\tN"}, {"*"}}) {
    SCOPED_TRACE(arguments.front());
    const Outcome run = run_blorft(arguments);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "");
    EXPECT_LE(run.seconds, 10.0);
  }
}

TEST(BlorftCommandLine, HelpAndVersionPrintTheirTextAndEnd) {
  for (const char* option : {"--help", "--version"}) {
    const Outcome run = run_blorft({option});
    EXPECT_EQ(run.status, 0) << option;
    EXPECT_EQ(run.out.rfind(option == std::string("--help") ? "usage: blorft " : "blorft ", 0), 0u) << run.out;
    EXPECT_EQ(run.out.find('\r'), std::string::npos) << option;
    EXPECT_EQ(run.err, "") << option;
    EXPECT_LE(run.seconds, 2.0) << option;
  }
  // Among other arguments it is a tail that plays: nothing printed.
  const Outcome run = run_blorft({"--help", "A"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "");
}

TEST(BlorftCommandLine, QuestionMarkPrintsTheUsageLines) {
  const Outcome run = run_blorft({"?"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "enter 'command' for menu prompt;\r\nenter 'command n' for sound selection 'n'.\r\n");
  EXPECT_EQ(run.err, "");
  EXPECT_LE(run.seconds, 10.0);
}

}  // namespace
