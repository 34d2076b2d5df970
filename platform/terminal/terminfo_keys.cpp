// The terminal's own key sequences from its terminfo entry. Kept apart from
// the decoder: the terminfo header defines a macro for every capability name.
#include <curses.h>
#include <term.h>

#include "platform/terminal/key_decoder.h"

namespace {

std::string extended(int scan_code) { return std::string(1, '\0') + static_cast<char>(scan_code); }

}  // namespace

std::vector<KeySequence> terminfo_keys(const char* term) {
  struct Capability {
    const char* name;
    int scan_code;
  };
  static const Capability capabilities[] = {
      {"kf1", 59},   {"kf2", 60},    {"kf3", 61},   {"kf4", 62},    {"kf5", 63},   {"kf6", 64},
      {"kf7", 65},   {"kf8", 66},    {"kf9", 67},   {"kf10", 68},   {"kf11", 133}, {"kf12", 134},
      {"khome", 71}, {"kcuu1", 72},  {"kpp", 73},   {"kcub1", 75},  {"kcuf1", 77}, {"kend", 79},
      {"kcud1", 80}, {"knp", 81},    {"kich1", 82}, {"kdch1", 83},  {"kcbt", 15},
  };
  std::vector<KeySequence> keys;
  TERMINAL* previous = cur_term;
  int status = 0;
  if (setupterm(term, -1, &status) != OK) {
    set_curterm(previous);
    return keys;
  }
  for (const Capability& c : capabilities) {
    const char* bytes = tigetstr(c.name);
    // Only sequences: a key that sends one control character is decoded as that.
    if (bytes && bytes != reinterpret_cast<char*>(-1) && bytes[0] == '\x1b' && bytes[1])
      keys.push_back({bytes, extended(c.scan_code)});
  }
  TERMINAL* loaded = cur_term;
  set_curterm(previous);
  del_curterm(loaded);
  return keys;
}
