// The terminal's line-drawing set from its terminfo entry.
#include "platform/terminal/terminal_glyphs.h"
#include "platform/terminal/terminfo_strings.h"

LineDrawing terminfo_line_drawing(const char* term) {
  LineDrawing drawing;
  // Stops a null type here, since terminfo_strings would look up $TERM for it; the drawing then
  // keeps its default values.
  if (!term || !*term) return drawing;
  const std::optional<std::vector<std::string>> found = terminfo_strings(term, {"smacs", "rmacs", "acsc"});
  if (!found) return drawing;
  drawing.start = (*found)[0];
  drawing.end = (*found)[1];
  drawing.pairs = (*found)[2];
  return drawing;
}
