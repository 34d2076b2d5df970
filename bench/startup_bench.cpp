// Start-up on a terminal that answers the cursor question at once, and on
// one that never answers (a serial line, a terminal far away): the time
// from starting blorft on a pseudo-terminal of 80x25 to the menu's prompt
// drawn, and to the end of `blorft '?'`, medians over the runs.
//
//   startup_bench [runs] [path of blorft]
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/blorft_on_pty.h"
#include "bench/median.h"

namespace {

using Clock = std::chrono::steady_clock;

const std::string position_request = "\x1b[6n", position_report = "\x1b[1;1R";

// Starts blorft with `arguments` on a fresh pseudo-terminal, its controlling
// one; reads what it shows, answering the cursor question when `answers`,
// until `text` has appeared (empty: until it ends). Milliseconds from the
// start, or a negative number when that did not happen within 20 s.
double time_until(const std::string& blorft, const char* argument, bool answers, const std::string& text) {
  const auto started = Clock::now();
  const BlorftOnPty run = start_on_pty(blorft, argument, {{"TERM", "xterm"}, {"SDL_AUDIODRIVER", "dummy"}});
  if (run.master < 0) return -1;
  const int master = run.master;
  const pid_t pid = run.pid;
  std::string seen;
  std::size_t answered = 0;
  double took = -1;
  const auto deadline = started + std::chrono::seconds(20);
  for (;;) {
    if (!text.empty() && seen.find(text) != std::string::npos) {
      took = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
      break;
    }
    const std::size_t request = seen.find(position_request, answered);
    if (request != std::string::npos) {
      answered = request + position_request.size();
      if (answers && write(master, position_report.data(), position_report.size()) < 0) break;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) break;
    pollfd p{.fd = master, .events = POLLIN, .revents = 0};
    if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
    char buffer[4096];
    const ssize_t n = read(master, buffer, sizeof buffer);
    if (n <= 0) {  // every slave descriptor closed: the run has ended
      if (text.empty()) took = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
      break;
    }
    seen.append(buffer, static_cast<std::size_t>(n));
  }
  if (!text.empty()) {
    const char esc = 27;
    if (write(master, &esc, 1) != 1) kill(pid, SIGTERM);
  }
  drain_until_gone(master);
  int status = 0;
  waitpid(pid, &status, 0);
  close(master);
  return took;
}


}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> given;
  for (int i = 1; i < argc; ++i)
    if (std::string(argv[i]).rfind("--", 0) != 0) given.emplace_back(argv[i]);
  const int runs = given.size() > 0 ? std::atoi(given[0].c_str()) : 9;
  const std::string blorft =
      given.size() > 1 ? given[1] : (std::filesystem::canonical("/proc/self/exe").parent_path() / "blorft").string();
  if (runs < 1) {
    std::fprintf(stderr, "usage: startup_bench [runs >= 1] [path of blorft]\n");
    return 2;
  }
  struct Case {
    const char* name;
    const char* argument;
    bool answers;
    std::string until;
  };
  const Case cases[] = {
      {"menu, terminal answers", nullptr, true, "to exit ? "},
      {"menu, terminal never answers", nullptr, false, "to exit ? "},
      {"'?', terminal answers", "?", true, ""},
      {"'?', terminal never answers", "?", false, ""},
  };
  for (const Case& c : cases) {
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
      const double ms = time_until(blorft, c.argument, c.answers, c.until);
      if (ms < 0) {
        std::fprintf(stderr, "%s: run %d did not get there\n", c.name, i + 1);
        return 1;
      }
      times.push_back(ms);
    }
    std::printf("%-30s median %7.1f ms, slowest %7.1f ms (%d runs)\n", c.name, median(times),
                *std::max_element(times.begin(), times.end()), runs);
  }
  return 0;
}
