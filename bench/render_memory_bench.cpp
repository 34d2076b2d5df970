// The peak memory of the render tool writing an hour of sound: a tune of
// 480 whole notes at tempo 32 (7.5 s each) as FLAC, Ogg and WAV at 48 kHz
// and 192 kHz. Each run is a child process of its own; its peak resident
// size comes from wait4. Prints one line per run:
//
//     format  rate  seconds  peak MB
//
//     build-test/render_memory_bench [path of blorft-render] [rates...]
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// An hour: 480 whole notes of 7.5 s, legato, A 440 Hz.
std::string hour_tune() {
  std::string tune = "T32L1MLO2";
  for (int i = 0; i < 480; ++i) tune += 'A';
  return tune;
}

struct Peak {
  bool ok = false;
  double seconds = 0;
  long max_rss_kb = 0;
};

Peak run_render(const std::string& tool, const std::string& file, int rate, const std::string& tune) {
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    const std::string rate_text = std::to_string(rate);
    execl(tool.c_str(), "blorft-render", "--rate", rate_text.c_str(), "-o", file.c_str(), "--music", tune.c_str(),
          static_cast<char*>(nullptr));
    _exit(127);
  }
  Peak peak;
  if (pid < 0) return peak;
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid) return peak;
  peak.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  peak.max_rss_kb = usage.ru_maxrss;
  peak.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return peak;
}

}  // namespace

int main(int argc, char** argv) {
  std::string tool = argc > 1 ? argv[1] : "";
  if (tool.empty()) tool = (std::filesystem::path(argv[0]).parent_path() / "blorft-render").string();
  std::vector<int> rates;
  for (int i = 2; i < argc; ++i) rates.push_back(std::atoi(argv[i]));
  if (rates.empty()) rates = {48000, 192000};

  char name[] = "/tmp/blorft-memory-bench-XXXXXX";
  if (!mkdtemp(name)) {
    std::perror("mkdtemp");
    return 1;
  }
  const std::filesystem::path dir = name;
  const std::string tune = hour_tune();
  std::printf("%-6s %7s %9s %9s\n", "format", "rate", "seconds", "peak MB");
  int failures = 0;
  for (int rate : rates) {
    for (const char* format : {"flac", "ogg", "wav"}) {
      const std::string file = (dir / (std::string("hour.") + format)).string();
      const Peak peak = run_render(tool, file, rate, tune);
      std::filesystem::remove(file);
      if (!peak.ok) {
        std::printf("%-6s %7d   failed\n", format, rate);
        ++failures;
        continue;
      }
      std::printf("%-6s %7d %9.1f %9.1f\n", format, rate, peak.seconds, static_cast<double>(peak.max_rss_kb) / 1024.0);
      std::fflush(stdout);
    }
  }
  std::filesystem::remove_all(dir);
  return failures == 0 ? 0 : 1;
}
