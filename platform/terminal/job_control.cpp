#include "platform/terminal/job_control.h"

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

// The parent of `pid`, from /proc (the name in parentheses may hold any
// character, so the fields are read after its last one); 0 when unknown.
pid_t parent_of(pid_t pid) {
  FILE* stat = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
  if (!stat) return 0;
  char line[1024] = {};
  const bool read = std::fgets(line, sizeof line, stat) != nullptr;
  std::fclose(stat);
  const char* name_end = read ? std::strrchr(line, ')') : nullptr;
  int parent = 0;
  if (!name_end || std::sscanf(name_end + 1, " %*c %d", &parent) != 1) return 0;
  return parent;
}

// The first ancestor outside the run's process group decides: within the
// run's session, the shell (or whoever started the job) can continue it;
// outside it (init took the run over, or a parent of another session)
// nobody's job control reaches the group.
bool process_group_orphaned() {
  const pid_t group = getpgrp(), session = getsid(0);
  for (pid_t pid = getppid(); pid > 1; pid = parent_of(pid)) {
    const pid_t their_group = getpgid(pid);
    if (their_group < 0) return true;
    if (their_group != group) return getsid(pid) != session;
  }
  return true;
}

}  // namespace

bool wait_for_the_foreground(int fd) {
  for (;;) {
    if (!isatty(fd)) return true;
    const pid_t foreground = tcgetpgrp(fd);
    if (foreground < 0 || foreground == getpgrp()) return true;
    if (process_group_orphaned()) return false;
    // SIGSTOP, which nothing can ignore; the shell says "Stopped" and `fg`
    // continues the run in the foreground (`bg` only stops it again here).
    kill(getpid(), SIGSTOP);
  }
}
