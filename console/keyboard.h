// Keyboard polling: key strings from the type-ahead buffer.
#pragma once

#include <string>
#include <string_view>

// The oldest waiting key string, or "" at once when none waits. With
// standard input redirected: one byte, waiting for it; its end ends the run.
std::string poll_key();

// Sleeps until a key may be waiting (poll_key may then still give ""). Once
// the way out has stopped the key reader it sleeps until the process ends.
void wait_for_key_input();

// Where keys come from. The terminal is the default; tests install a
// scripted source.
class KeySource {
 public:
  virtual ~KeySource() = default;
  virtual std::string poll() = 0;
  virtual void wait() = 0;
};
void set_key_source(KeySource* source);  // nullptr: back to the terminal

// Where poll_key reads, as the console's set-up found it: nothing (no
// terminal at all), the terminal in raw input, or redirected standard input
// (a byte at a time). `early_bytes`: keys the terminal sent during set-up.
// `cursor_report_due`: the terminal was asked where its cursor is and has
// not answered yet; its answer, whenever it comes, is no key.
// `cursor_report_grace_ms`: how long after set-up the way out still waits
// for that answer (-1: the usual half second).
enum class KeyInput { none, terminal, stream };
void keyboard_setup(KeyInput input, const std::string& early_bytes = "", bool cursor_report_due = false,
                    int cursor_report_grace_ms = -1);

// The terminal was asked where its cursor is after set-up and has not
// answered yet: its answer, whenever it comes, is no key, and the way out
// waits a bounded time for it.
void keyboard_expect_cursor_report();

// The type-ahead buffer holds this many keys, as the PC's does: keys typed
// while it is full are dropped.
inline constexpr int type_ahead_limit = 15;

// What the terminal sent, as it arrives (the key reader calls these; tests
// call them with the times of their own clock): bytes that came at `at_ms`;
// the keys whose sequences are complete at `now_ms`, with the milliseconds
// until the bytes still undecided count as typed (-1: none); the end of the
// terminal's input.
void keyboard_receive(std::string_view bytes, long long at_ms);
int keyboard_decide(long long now_ms);
void keyboard_input_ended();
// Starts the key reader on `fd` (the terminal in raw input), feeding these.
void keyboard_start_reading(int fd);

// The clock poll_key decides by (monotonic milliseconds); tests install a
// virtual one. nullptr: back to the real clock.
void set_keyboard_clock(long long (*clock)());
long long keyboard_now_ms();

// The key wait of a failure report: a brief pause, the keys typed so far
// dropped, then a sleep until one key is pressed (any key, not looked at).
// Returns as well when the terminal is gone or a signal ends the run.
void wait_for_one_key();

// The way out: stops reading, waits a bounded time for an answer about the
// cursor that is still due, and drops what the terminal sent that nobody
// took, so that none of it reaches the shell.
void keyboard_give_back();
