#include "platform/terminal/terminal_glyphs.h"

#include <langinfo.h>
#include <locale.h>

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "platform/terminal/cp437.h"

namespace {

// The nearest ASCII character of the codes 0-31 (their pictures), and of
// 128-255: letters without their accents, Greek by its sound, the frame as
// + - | and = for the double horizontal line, shades and blocks as #.
constexpr char low_ascii[33] = " oo****.#o#*****><|!PS_|^v><L-^v";
constexpr char high_ascii[129] =
    "CueaaaaceeeiiiAA"   // 80
    "EaAooouuyOUcLYPf"   // 90
    "aiounNao?--//!<>"   // A0
    ".:#|++++++|+++++"   // B0
    "++++-++++++++=++"   // C0
    "+++++++++++#####"   // D0
    "asGpSsutFOOd8fen"   // E0
    "=+><||/~o..vn2# ";  // F0

// The VT100 line-drawing character of a code page 437 glyph, 0 for none:
// single and double lines alike by their shape.
char vt100_line_drawing(std::uint8_t code) {
  // 179 to 218: the box characters.
  static constexpr char boxes[41] =
      "xuuukkuxkjjjk"    // B3 to BF
      "mvwtqnttmlvwtqnv" // C0 to CF
      "vwwmmllnnjl";     // D0 to DA
  if (code >= 0xB3 && code <= 0xDA) return boxes[code - 0xB3];
  switch (code) {
    case 0xB0: case 0xB1: case 0xB2: return 'a';  // shades: the checker board
    case 0xDB: return '0';                        // full block
    case 0x9C: return '}';                        // pound sign
    case 0xE3: return '{';                        // pi
    case 0xF1: return 'g';                        // plus or minus
    case 0xF2: return 'z';                        // greater or equal
    case 0xF3: return 'y';                        // less or equal
    case 0xF8: return 'f';                        // degree
    case 0xF9: case 0xFA: return '~';             // bullet
    default: return 0;
  }
}

// The character that shows VT100 line-drawing character `wanted` on the
// terminal, 0 when it has none.
char terminal_line_drawing(char wanted, const std::string& pairs) {
  for (std::size_t i = 0; i + 1 < pairs.size(); i += 2)
    if (pairs[i] == wanted) return pairs[i + 1];
  return 0;
}

// A locale that is named but not installed here (a terminal reached over
// ssh from elsewhere) still says by its name what its terminal takes.
bool locale_name_is_utf8() {
  const char* name = nullptr;
  for (const char* variable : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    name = std::getenv(variable);
    if (name && *name) break;
  }
  if (!name) return false;
  std::string lower;
  for (const char* p = name; *p; ++p) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(*p)));
  return lower.find("utf-8") != std::string::npos || lower.find("utf8") != std::string::npos;
}

}  // namespace

bool locale_is_utf8() {
  const char* current = setlocale(LC_CTYPE, nullptr);
  const std::string previous = current ? current : "C";
  bool utf8 = false;
  if (setlocale(LC_CTYPE, ""))
    utf8 = std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0;
  else
    utf8 = locale_name_is_utf8();
  setlocale(LC_CTYPE, previous.c_str());
  return utf8;
}

char nearest_ascii(std::uint8_t code) {
  if (code < 32) return low_ascii[code];
  if (code == 127) return '^';  // the house
  if (code < 128) return static_cast<char>(code);
  return high_ascii[code - 128];
}

Glyph glyph_for(std::uint8_t code, CharacterSet set, const LineDrawing& drawing) {
  if (set == CharacterSet::utf8) return {utf8_of(cp437_to_unicode(code)), false};
  if (set == CharacterSet::line_drawing && drawing.present()) {
    if (const char wanted = vt100_line_drawing(code))
      if (const char shown = terminal_line_drawing(wanted, drawing.pairs)) return {std::string(1, shown), true};
  }
  return {std::string(1, nearest_ascii(code)), false};
}
