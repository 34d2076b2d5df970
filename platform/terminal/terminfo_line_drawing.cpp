// The terminal's line-drawing set from its terminfo entry. Kept apart from
// the glyphs: the terminfo header defines a macro for every capability name.
#include <curses.h>
#include <term.h>

#include "platform/terminal/terminal_glyphs.h"

namespace {

// A string capability without its padding ("$<5>"), which only slow
// terminals of old needed; empty when the entry has none.
std::string capability(const char* name) {
  const char* bytes = tigetstr(name);
  if (!bytes || bytes == reinterpret_cast<char*>(-1)) return "";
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

LineDrawing terminfo_line_drawing(const char* term) {
  LineDrawing drawing;
  if (!term || !*term) return drawing;
  TERMINAL* previous = cur_term;
  int status = 0;
  if (setupterm(term, -1, &status) != OK) {
    set_curterm(previous);
    return drawing;
  }
  drawing.start = capability("smacs");
  drawing.end = capability("rmacs");
  drawing.pairs = capability("acsc");
  TERMINAL* loaded = cur_term;
  set_curterm(previous);
  del_curterm(loaded);
  return drawing;
}
