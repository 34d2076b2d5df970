#include "platform/terminal/terminal_key_modes.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "platform/terminal/terminfo_strings.h"

namespace {

// Save and restore xterm's cursor-key mode (1) and meta-sends-escape
// (1036). Terminals that know neither ignore both.
constexpr char save_modes[] = "\x1b[?1;1036s";
constexpr char restore_modes[] = "\x1b[?1;1036r";
constexpr char meta_sends_escape[] = "\x1b[?1036h";

struct KeyModes {
  int fd = -1;
  bool wanted = false;  // the run has the modes (also while stopped)
  bool in_force = false;
  KeyModeBytes bytes;
};
KeyModes modes;
// What a crash handler writes: set while the modes are in force.
volatile sig_atomic_t handler_fd = -1;
char handler_bytes[128];
volatile sig_atomic_t handler_length = 0;

void send(const std::string& bytes) {
  const char* data = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    const ssize_t n = write(modes.fd, data, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // the terminal is gone: nothing to give back
    data += n;
    left -= static_cast<std::size_t>(n);
  }
}

void switch_on() {
  if (modes.in_force || modes.bytes.on.empty()) return;
  // The way back first, so that a crash from now on restores.
  handler_length = 0;
  if (modes.bytes.off.size() <= sizeof handler_bytes) {
    std::memcpy(handler_bytes, modes.bytes.off.data(), modes.bytes.off.size());
    handler_length = static_cast<sig_atomic_t>(modes.bytes.off.size());
  }
  handler_fd = modes.fd;
  modes.in_force = true;
  send(modes.bytes.on);
}

void switch_off() {
  if (!modes.in_force) return;
  modes.in_force = false;
  handler_fd = -1;
  send(modes.bytes.off);
}

}  // namespace

KeyModeBytes key_mode_bytes(const char* term) {
  if (!term) term = std::getenv("TERM");
  if (!term || !*term || std::strcmp(term, "dumb") == 0) return {};
  const std::optional<std::vector<std::string>> keypad = terminfo_strings(term, {"smkx", "rmkx"});
  if (!keypad) return {};
  const std::string& keypad_on = (*keypad)[0];
  const std::string& keypad_off = (*keypad)[1];
  return {std::string(save_modes) + meta_sends_escape + keypad_on, keypad_off + restore_modes};
}

void terminal_take_key_modes(int fd) {
  if (modes.wanted) return;
  modes.fd = fd;
  modes.bytes = key_mode_bytes(nullptr);
  modes.wanted = true;
  switch_on();
}

void terminal_give_back_key_modes() {
  switch_off();
  modes.wanted = false;
}

void terminal_pause_key_modes() { switch_off(); }

void terminal_resume_key_modes() {
  if (modes.wanted) switch_on();
}

void terminal_give_back_key_modes_in_handler() {
  if (handler_fd >= 0 && write(handler_fd, handler_bytes, static_cast<std::size_t>(handler_length)) < 0) {
  }
}
