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
