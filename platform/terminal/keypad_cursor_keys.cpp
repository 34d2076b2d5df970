// The keypad's cursor and editing keys of rxvt and st in keypad-transmit
// mode. With Num Lock off these terminals send SS3 and the letter that a
// VT100's keypad sends for the digit on the same cap (rxvt for all of them,
// st for the arrows); with Num Lock on they send the digits themselves. On
// them those letters are the keys printed under the digits, so that the
// keypad's Home, for example, is Home and not the digit 7 with its random run.
#include <cstdlib>
#include <string_view>

#include "platform/terminal/key_decoder.h"

namespace {

// rxvt, rxvt-unicode, rxvt-unicode-256color; st, st-256color, st-meta.
bool sends_cursor_keys_as_keypad_letters(std::string_view term) {
  return term.starts_with("rxvt") || term == "st" || term.starts_with("st-");
}

}  // namespace

std::vector<KeySequence> keypad_cursor_keys(const char* term) {
  if (!term) term = std::getenv("TERM");
  if (!term || !sends_cursor_keys_as_keypad_letters(term)) return {};
  struct Cap {
    char letter;    // behind SS3
    int scan_code;  // of the key under the digit; 0 for the 5, which has none
  };
  static constexpr Cap caps[] = {
      {'p', 82}, {'q', 79}, {'r', 80}, {'s', 81}, {'t', 75}, {'u', 0},
      {'v', 77}, {'w', 71}, {'x', 72}, {'y', 73}, {'n', 83},
  };
  std::vector<KeySequence> keys;
  for (const Cap& c : caps) keys.push_back({std::string("\x1bO") + c.letter, c.scan_code ? extended_key(c.scan_code) : ""});
  return keys;
}
