// What a terminal is sent for a code page 437 character, by the character
// set it takes: UTF-8 where the locale is UTF-8; anywhere else the frame
// through the terminal's line-drawing set (where terminfo describes one)
// and the nearest ASCII character for the rest. No UTF-8 byte ever goes to
// a terminal that is not in UTF-8.
#pragma once

#include <cstdint>
#include <string>

enum class CharacterSet { utf8, line_drawing, ascii };

// The terminal's line-drawing set as terminfo describes it: the sequences
// that switch to it and back (smacs, rmacs), and acsc, pairs of a VT100
// line-drawing character and the character that shows it on this terminal.
struct LineDrawing {
  std::string start, end;
  std::string pairs;
  bool present() const { return !start.empty() && !end.empty() && !pairs.empty(); }
};

// The line-drawing set of terminal type `term` (nothing for an unknown type
// or one without it). In terminfo_line_drawing.cpp.
LineDrawing terminfo_line_drawing(const char* term);

// Whether the locale that the environment chooses for LC_CTYPE encodes
// characters in UTF-8. The program's own locale is left as it was.
bool locale_is_utf8();

// The bytes for `code`; `line_drawing` tells whether they are meant in the
// terminal's line-drawing set.
struct Glyph {
  std::string bytes;
  bool line_drawing;
};
Glyph glyph_for(std::uint8_t code, CharacterSet set, const LineDrawing& drawing);

// The nearest ASCII character of a code page 437 glyph (32-126 are
// themselves).
char nearest_ascii(std::uint8_t code);
