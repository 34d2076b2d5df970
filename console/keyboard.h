// Keyboard polling: key strings from the type-ahead buffer.
#pragma once

#include <string>

// The oldest waiting key string, or "" at once when none waits. With
// standard input redirected: one byte, waiting for it; its end ends the run.
std::string poll_key();

// Sleeps until a key may be waiting (poll_key may then still give "").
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
enum class KeyInput { none, terminal, stream };
void keyboard_setup(KeyInput input, const std::string& early_bytes = "");

// The key wait of a failure report: a brief pause, the keys typed so far
// dropped, then a sleep until one key is pressed (any key, not looked at).
// Returns as well when the terminal is gone or a signal ends the run.
void wait_for_one_key();
