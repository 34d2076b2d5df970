// What a terminal is sent for each code page 437 character by the
// character set it takes, the line-drawing set read from terminfo, and the
// locale's character set.
#include "platform/terminal/terminal_glyphs.h"

#include <gtest/gtest.h>
#include <locale.h>

#include <cstdlib>
#include <string>

#include "platform/terminal/cp437.h"

namespace {

// xterm's line-drawing set.
const LineDrawing vt100{"\x1b(0", "\x1b(B", "``aaffggiijjkkllmmnnooppqqrrssttuuvvwwxxyyzz{{||}}~~"};

TEST(TerminalGlyphsTest, TheMenusFrameInEveryCharacterSet) {
  // The frame's codes: corners, sides, the separator's ends.
  const std::string codes = "\xC9\xCD\xBB\xBA\xCC\xB9\xC8\xBC";
  struct Case {
    CharacterSet set;
    LineDrawing drawing;
    std::string shown;  // what each code gives, one character each
    bool line_drawing;
  };
  const Case cases[] = {
      {CharacterSet::line_drawing, vt100, "lqkxtumj", true},
      // A terminal whose set shows the lines under other characters.
      {CharacterSet::line_drawing, {"\x0e", "\x0f", "lLqQkKxXtTuUmMjJ"}, "LQKXTUMJ", true},
      {CharacterSet::ascii, {}, "+=+|++++", false},
      // A set that lacks them falls back to ASCII.
      {CharacterSet::line_drawing, {"\x1b(0", "\x1b(B", "aa"}, "+=+|++++", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    for (std::size_t i = 0; i < codes.size(); ++i) {
      const Glyph glyph = glyph_for(static_cast<std::uint8_t>(codes[i]), c.set, c.drawing);
      EXPECT_EQ(glyph.bytes, std::string(1, c.shown[i])) << i;
      EXPECT_EQ(glyph.line_drawing, c.line_drawing) << i;
    }
  }
  // UTF-8 terminals get the glyphs as Unicode.
  EXPECT_EQ(glyph_for(0xC9, CharacterSet::utf8, vt100).bytes, "\xE2\x95\x94");
  EXPECT_FALSE(glyph_for(0xC9, CharacterSet::utf8, vt100).line_drawing);
}

// Never a byte of 128 or more to a terminal that is not in UTF-8, for any
// code; ASCII stays itself, and the other glyphs get a near character.
TEST(TerminalGlyphsTest, OnlyAsciiOutsideUtf8) {
  for (CharacterSet set : {CharacterSet::line_drawing, CharacterSet::ascii})
    for (int code = 0; code < 256; ++code) {
      const Glyph glyph = glyph_for(static_cast<std::uint8_t>(code), set, vt100);
      ASSERT_EQ(glyph.bytes.size(), 1u) << code;
      const unsigned char byte = static_cast<unsigned char>(glyph.bytes[0]);
      EXPECT_TRUE(byte >= 32 && byte < 127) << code << " gives " << int(byte);
      if (code >= 32 && code < 127) {
        EXPECT_EQ(byte, code);
      }
    }
  const std::pair<int, char> nearest[] = {{0x82, 'e'}, {0x80, 'C'}, {0x9A, 'U'}, {0xA4, 'n'}, {0xE1, 's'},
                                          {0xE3, 'p'}, {0xF1, '+'}, {0xF8, 'o'}, {0xFD, '2'}, {0xC4, '-'},
                                          {0xB3, '|'}, {0xDB, '#'}, {0xFF, ' '}, {0x7F, '^'}};
  for (auto [code, ascii] : nearest) EXPECT_EQ(nearest_ascii(static_cast<std::uint8_t>(code)), ascii) << code;
  // In the line-drawing set, what it has beyond lines: degree, plus-minus.
  EXPECT_EQ(glyph_for(0xF8, CharacterSet::line_drawing, vt100).bytes, "f");
  EXPECT_EQ(glyph_for(0xF1, CharacterSet::line_drawing, vt100).bytes, "g");
  EXPECT_FALSE(glyph_for(0x82, CharacterSet::line_drawing, vt100).line_drawing);
}

TEST(TerminalGlyphsTest, TheLineDrawingSetComesFromTerminfo) {
  const LineDrawing xterm = terminfo_line_drawing("xterm");
  EXPECT_EQ(xterm.start, "\x1b(0");
  EXPECT_EQ(xterm.end, "\x1b(B");
  EXPECT_NE(xterm.pairs.find("ll"), std::string::npos);
  EXPECT_TRUE(xterm.present());
  const LineDrawing linux_console = terminfo_line_drawing("linux");
  EXPECT_EQ(linux_console.start, "\x0e");
  EXPECT_EQ(linux_console.end, "\x0f");
  // Types without one, and no type at all.
  for (const char* term : {"sun", "dumb", "no-such-terminal", ""}) {
    SCOPED_TRACE(term);
    EXPECT_FALSE(terminfo_line_drawing(term).present());
  }
  EXPECT_FALSE(terminfo_line_drawing(nullptr).present());
}

TEST(TerminalGlyphsTest, TheLocaleSaysWhetherTheTerminalTakesUtf8) {
  struct Case {
    const char* lc_all;
    bool utf8;
  };
  const Case cases[] = {
      {"C.UTF-8", true},
      {"C", false},
      {"POSIX", false},
      // Named but not installed here: the name tells.
      {"xx_YY.UTF-8", true},
      {"xx_YY.utf8", true},
      {"xx_YY.ISO-8859-1", false},
  };
  const std::string before = setlocale(LC_CTYPE, nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lc_all);
    setenv("LC_ALL", c.lc_all, 1);
    EXPECT_EQ(locale_is_utf8(), c.utf8);
    EXPECT_EQ(setlocale(LC_CTYPE, nullptr), before) << "the program's locale changed";
  }
  unsetenv("LC_ALL");
}

}  // namespace
