#include "platform/removed_on_signal.h"

#include <fcntl.h>
#include <sys/random.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "platform/terminal/ending_signals.h"

namespace {

constexpr std::size_t signal_count = std::size(ending_signals) + std::size(crash_signals);

constexpr std::array<int, signal_count> guarded_signals = [] {
  std::array<int, signal_count> all{};
  std::size_t i = 0;
  for (int number : ending_signals) all[i++] = number;
  for (int number : crash_signals) all[i++] = number;
  return all;
}();

sigset_t guarded_set() {
  sigset_t set;
  sigemptyset(&set);
  for (int number : guarded_signals) sigaddset(&set, number);
  return set;
}

// Changed only while the guarded signals are held back; read by the handler.
RemovedOnSignal* guarded_files = nullptr;
struct sigaction earlier[signal_count];
bool installed[signal_count];

// The handler goes in when the first file is guarded and out when the last
// is gone, so that a signal between files does what it did before.
void install(void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  action.sa_mask = guarded_set();
  for (std::size_t i = 0; i < signal_count; ++i) {
    installed[i] = false;
    if (sigaction(guarded_signals[i], nullptr, &earlier[i]) != 0 || earlier[i].sa_handler == SIG_IGN) continue;
    installed[i] = sigaction(guarded_signals[i], &action, nullptr) == 0;
  }
}

void uninstall() {
  for (std::size_t i = 0; i < signal_count; ++i) {
    if (installed[i]) sigaction(guarded_signals[i], &earlier[i], nullptr);
    installed[i] = false;
  }
}

// Letters and digits from the system's random source (or, should that
// fail, from the clock and the process id, still unknown to others ahead).
std::string random_letters(std::size_t count) {
  static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  unsigned char bytes[32] = {};
  if (count > sizeof bytes) count = sizeof bytes;
  if (getrandom(bytes, count, GRND_NONBLOCK) != static_cast<ssize_t>(count)) {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    unsigned long long mix = static_cast<unsigned long long>(now.tv_nsec) * 6364136223846793005ULL ^
                             static_cast<unsigned long long>(getpid()) << 32 ^ static_cast<unsigned long long>(now.tv_sec);
    for (std::size_t i = 0; i < count; ++i) {
      mix = mix * 6364136223846793005ULL + 1442695040888963407ULL;
      bytes[i] ^= static_cast<unsigned char>(mix >> 56);
    }
  }
  std::string text;
  for (std::size_t i = 0; i < count; ++i) text += letters[bytes[i] % (sizeof letters - 1)];
  return text;
}

// The target's name with the temporary ending, within the longest name
// the directory's file system takes.
std::string temporary_name(int dir, const std::string& target) {
  const std::string ending = ".part-" + random_letters(8);
  long most = fpathconf(dir, _PC_NAME_MAX);
  if (most <= 0 || most > NAME_MAX) most = NAME_MAX;
  const std::size_t room = static_cast<std::size_t>(most) - ending.size();
  return target.substr(0, room) + ending;
}

}  // namespace

void RemovedOnSignal::remove_and_end(int number) {
  for (RemovedOnSignal* file = guarded_files; file != nullptr; file = file->next_) unlinkat(file->dir_, file->name_, 0);
  for (std::size_t i = 0; i < signal_count; ++i)
    if (guarded_signals[i] == number) sigaction(number, &earlier[i], nullptr);
  // Blocked until this handler returns; then it takes its earlier action.
  raise(number);
}

int RemovedOnSignal::create_beside(int dir, const std::string& target) {
  if (guarded_) {
    errno = EBUSY;
    return -1;
  }
  // A taken name is tried again under other letters; a few tries suffice
  // unless someone fills the folder on purpose.
  for (int tries = 0; tries < 100; ++tries) {
    const std::string name = temporary_name(dir, target);
    EndingSignalsHeld held;
    const int fd = openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return -1;
    }
    dir_ = dir;
    std::memcpy(name_, name.c_str(), name.size() + 1);
    guarded_ = true;
    if (guarded_files == nullptr) install(remove_and_end);
    next_ = guarded_files;
    guarded_files = this;
    return fd;
  }
  errno = EEXIST;
  return -1;
}

bool RemovedOnSignal::rename_to(const std::string& target) {
  if (!guarded_) {
    errno = ENOENT;
    return false;
  }
  EndingSignalsHeld held;
  if (renameat(dir_, name_, dir_, target.c_str()) != 0) return false;
  forget();
  return true;
}

void RemovedOnSignal::forget() {
  for (RemovedOnSignal** link = &guarded_files; *link != nullptr; link = &(*link)->next_) {
    if (*link == this) {
      *link = next_;
      break;
    }
  }
  guarded_ = false;
  next_ = nullptr;
  if (guarded_files == nullptr) uninstall();
}

RemovedOnSignal::~RemovedOnSignal() { remove(); }

void RemovedOnSignal::remove() {
  if (!guarded_) return;
  EndingSignalsHeld held;
  const int saved = errno;
  unlinkat(dir_, name_, 0);
  errno = saved;
  forget();
}

EndingSignalsHeld::EndingSignalsHeld() {
  const sigset_t set = guarded_set();
  pthread_sigmask(SIG_BLOCK, &set, &earlier_);
}

EndingSignalsHeld::~EndingSignalsHeld() { pthread_sigmask(SIG_SETMASK, &earlier_, nullptr); }
