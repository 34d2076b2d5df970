// The terminal's input read in the background as it arrives: a thread that
// sleeps in poll() until bytes come or the wait of an undecided Esc is
// over, stamps every read with the time it came and hands it to the
// keyboard, so that keys typed during a sound keep their order and timing.
#pragma once

#include <string_view>

// Where what is read goes: the keyboard's input side (keyboard.h).
struct KeyReaderSink {
  // Bytes that came at `at_ms`.
  void (*receive)(std::string_view bytes, long long at_ms);
  // Decides what is complete at `now_ms`; the milliseconds until the bytes
  // still undecided count as typed, -1 for none.
  int (*decide)(long long now_ms);
  // The terminal's input ended (hung up, closed, at its end).
  void (*input_ended)();
  // The clock the times come from.
  long long (*now_ms)();
};

// Starts reading `fd` (the terminal in raw input) into `sink`. Once; later
// calls do nothing while it runs.
void start_key_reader(int fd, const KeyReaderSink& sink);
// Stops the thread and waits for it; later calls do nothing.
void stop_key_reader();
bool key_reader_running();
