// Menu mode as a user meets it: blorft on a pseudo-terminal of 80x25.
// Measures the time from start to the drawn prompt, and the processor time
// blorft uses while it waits a few seconds for a key, from `settle` seconds
// after the menu was drawn (by then the sound device has gone to sleep,
// after 5 s of silence). Each run ends with Esc.
//
//   menu_bench [runs] [waiting seconds] [path of blorft] [settle seconds]
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "bench/blorft_on_pty.h"
#include "bench/median.h"

namespace {

using Clock = std::chrono::steady_clock;

const std::string prompt_end = "to exit ? ";

// Processor seconds of a running process, all its threads, from the
// scheduler's own accounting in /proc (nanoseconds, unlike the clock ticks
// of /proc/PID/stat).
double cpu_seconds(pid_t pid) {
  // Threads that have ended are gone from /proc: keep the last figure seen
  // of every thread, so that the sum never goes backwards.
  static std::map<std::string, double> last_seen;
  std::error_code error;
  for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
    FILE* f = std::fopen((task.path() / "schedstat").c_str(), "r");
    if (!f) continue;
    unsigned long long on_cpu_ns = 0;
    if (std::fscanf(f, "%llu", &on_cpu_ns) == 1)
      last_seen[std::to_string(pid) + "/" + task.path().filename().string()] = double(on_cpu_ns) / 1e9;
    std::fclose(f);
  }
  double seconds = 0;
  const std::string prefix = std::to_string(pid) + "/";
  for (const auto& [task, value] : last_seen)
    if (task.compare(0, prefix.size(), prefix) == 0) seconds += value;
  return seconds;
}

// Reads what the terminal shows until `text` has appeared or the time is up.
// Answers a cursor position request as a terminal would, with the cursor
// at the top left.
bool read_until(int master, std::string& seen, const std::string& text, Clock::time_point deadline) {
  static const std::string position_request = "\x1b[6n", position_report = "\x1b[1;1R";
  std::size_t answered = 0;
  while (seen.find(text) == std::string::npos) {
    const std::size_t request = seen.find(position_request, answered);
    if (request != std::string::npos) {
      answered = request + position_request.size();
      if (::write(master, position_report.data(), position_report.size()) < 0) return false;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd p{.fd = master, .events = POLLIN, .revents = 0};
    if (::poll(&p, 1, int(left)) <= 0) continue;
    char buffer[4096];
    const ssize_t n = ::read(master, buffer, sizeof buffer);
    if (n <= 0) return false;
    seen.append(buffer, std::size_t(n));
  }
  return true;
}

struct Run {
  double start_to_menu_ms;
  double waiting_cpu_ms;   // processor time while waiting
  double total_cpu_ms;     // the whole run, from the kernel's accounting
  int status;
};

bool run_once(const std::string& blorft, double settle_seconds, double waiting_seconds, Run& run) {
  const auto started = Clock::now();
  const BlorftOnPty started_run = start_on_pty(blorft, nullptr);
  if (started_run.master < 0) return false;
  const int master = started_run.master;
  const pid_t pid = started_run.pid;
  std::string seen;
  const bool drawn = read_until(master, seen, prompt_end, started + std::chrono::seconds(20));
  run.start_to_menu_ms = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
  read_until(master, seen, "\x01never\x01", Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                                               std::chrono::duration<double>(settle_seconds)));
  const double cpu_before = cpu_seconds(pid);
  // Wait, draining whatever the terminal shows (nothing is expected).
  read_until(master, seen, "\x01never\x01", Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                                               std::chrono::duration<double>(waiting_seconds)));
  const double cpu_after = cpu_seconds(pid);
  run.waiting_cpu_ms = (cpu_after - cpu_before) * 1000;
  const char esc = 27;
  if (::write(master, &esc, 1) != 1) return false;
  // Drain until blorft has gone, then reap it.
  drain_until_gone(master);
  rusage usage{};
  int status = 0;
  wait4(pid, &status, 0, &usage);
  close(master);
  run.total_cpu_ms = (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000.0 +
                     (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000.0;
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return drawn;
}


}  // namespace

int main(int argc, char** argv) {
  // Arguments that start with "--" belong to the benchmark library's
  // command line (--benchmark_* and the like) and are passed over.
  std::vector<std::string> given;
  for (int i = 1; i < argc; ++i)
    if (std::string(argv[i]).rfind("--", 0) != 0) given.emplace_back(argv[i]);
  const int runs = given.size() > 0 ? std::atoi(given[0].c_str()) : 5;
  const double waiting_seconds = given.size() > 1 ? std::atof(given[1].c_str()) : 3.0;
  const std::string blorft =
      given.size() > 2 ? given[2] : (std::filesystem::canonical("/proc/self/exe").parent_path() / "blorft").string();
  const double settle_seconds = given.size() > 3 ? std::atof(given[3].c_str()) : 0.0;
  if (runs < 1 || waiting_seconds <= 0 || settle_seconds < 0) {
    std::fprintf(stderr, "usage: menu_bench [runs >= 1] [waiting seconds > 0] [path of blorft] [settle seconds >= 0]\n");
    return 2;
  }
  std::vector<double> menu, waiting, total;
  for (int i = 0; i < runs; ++i) {
    Run run{};
    if (!run_once(blorft, settle_seconds, waiting_seconds, run)) {
      std::fprintf(stderr, "run %d: the menu was not drawn\n", i + 1);
      return 1;
    }
    std::printf("run %d: start to menu %.2f ms, cpu while waiting %.3f ms over %.1f s, cpu in all %.1f ms, exit %d\n",
                i + 1, run.start_to_menu_ms, run.waiting_cpu_ms, waiting_seconds, run.total_cpu_ms, run.status);
    menu.push_back(run.start_to_menu_ms);
    waiting.push_back(run.waiting_cpu_ms);
    total.push_back(run.total_cpu_ms);
  }
  std::printf("median of %d: start to menu %.2f ms; cpu while waiting %.3f ms in %.1f s (%.4f %%); cpu in all %.1f ms\n",
              runs, median(menu), median(waiting), waiting_seconds, median(waiting) / (waiting_seconds * 10),
              median(total));
  return 0;
}
