// A program that a test starts and owns: its own session, standard input
// from a file, standard output and error into files (error "" goes with
// output), the test's
// environment with some variables set, and waits that always end.
// Destroying it kills the program if it still runs.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

extern char** environ;

// The state letter of a process in /proc ('T' when stopped), or 0 once it
// is gone.
inline char process_state(pid_t pid) {
  FILE* stat = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
  if (!stat) return 0;
  char state = 0;
  const int got = std::fscanf(stat, "%*d (%*[^)]) %c", &state);
  std::fclose(stat);
  return got == 1 ? state : 0;
}

// Variables that a child gets in place of, or besides, the test's own.
using Environment = std::map<std::string, std::string>;

class ChildProcess {
 public:
  ChildProcess() = default;
  ChildProcess(const std::vector<std::string>& argv, const Environment& set, const std::string& out_path,
               const std::string& err_path, const std::string& in_path = "/dev/null") {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
      std::string entry = *e;
      if (!set.count(entry.substr(0, entry.find('=')))) env.push_back(entry);
    }
    for (const auto& [name, value] : set) env.push_back(name + "=" + value);
    std::vector<char*> args, envp;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);

    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 0, in_path.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&files, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (err_path.empty())
      posix_spawn_file_actions_adddup2(&files, 1, 2);
    else
      posix_spawn_file_actions_addopen(&files, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // A session of its own (no controlling terminal, nothing that a
    // terminal sends), and the signals as a fresh program has them.
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = -1;
    int error = posix_spawnp(&pid, args[0], &files, &attributes, args.data(), envp.data());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&files);
    if (error != 0) {
      failure_ = "cannot start " + argv[0] + ": " + std::strerror(error);
      return;
    }
    pid_ = pid;
    // Every wait polls a descriptor of the process, so none can hang.
    pidfd_ = static_cast<int>(syscall(SYS_pidfd_open, pid_, 0));
    if (pidfd_ < 0) {
      failure_ = "cannot watch " + argv[0] + ": " + std::strerror(errno);
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
  }
  ~ChildProcess() {
    if (running()) {
      kill(pid_, SIGKILL);
      wait_for_exit(std::chrono::seconds(5));
    }
    if (pidfd_ >= 0) close(pidfd_);
  }
  ChildProcess(ChildProcess&& other) noexcept { *this = std::move(other); }
  ChildProcess& operator=(ChildProcess&& other) noexcept {
    std::swap(pid_, other.pid_);
    std::swap(pidfd_, other.pidfd_);
    std::swap(status_, other.status_);
    std::swap(failure_, other.failure_);
    return *this;
  }

  bool started() const { return pid_ > 0; }
  // Why it did not start ("" when it did).
  const std::string& failure() const { return failure_; }
  pid_t pid() const { return pid_; }
  bool running() { return started() && !wait_for_exit(std::chrono::milliseconds(0)); }

  // The wait status once the program has ended, or nothing when it still
  // runs after `limit`.
  std::optional<int> wait_for_exit(std::chrono::milliseconds limit) {
    if (status_) return status_;
    if (!started()) return std::nullopt;
    pollfd ended{.fd = pidfd_, .events = POLLIN, .revents = 0};
    if (poll(&ended, 1, static_cast<int>(limit.count())) <= 0) return std::nullopt;
    int status = 0;
    if (waitpid(pid_, &status, 0) != pid_) return std::nullopt;
    status_ = status;
    return status_;
  }
  // Sends `signal`, and kills the program if it has not ended after `grace`.
  void stop(int signal = SIGTERM, std::chrono::milliseconds grace = std::chrono::milliseconds(2000)) {
    if (!running()) return;
    kill(pid_, signal);
    if (!wait_for_exit(grace)) {
      kill(pid_, SIGKILL);
      wait_for_exit(std::chrono::seconds(5));
    }
  }

 private:
  pid_t pid_ = -1;
  int pidfd_ = -1;
  std::optional<int> status_;
  std::string failure_;
};

// Whether `program` is found on the PATH.
inline bool program_installed(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  for (std::size_t from = 0; from <= dirs.size();) {
    std::size_t to = dirs.find(':', from);
    if (to == std::string::npos) to = dirs.size();
    std::string candidate = dirs.substr(from, to - from) + "/" + program;
    if (access(candidate.c_str(), X_OK) == 0) return true;
    from = to + 1;
  }
  return false;
}
