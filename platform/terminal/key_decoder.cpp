#include "platform/terminal/key_decoder.h"

#include <algorithm>
#include <optional>

#include "platform/terminal/cp437.h"

namespace {

// Keys that have PC scan codes, and the modifiers held with them.
enum Key { up, down, left, right, home, end, page_up, page_down, insert, del, f1 };  // f1 + n is F(n+1)
enum Modifier { shift = 1, alt = 2, ctrl = 4 };

// The key string of a key with modifiers; "" when the PC has none.
std::string key_string(int key, int modifiers) {
  if (key >= f1) {
    const int n = key - f1;  // 0 for F1
    if (n < 10) {
      switch (modifiers) {
        case 0: return extended_key(59 + n);
        case shift: return extended_key(84 + n);
        case ctrl: return extended_key(94 + n);
        case alt: return extended_key(104 + n);
      }
    } else if (n < 12) {
      switch (modifiers) {
        case 0: return extended_key(133 + n - 10);
        case shift: return extended_key(135 + n - 10);
        case ctrl: return extended_key(137 + n - 10);
        case alt: return extended_key(139 + n - 10);
      }
    }
    return "";
  }
  static constexpr int plain[] = {72, 80, 75, 77, 71, 79, 73, 81, 82, 83};
  static constexpr int with_ctrl[] = {0, 0, 115, 116, 119, 117, 132, 118, 0, 0};
  if (modifiers == 0 || modifiers == shift) return extended_key(plain[key]);
  if (modifiers == ctrl && with_ctrl[key]) return extended_key(with_ctrl[key]);
  return "";
}

// Alt with a character key: the letters, the digits, '-' and '='.
std::string alt_key(unsigned char c) {
  static const char* const rows[] = {"qwertyuiop", "asdfghjkl", "zxcvbnm"};
  static constexpr int row_start[] = {0x10, 0x1E, 0x2C};
  if (c >= 'A' && c <= 'Z') c = static_cast<unsigned char>(c - 'A' + 'a');
  for (int r = 0; r < 3; ++r)
    for (int i = 0; rows[r][i]; ++i)
      if (rows[r][i] == c) return extended_key(row_start[r] + i);
  if (c >= '1' && c <= '9') return extended_key(120 + c - '1');
  if (c == '0') return extended_key(129);
  if (c == '-') return extended_key(130);
  if (c == '=') return extended_key(131);
  return "";
}

// The key of "CSI n ~" (and of rxvt's "CSI n $" / "^" / "@"), -1 for none.
int tilde_key(int n, int* modifiers) {
  switch (n) {
    case 1: case 7: return home;
    case 2: return insert;
    case 3: return del;
    case 4: case 8: return end;
    case 5: return page_up;
    case 6: return page_down;
    case 11: case 12: case 13: case 14: case 15: return f1 + n - 11;
    case 17: case 18: case 19: case 20: case 21: return f1 + n - 12;
    case 23: case 24: return f1 + n - 13;
  }
  // rxvt and the Linux console: Shift+F3 to Shift+F10 are F13 to F20.
  static constexpr int shifted[] = {25, 26, 28, 29, 31, 32, 33, 34};
  for (int i = 0; i < 8; ++i)
    if (shifted[i] == n) {
      *modifiers |= shift;
      return f1 + 2 + i;
    }
  return -1;
}

// The key of a final byte of CSI or SS3 that names a cursor or function key.
int letter_key(char final) {
  switch (final) {
    case 'A': return up;
    case 'B': return down;
    case 'C': return right;
    case 'D': return left;
    case 'H': return home;
    case 'F': return end;
    case 'P': case 'Q': case 'R': case 'S': return f1 + final - 'P';
  }
  return -1;
}

// Numeric parameters of a sequence, "" as 1.
std::vector<int> parameters(std::string_view text) {
  std::vector<int> numbers(1, 0);
  bool any = false;
  for (char c : text) {
    if (c == ';') {
      if (!any) numbers.back() = 1;
      numbers.push_back(0);
      any = false;
    } else if (c >= '0' && c <= '9') {
      numbers.back() = numbers.back() * 10 + (c - '0');
      if (numbers.back() > 9999) numbers.back() = 9999;
      any = true;
    } else {
      return {};  // a private marker (<, =, >, ?): mouse and other reports
    }
  }
  if (!any) numbers.back() = 1;
  return numbers;
}

// xterm's modifier parameter: 1 + (1 shift, 2 alt, 4 ctrl); meta counts as alt.
int modifiers_of(const std::vector<int>& numbers) {
  if (numbers.size() < 2 || numbers[1] < 1) return 0;
  const int bits = numbers[1] - 1;
  return (bits & 7) | ((bits & 8) ? alt : 0);
}

std::string csi_key(std::string_view params, char final) {
  const std::vector<int> numbers = parameters(params);
  if (numbers.empty()) return "";
  int modifiers = modifiers_of(numbers);
  if (final == 'Z') return modifiers == 0 ? extended_key(15) : "";
  if (final >= 'a' && final <= 'd') return key_string(letter_key(static_cast<char>(final - 'a' + 'A')), shift);
  if (final == '~' || final == '$' || final == '^' || final == '@') {
    if (final == '$') modifiers |= shift;
    if (final == '^') modifiers |= ctrl;
    if (final == '@') modifiers |= shift | ctrl;
    const int key = tilde_key(numbers[0], &modifiers);
    return key < 0 ? "" : key_string(key, modifiers);
  }
  const int key = letter_key(final);
  if (key < 0 || numbers[0] != 1 || numbers.size() > 2) return "";
  return key_string(key, modifiers);
}

// The keypad in keypad-transmit (application) mode: SS3 and a letter for
// each key. Its digits, point and grey keys give their characters, as the
// PC's keypad does with NumLock on; "" for other letters.
std::string keypad_key(char final) {
  static constexpr std::string_view letters = "jklmnopqrstuvwxyMXI";
  static constexpr std::string_view characters = "*+,-./0123456789\r=\t";
  const std::size_t at = letters.find(final);
  return at == std::string_view::npos ? "" : std::string(1, characters[at]);
}

std::string ss3_key(std::string_view params, char final) {
  if (const std::string key = keypad_key(final); !key.empty()) return key;
  if (final >= 'a' && final <= 'd') return key_string(letter_key(static_cast<char>(final - 'a' + 'A')), ctrl);
  const int key = letter_key(final);
  if (key < 0) return "";
  // Older terminals put the modifier right after SS3: "ESC O 2 P".
  std::vector<int> numbers = parameters(params);
  if (numbers.empty()) return "";
  if (numbers.size() == 1 && !params.empty()) numbers = {1, numbers[0]};
  return key_string(key, modifiers_of(numbers));
}

struct Decoded {
  bool complete;         // false: more bytes may belong to it
  std::size_t consumed;  // bytes it takes
  std::string key;       // "" when dropped
  bool cursor_report = false;
};

// No key sequence or report of a terminal is longer: a burst of keys typed
// ahead is not scanned to its end for every key in it.
constexpr std::size_t longest_sequence = 128;

// "row ; column" of a cursor position report.
bool is_cursor_report(std::string_view params) {
  const std::size_t semicolon = params.find(';');
  if (semicolon == std::string_view::npos || semicolon == 0 || semicolon + 1 == params.size()) return false;
  for (std::size_t i = 0; i < params.size(); ++i)
    if (i != semicolon && (params[i] < '0' || params[i] > '9')) return false;
  return true;
}

const Decoded incomplete{false, 0, ""};

// The UTF-8 character at the start of `s`, as code page 437.
Decoded utf8_key(std::string_view s, bool final) {
  const unsigned char lead = static_cast<unsigned char>(s[0]);
  const std::size_t length = lead >= 0xC2 && lead <= 0xDF ? 2 : lead >= 0xE0 && lead <= 0xEF ? 3
                             : lead >= 0xF0 && lead <= 0xF4 ? 4 : 0;
  if (length == 0) return {true, 1, ""};
  char32_t code = lead & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) {
    if (i >= s.size()) return final ? Decoded{true, s.size(), ""} : incomplete;
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if ((c & 0xC0) != 0x80) return {true, i, ""};
    code = (code << 6) | (c & 0x3F);
  }
  const std::optional<std::uint8_t> cp437 = cp437_from_unicode(code);
  return {true, length, cp437 ? std::string(1, static_cast<char>(*cp437)) : ""};
}

// CSI or SS3 from s[start] on ("ESC [" or "ESC O" already seen).
Decoded control_sequence(const KeyDecoder& decoder, std::string_view s, std::size_t start, bool csi, bool final) {
  std::size_t i = start;
  while (i < s.size() && static_cast<unsigned char>(s[i]) >= 0x30 && static_cast<unsigned char>(s[i]) <= 0x3F) ++i;
  const std::size_t params_end = i;
  // rxvt ends its Shift+function keys with '$', which is an intermediate
  // byte in the standard form.
  if (csi && i < s.size() && s[i] == '$') return {true, i + 1, csi_key(s.substr(start, i - start), '$')};
  while (i < s.size() && static_cast<unsigned char>(s[i]) >= 0x20 && static_cast<unsigned char>(s[i]) <= 0x2F) ++i;
  if (i >= s.size()) return final ? Decoded{true, s.size(), ""} : incomplete;
  const unsigned char last = static_cast<unsigned char>(s[i]);
  if (last < 0x40 || last > 0x7E) return {true, i, ""};  // broken off: drop what came
  if (i != params_end) return {true, i + 1, ""};          // intermediates: no key of ours
  const std::string_view params = s.substr(start, params_end - start);
  const char f = static_cast<char>(last);
  // The same bytes are Shift+F3 and the like on xterm: an answer only while one is due.
  if (csi && f == 'R' && decoder.cursor_reports_due > 0 && is_cursor_report(params)) return {true, i + 1, "", true};
  return {true, i + 1, csi ? csi_key(params, f) : ss3_key(params, f)};
}

Decoded decode_one(const KeyDecoder& decoder, std::string_view s, bool final);

// What follows an Esc.
Decoded escape_key(const KeyDecoder& decoder, std::string_view s, bool final) {
  // The terminal's own sequences first, the longest that matches.
  const KeySequence* best = nullptr;
  bool longer_possible = false;
  for (const KeySequence& k : decoder.terminal_keys) {
    if (s.substr(0, k.bytes.size()) == k.bytes) {
      if (!best || k.bytes.size() > best->bytes.size()) best = &k;
    } else if (k.bytes.size() > s.size() && std::string_view(k.bytes).substr(0, s.size()) == s) {
      longer_possible = true;
    }
  }
  if (longer_possible && !final) return incomplete;
  if (best) return {true, best->bytes.size(), best->key};

  if (s.size() < 2) return final ? Decoded{true, 1, "\x1b"} : incomplete;
  const char second = s[1];
  if (second == '[') {
    if (s.size() >= 3 && s[2] == '[') {  // the Linux console's F1-F5: ESC [ [ A..E
      if (s.size() < 4) return final ? Decoded{true, 3, ""} : incomplete;
      const bool f = s[3] >= 'A' && s[3] <= 'E';
      return {true, 4, f ? key_string(f1 + s[3] - 'A', 0) : ""};
    }
    if (s.size() == 2 && final) return {true, 2, ""};  // Alt+[
    return control_sequence(decoder, s, 2, true, final);
  }
  if (second == 'O') {
    if (s.size() == 2 && final) return {true, 2, alt_key('o')};  // Alt+O
    return control_sequence(decoder, s, 2, false, final);
  }
  if (second == '\x1b') {
    // Alt with a key that sends a sequence; only Alt+F1..F12 have PC key
    // strings. Esc twice alone is Alt+Esc, which has none.
    if (s.size() == 2) return final ? Decoded{true, 2, ""} : incomplete;
    if (s[2] != '[' && s[2] != 'O') return {true, 2, ""};
    const Decoded inner = decode_one(decoder, s.substr(1), final);
    if (!inner.complete) return incomplete;
    std::string key;
    if (inner.key.size() == 2 && inner.key[0] == '\0') {
      const int scan = static_cast<unsigned char>(inner.key[1]);
      if (scan >= 59 && scan <= 68) key = key_string(f1 + scan - 59, alt);
      if (scan == 133 || scan == 134) key = key_string(f1 + 10 + scan - 133, alt);
    }
    return {true, 1 + inner.consumed, key};
  }
  if (static_cast<unsigned char>(second) >= 0x80) {  // Alt with a UTF-8 character
    const Decoded inner = utf8_key(s.substr(1), final);
    if (!inner.complete) return incomplete;
    return {true, 1 + inner.consumed, ""};
  }
  return {true, 2, alt_key(static_cast<unsigned char>(second))};
}

Decoded decode_one(const KeyDecoder& decoder, std::string_view s, bool final) {
  const unsigned char c = static_cast<unsigned char>(s[0]);
  if (c == 0x1B) return escape_key(decoder, s, final);
  if (c == 0x00) return {true, 1, extended_key(3)};  // Ctrl+2
  if (c == 0x7F) return {true, 1, "\x08"};       // Backspace sends DEL on most terminals
  if (c < 0x80) return {true, 1, std::string(1, static_cast<char>(c))};
  return utf8_key(s, final);
}

}  // namespace

void decoder_feed(KeyDecoder& decoder, std::string_view bytes, long long at_ms) {
  decoder.pending += bytes;
  decoder.arrived_ms.insert(decoder.arrived_ms.end(), bytes.size(), at_ms);
}

std::vector<std::string> decoder_take(KeyDecoder& decoder, long long now_ms) {
  std::vector<std::string> keys;
  const std::string_view pending = decoder.pending;
  std::size_t at = 0;  // bytes decoded so far
  while (at < pending.size()) {
    // The bytes that can belong to a sequence starting here: those that
    // came within the wait of its first (they come in time order). A byte
    // beyond them, or the wait over, means nothing more can join it.
    const auto arrived = decoder.arrived_ms.begin();
    const std::size_t limit = std::min(pending.size(), at + longest_sequence);
    const std::size_t window = static_cast<std::size_t>(
        std::lower_bound(arrived + static_cast<long>(at), arrived + static_cast<long>(limit),
                         arrived[static_cast<long>(at)] + escape_wait_ms) - arrived) - at;
    const bool final = at + window < pending.size() || now_ms - arrived[static_cast<long>(at)] >= escape_wait_ms;
    const Decoded d = decode_one(decoder, pending.substr(at, window), final);
    if (!d.complete) break;
    at += d.consumed;
    if (d.cursor_report) {
      --decoder.cursor_reports_due;
      continue;
    }
    ++decoder.presses;
    if (!d.key.empty()) keys.push_back(d.key);
  }
  decoder.pending.erase(0, at);
  decoder.arrived_ms.erase(decoder.arrived_ms.begin(), decoder.arrived_ms.begin() + static_cast<long>(at));
  return keys;
}

int decoder_wait_ms(const KeyDecoder& decoder, long long now_ms) {
  if (decoder.pending.empty()) return -1;
  const long long left = decoder.arrived_ms.front() + escape_wait_ms - now_ms;
  return left < 0 ? 0 : static_cast<int>(left);
}

void decoder_clear(KeyDecoder& decoder) {
  decoder.pending.clear();
  decoder.arrived_ms.clear();
}
