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

#include "bench/median.h"

namespace {

using Clock = std::chrono::steady_clock;

const std::string position_request = "\x1b[6n", position_report = "\x1b[1;1R";

// Starts blorft with `arguments` on a fresh pseudo-terminal, its controlling
// one; reads what it shows, answering the cursor question when `answers`,
// until `text` has appeared (empty: until it ends). Milliseconds from the
// start, or a negative number when that did not happen within 20 s.
double time_until(const std::string& blorft, const char* argument, bool answers, const std::string& text) {
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return -1;
  winsize size{};
  size.ws_row = 25;
  size.ws_col = 80;
  const std::string slave_name = ptsname(master);
  const auto started = Clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    setsid();
    const int slave = open(slave_name.c_str(), O_RDWR);
    ioctl(slave, TIOCSCTTY, 0);
    ioctl(slave, TIOCSWINSZ, &size);
    for (int fd = 0; fd <= 2; ++fd) dup2(slave, fd);
    if (slave > 2) close(slave);
    close(master);
    setenv("TERM", "xterm", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    execl(blorft.c_str(), blorft.c_str(), argument, static_cast<char*>(nullptr));
    _exit(127);
  }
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
  // Drained until blorft has gone, so that it never blocks on a full terminal.
  for (pollfd p{.fd = master, .events = POLLIN, .revents = 0}; poll(&p, 1, 5000) > 0;) {
    char buffer[4096];
    if (read(master, buffer, sizeof buffer) <= 0) break;
  }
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
