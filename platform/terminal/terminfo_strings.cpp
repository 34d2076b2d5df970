// Kept apart from the rest: the terminfo header defines a macro for every
// capability name.
#include "platform/terminal/terminfo_strings.h"

#include <curses.h>
#include <term.h>

namespace {

// ESC "[H$<5>" becomes ESC "[H"; a "$<" that is never closed stays as text.
std::string without_padding(const char* bytes) {
  std::string text;
  for (const char* p = bytes; *p; ++p) {
    if (p[0] == '$' && p[1] == '<') {
      const char* close = p + 2;
      while (*close && *close != '>') ++close;
      if (*close) {
        p = close;
        continue;
      }
    }
    text += *p;
  }
  return text;
}

}  // namespace

std::optional<std::vector<std::string>> terminfo_strings(const char* term,
                                                         const std::vector<const char*>& names) {
  TERMINAL* previous = cur_term;
  int status = 0;
  // With a status pointer given, setupterm reports failure by its result instead of ending the
  // process.
  if (setupterm(term, -1, &status) != OK) {
    set_curterm(previous);
    return std::nullopt;
  }
  std::vector<std::string> values;
  for (const char* name : names) {
    const char* bytes = tigetstr(name);
    // tigetstr gives null for an absent capability and -1 for a name that is no string capability.
    values.push_back(bytes && bytes != reinterpret_cast<char*>(-1) ? without_padding(bytes) : "");
  }
  TERMINAL* loaded = cur_term;
  // The previous terminal is current again before the loaded one is freed, so cur_term never
  // points at freed memory.
  set_curterm(previous);
  del_curterm(loaded);
  return values;
}
