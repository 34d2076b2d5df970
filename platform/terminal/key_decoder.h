// Turns the bytes a terminal sends for its keys into key strings: one
// character (codes 1-255) or NUL and the key's PC scan code. Understands the
// terminal's own key sequences (from terminfo, and rxvt's and st's keypad
// cursor keys), the xterm and VT220 forms
// with modifiers (CSI n;m ~, CSI 1;m A, SS3), the keypad in keypad-transmit
// mode (SS3 p to y for its digits, SS3 M for Enter), the Linux console's F1-F5,
// Alt+key as Esc and the key, and UTF-8 for the characters of code page 437.
// Keys without a PC key string are dropped. Every byte carries the time it
// arrived: only bytes that follow the first of a sequence within
// escape_wait_ms belong to it, so an Esc and a key typed apart are two keys
// however late they are decoded.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// A lone Esc is told from the start of a sequence by the time that follows
// it: the rest of a sequence comes within this long of its first byte.
inline constexpr int escape_wait_ms = 40;

// The key string of a key with no character: NUL and its PC scan code.
inline std::string extended_key(int scan_code) { return std::string(1, '\0') + static_cast<char>(scan_code); }

struct KeySequence {
  std::string bytes;  // what the terminal sends
  std::string key;    // the key string it stands for
};

struct KeyDecoder {
  std::vector<KeySequence> terminal_keys;  // the terminal's own sequences
  std::string pending;                     // bytes not decoded yet
  std::vector<long long> arrived_ms;       // when each pending byte came
  // Answers to "where is the cursor" still to come: the next "ESC [ n ; m R"
  // that arrives is such an answer, taken out of the input, never a key.
  int cursor_reports_due = 0;
  long long presses = 0;  // keys decoded so far, also those without a key string
};

// Bytes from the terminal that arrived at `at_ms`, fed in the order they came.
void decoder_feed(KeyDecoder& decoder, std::string_view bytes, long long at_ms);
// The keys complete at `now_ms`, in the order typed. A sequence whose rest
// has not come within escape_wait_ms of its first byte counts as typed as
// it stands (Esc alone gives 27).
std::vector<std::string> decoder_take(KeyDecoder& decoder, long long now_ms);
// Milliseconds until the bytes not decoded yet count as typed; -1 when none wait.
int decoder_wait_ms(const KeyDecoder& decoder, long long now_ms);
// Forgets every byte not decoded yet (a cursor report still due stays due).
void decoder_clear(KeyDecoder& decoder);

// The key sequences of the terminal type `term` (nullptr: $TERM) from its
// terminfo entry: F1-F12, the cursor keys, Home, End, PgUp, PgDn, Ins, Del,
// Shift+Tab. Empty when terminfo knows no such terminal.
std::vector<KeySequence> terminfo_keys(const char* term);
// The sequences that the keypad's cursor and editing keys send in
// keypad-transmit mode on terminal types that use the keypad's SS3 letters
// for them (rxvt, st), as those keys ("" for the 5); empty for others.
// `term` nullptr: $TERM.
std::vector<KeySequence> keypad_cursor_keys(const char* term);
