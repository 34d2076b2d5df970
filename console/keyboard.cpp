// Keyboard polling: the terminal's bytes decoded into key strings and kept,
// in the order typed, in the type-ahead buffer until poll_key takes them.
#include "console/keyboard.h"

#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <deque>

#include "console/failure.h"
#include "platform/key_decoder.h"
#include "platform/terminal_signals.h"

namespace {

constexpr int input_fd = 0;
constexpr int failure_pause_ms = 400;  // before the "Hit any key" wait takes keys

KeyInput key_input = KeyInput::none;
KeySource* key_source = nullptr;
KeyDecoder decoder;
std::deque<std::string> type_ahead;

long long now_ms() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// Sleeps until standard input can be read, a signal ends the run, or
// `timeout_ms` passes (-1: no limit). True when input can be read.
bool sleep_for_input(int timeout_ms) {
  pollfd fds[2] = {{input_fd, POLLIN, 0}, {ending_signal_fd(), POLLIN, 0}};
  for (;;) {
    const int ready = poll(fds, 2, timeout_ms);
    if (ready < 0 && errno == EINTR) continue;
    return ready > 0 && fds[0].revents != 0;
  }
}

// Whether a signal that ends the run has come.
bool ending_signal_came() {
  pollfd ending{ending_signal_fd(), POLLIN, 0};
  return poll(&ending, 1, 0) > 0;
}

// A signal is ending the run on the signal thread: a wait for a key has
// nothing left to wait for, so the program thread sleeps until the process
// ends (the run's signals are blocked on this thread).
[[noreturn]] void sleep_while_the_run_ends() {
  for (;;) pause();
}

// Reads what the terminal has sent so far into the decoder. False when the
// terminal is gone (end of input, or an error: the session hung up).
bool read_terminal() {
  while (sleep_for_input(0)) {
    char chunk[256];
    const ssize_t n = read(input_fd, chunk, sizeof chunk);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return false;
    decoder_feed(decoder, std::string_view(chunk, static_cast<std::size_t>(n)), now_ms());
  }
  return true;
}

void take_decoded_keys() {
  for (std::string& key : decoder_take(decoder, now_ms())) type_ahead.push_back(std::move(key));
}

}  // namespace

void keyboard_setup(KeyInput input, const std::string& early_bytes) {
  key_input = input;
  decoder = KeyDecoder{};
  type_ahead.clear();
  if (input == KeyInput::terminal) {
    decoder.terminal_keys = terminfo_keys(nullptr);
    decoder_feed(decoder, early_bytes, now_ms());
  }
}

std::string poll_key() {
  if (key_source) return key_source->poll();
  if (key_input == KeyInput::stream) {
    char byte = 0;
    for (;;) {
      const ssize_t n = read(input_fd, &byte, 1);
      if (n == 1) return std::string(1, byte);
      if (n < 0 && errno == EINTR) continue;
      end_program();  // the end of redirected input ends the run
    }
  }
  if (key_input == KeyInput::none) return "";
  if (!read_terminal()) end_program();
  take_decoded_keys();
  // The start of a key sequence without its end: the end, if there is one,
  // is sent with it and can only be moments behind. Reading it now lets a
  // lone Esc count at this poll rather than at the next, which may come a
  // whole sound later.
  for (int wait; type_ahead.empty() && (wait = decoder_wait_ms(decoder, now_ms())) > 0;) {
    if (sleep_for_input(wait) && !read_terminal()) end_program();
    if (ending_signal_came()) break;
    take_decoded_keys();
  }
  take_decoded_keys();
  if (type_ahead.empty()) return "";
  std::string key = std::move(type_ahead.front());
  type_ahead.pop_front();
  return key;
}

void wait_for_key_input() {
  if (key_source) {
    key_source->wait();
    return;
  }
  if (key_input == KeyInput::none) {
    pollfd ending{ending_signal_fd(), POLLIN, 0};
    while (poll(&ending, 1, -1) < 0 && errno == EINTR) {
    }
    sleep_while_the_run_ends();
  }
  if (!type_ahead.empty()) return;
  // An Esc that may begin a sequence counts as typed once its wait is over.
  const int timeout = key_input == KeyInput::terminal ? decoder_wait_ms(decoder, now_ms()) : -1;
  if (!sleep_for_input(timeout) && ending_signal_came()) sleep_while_the_run_ends();
}

void wait_for_one_key() {
  if (key_source || key_input != KeyInput::terminal) return;
  pollfd ending{ending_signal_fd(), POLLIN, 0};
  if (poll(&ending, 1, failure_pause_ms) > 0) return;
  // Keys typed before the message do not answer it.
  if (!read_terminal()) return;
  decoder_clear(decoder);
  type_ahead.clear();
  if (!sleep_for_input(-1)) return;
  if (!read_terminal()) return;
  // The rest of the key's sequence, so that it does not reach the shell.
  while (sleep_for_input(escape_wait_ms))
    if (!read_terminal()) return;
  decoder_clear(decoder);
}

void set_key_source(KeySource* source) { key_source = source; }
