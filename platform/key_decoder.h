// Turns the bytes a terminal sends for its keys into key strings: one
// character (codes 1-255) or NUL and the key's PC scan code. Understands the
// terminal's own key sequences (from terminfo), the xterm and VT220 forms
// with modifiers (CSI n;m ~, CSI 1;m A, SS3), the Linux console's F1-F5,
// Alt+key as Esc and the key, and UTF-8 for the characters of code page 437.
// Keys without a PC key string are dropped.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// A lone Esc is told from the start of a sequence by waiting this long for
// the rest of the sequence.
inline constexpr int escape_wait_ms = 40;

struct KeySequence {
  std::string bytes;  // what the terminal sends
  std::string key;    // the key string it stands for
};

struct KeyDecoder {
  std::vector<KeySequence> terminal_keys;  // the terminal's own sequences
  std::string pending;                     // bytes not decoded yet
  bool waiting = false;                    // pending starts a sequence that may go on
  long long waiting_since_ms = 0;
};

// Bytes from the terminal, read at `now_ms`.
void decoder_feed(KeyDecoder& decoder, std::string_view bytes, long long now_ms);
// The keys complete at `now_ms`, in the order typed. A sequence that is
// still incomplete waits escape_wait_ms from when it was first seen, then
// counts as typed as it stands (Esc alone gives 27).
std::vector<std::string> decoder_take(KeyDecoder& decoder, long long now_ms);
// Milliseconds until an incomplete sequence counts as typed; -1 when none waits.
int decoder_wait_ms(const KeyDecoder& decoder, long long now_ms);
// Forgets every byte not decoded yet.
void decoder_clear(KeyDecoder& decoder);

// The key sequences of the terminal type `term` (nullptr: $TERM) from its
// terminfo entry: F1-F12, the cursor keys, Home, End, PgUp, PgDn, Ins, Del,
// Shift+Tab. Empty when terminfo knows no such terminal.
std::vector<KeySequence> terminfo_keys(const char* term);
