#include "platform/removed_on_signal.h"

#include <limits.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

namespace {

constexpr int guarded_signals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr int signal_count = sizeof guarded_signals / sizeof guarded_signals[0];

// Written before the handler is installed, only read inside it.
char removed_path[PATH_MAX];
struct sigaction earlier[signal_count];
bool installed[signal_count];

void remove_and_end(int number) {
  unlink(removed_path);
  for (int i = 0; i < signal_count; ++i)
    if (guarded_signals[i] == number) sigaction(number, &earlier[i], nullptr);
  // Blocked until this handler returns; then it takes its earlier action.
  raise(number);
}

}  // namespace

RemovedOnSignal::RemovedOnSignal(const std::string& path) {
  // A longer path cannot be opened either: there is no file to remove.
  if (path.size() >= sizeof removed_path) return;
  std::memcpy(removed_path, path.c_str(), path.size() + 1);
  std::atomic_signal_fence(std::memory_order_seq_cst);
  struct sigaction action {};
  action.sa_handler = remove_and_end;
  sigemptyset(&action.sa_mask);
  for (int number : guarded_signals) sigaddset(&action.sa_mask, number);
  for (int i = 0; i < signal_count; ++i) {
    installed[i] = false;
    if (sigaction(guarded_signals[i], nullptr, &earlier[i]) != 0 || earlier[i].sa_handler == SIG_IGN) continue;
    installed[i] = sigaction(guarded_signals[i], &action, nullptr) == 0;
  }
}

RemovedOnSignal::~RemovedOnSignal() {
  for (int i = 0; i < signal_count; ++i)
    if (installed[i]) sigaction(guarded_signals[i], &earlier[i], nullptr);
  for (bool& flag : installed) flag = false;
}
