// Keyboard polling: the terminal's bytes, stamped with the time they came,
// decoded into key strings and kept, in the order typed, in the type-ahead
// buffer until poll_key takes them. The key reader fills the buffer in the
// background; poll_key only takes from it.
#include "console/keyboard.h"

#include <poll.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>

#include "console/failure.h"
#include "console/key_reader.h"
#include "platform/terminal/key_decoder.h"
#include "platform/terminal/monotonic_ms.h"
#include "platform/terminal/terminal_modes.h"
#include "platform/terminal/terminal_signals.h"

namespace {

constexpr int input_fd = 0;
constexpr int failure_pause_ms = 400;  // before the "Hit any key" wait takes keys
// How long after set-up the way out still waits for an answer about the
// cursor that has not come (a slow link).
constexpr int cursor_report_grace_ms = 500;

KeyInput key_input = KeyInput::none;
KeySource* key_source = nullptr;

// Shared by the key reader and the thread that polls.
std::mutex keys_lock;
std::condition_variable keys_changed;
KeyDecoder decoder;
std::deque<std::string> type_ahead;
bool input_ended = false;
long long cursor_report_deadline_ms = 0;

long long (*clock_ms)() = monotonic_ms;

// The keys complete at `now_ms` into the buffer; those beyond its size are
// dropped. Holds keys_lock.
void decide(long long now_ms) {
  for (std::string& key : decoder_take(decoder, now_ms))
    if (type_ahead.size() < static_cast<std::size_t>(type_ahead_limit)) type_ahead.push_back(std::move(key));
}

// Sleeps until standard input can be read, a signal ends the run, or
// `timeout_ms` passes (-1: no limit). True when input can be read.
bool sleep_for_input(int timeout_ms) {
  pollfd fds[2] = {{.fd = input_fd, .events = POLLIN, .revents = 0},
                   {.fd = ending_signal_fd(), .events = POLLIN, .revents = 0}};
  for (;;) {
    const int ready = poll(fds, 2, timeout_ms);
    if (ready < 0 && errno == EINTR) continue;
    return ready > 0 && fds[0].revents != 0;
  }
}

// Whether a signal that ends the run has come.
bool ending_signal_came() {
  pollfd ending{.fd = ending_signal_fd(), .events = POLLIN, .revents = 0};
  return poll(&ending, 1, 0) > 0;
}

// A signal is ending the run on the signal thread: a wait for a key has
// nothing left to wait for, so this thread sleeps until the process ends
// (the run's signals are blocked on it).
[[noreturn]] void sleep_while_the_run_ends() {
  for (;;) pause();
}

// Reads what the terminal has sent so far into the decoder, on the thread
// of the way out once the key reader is stopped. False when the terminal
// is gone.
bool read_terminal_now() {
  for (pollfd input{.fd = input_fd, .events = POLLIN, .revents = 0}; poll(&input, 1, 0) > 0;) {
    char chunk[terminal_read_bytes];
    const ssize_t n = read(input_fd, chunk, sizeof chunk);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return false;
    std::lock_guard<std::mutex> hold(keys_lock);
    decoder_feed(decoder, std::string_view(chunk, static_cast<std::size_t>(n)), clock_ms());
  }
  return true;
}

// Redirected standard input: one byte, sleeping until it comes. A
// non-blocking pipe with nothing in it is not at its end.
std::string read_one_byte() {
  for (;;) {
    char byte = 0;
    const ssize_t n = read(input_fd, &byte, 1);
    if (n == 1) return std::string(1, byte);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) {
      if (!sleep_for_input(-1) && ending_signal_came()) sleep_while_the_run_ends();
      continue;
    }
    if (n < 0) end_by_system_error("standard input", errno);  // a directory, a device that failed
    end_program();  // the end of redirected input ends the run
  }
}

}  // namespace

void keyboard_setup(KeyInput input, const std::string& early_bytes, bool cursor_report_due,
                    int cursor_report_grace) {
  stop_key_reader();
  std::lock_guard<std::mutex> hold(keys_lock);
  key_input = input;
  decoder = KeyDecoder{};
  type_ahead.clear();
  input_ended = false;
  if (input == KeyInput::terminal) {
    decoder.terminal_keys = terminfo_keys(nullptr);
    for (KeySequence& k : keypad_cursor_keys(nullptr)) decoder.terminal_keys.push_back(std::move(k));
    decoder.cursor_reports_due = cursor_report_due ? 1 : 0;
    cursor_report_deadline_ms = clock_ms() + (cursor_report_grace >= 0 ? cursor_report_grace : cursor_report_grace_ms);
    decoder_feed(decoder, early_bytes, clock_ms());
    decide(clock_ms());
  }
}

void keyboard_expect_cursor_report() {
  std::lock_guard<std::mutex> hold(keys_lock);
  if (key_input != KeyInput::terminal) return;
  ++decoder.cursor_reports_due;
  cursor_report_deadline_ms = clock_ms() + cursor_report_grace_ms;
}

void keyboard_receive(std::string_view bytes, long long at_ms) {
  std::lock_guard<std::mutex> hold(keys_lock);
  decoder_feed(decoder, bytes, at_ms);
  decide(at_ms);
  keys_changed.notify_all();
}

int keyboard_decide(long long now_ms) {
  std::lock_guard<std::mutex> hold(keys_lock);
  decide(now_ms);
  keys_changed.notify_all();
  return decoder_wait_ms(decoder, now_ms);
}

void keyboard_input_ended() {
  std::lock_guard<std::mutex> hold(keys_lock);
  input_ended = true;
  keys_changed.notify_all();
}

void set_keyboard_clock(long long (*clock)()) { clock_ms = clock ? clock : monotonic_ms; }
long long keyboard_now_ms() { return clock_ms(); }

void keyboard_start_reading(int fd) {
  start_key_reader(fd, KeyReaderSink{keyboard_receive, keyboard_decide, keyboard_input_ended, keyboard_now_ms});
}

std::string poll_key() {
  if (key_source) return key_source->poll();
  if (key_input == KeyInput::stream) return read_one_byte();
  if (key_input == KeyInput::none) return "";
  std::unique_lock<std::mutex> hold(keys_lock);
  decide(clock_ms());
  // Bytes that may still begin a sequence: their rest, if there is one,
  // comes within moments. Waiting for the reader to decide them lets a lone
  // Esc count at this poll rather than at the next, a whole sound later.
  for (int wait; type_ahead.empty() && !input_ended && key_reader_running() &&
                 (wait = decoder_wait_ms(decoder, clock_ms())) >= 0;) {
    keys_changed.wait_for(hold, std::chrono::milliseconds(wait + 1));
    decide(clock_ms());
  }
  if (type_ahead.empty()) {
    if (input_ended) {
      hold.unlock();
      end_program();
    }
    return "";
  }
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
    pollfd ending{.fd = ending_signal_fd(), .events = POLLIN, .revents = 0};
    while (poll(&ending, 1, -1) < 0 && errno == EINTR) {
    }
    sleep_while_the_run_ends();
  }
  if (key_input == KeyInput::stream) return;  // poll_key sleeps until a byte comes
  std::unique_lock<std::mutex> hold(keys_lock);
  keys_changed.wait(hold, [] { return !type_ahead.empty() || input_ended || !key_reader_running(); });
  // The reader stops only on the way out, which runs on another thread:
  // nothing more will come.
  if (type_ahead.empty() && !input_ended && !key_reader_running()) {
    hold.unlock();
    sleep_while_the_run_ends();
  }
}

void wait_for_one_key() {
  if (key_source || key_input != KeyInput::terminal) return;
  pollfd ending{.fd = ending_signal_fd(), .events = POLLIN, .revents = 0};
  if (poll(&ending, 1, failure_pause_ms) > 0) return;
  // From here the way out reads the terminal itself.
  stop_key_reader();
  // Keys typed before the message do not answer it.
  if (!read_terminal_now()) return;
  long long presses_before = 0;
  {
    std::lock_guard<std::mutex> hold(keys_lock);
    decoder_take(decoder, clock_ms());
    decoder_clear(decoder);
    type_ahead.clear();
    presses_before = decoder.presses;
  }
  // One key, with the whole of its sequence, so that none of it reaches the
  // shell; an answer about the cursor is no key.
  for (;;) {
    int wait = -1;
    {
      std::lock_guard<std::mutex> hold(keys_lock);
      wait = decoder_wait_ms(decoder, clock_ms());
    }
    if (sleep_for_input(wait)) {
      if (!read_terminal_now()) return;
    } else if (ending_signal_came()) {
      return;
    }
    std::lock_guard<std::mutex> hold(keys_lock);
    decoder_take(decoder, clock_ms());
    if (decoder.presses != presses_before && decoder.pending.empty()) break;
  }
  std::lock_guard<std::mutex> hold(keys_lock);
  decoder_clear(decoder);
}

void keyboard_give_back() {
  stop_key_reader();
  {
    std::lock_guard<std::mutex> hold(keys_lock);
    keys_changed.notify_all();  // a wait for a key has nothing more to wait for
  }
  if (key_input != KeyInput::terminal) return;
  // An answer still on its way would otherwise be read by the shell.
  for (;;) {
    {
      std::lock_guard<std::mutex> hold(keys_lock);
      decoder_take(decoder, clock_ms());
      if (decoder.cursor_reports_due <= 0) break;
    }
    const long long left = cursor_report_deadline_ms - clock_ms();
    if (left <= 0) break;
    pollfd input{.fd = input_fd, .events = POLLIN, .revents = 0};
    const int ready = poll(&input, 1, static_cast<int>(left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0 || !read_terminal_now()) break;
  }
  tcflush(input_fd, TCIFLUSH);
}

void set_key_source(KeySource* source) { key_source = source; }
