// The menu on terminals of other character sets, through the terminal
// emulator library: a locale that is not UTF-8 gets the frame through the
// terminal's line-drawing set where terminfo has one, and in plain ASCII
// where it has none; never a byte of 128 or more.
#include <gtest/gtest.h>

#include <string>

#include "tests/emulated_terminal.h"

namespace {

constexpr double generous_s = 20;  // a loaded machine; the runs take well under a second

struct CharacterSetCase {
  const char* name;
  const char* locale;
  const char* term;
  // The frame's top left, top line, top right, side, separator ends and
  // bottom corners (rows 2, 2, 2, 3, 6, 6, 22, 22) as the window shows them.
  std::u32string frame;
  bool only_ascii;
};
void PrintTo(const CharacterSetCase& c, std::ostream* out) { *out << c.name; }

class CharacterSetTest : public ::testing::TestWithParam<CharacterSetCase> {};

TEST_P(CharacterSetTest, TheFrameAndTheBytesSent) {
  const CharacterSetCase& c = GetParam();
  const Environment env = {{"TERM", c.term}, {"LC_ALL", c.locale}, {"COLORTERM", ""}, {"SDL_AUDIODRIVER", "dummy"}};
  EmulatedTerminal term(BLORFT_BINARY, {}, 25, 80, env);
  const auto prompt_up = [&] { return term.text(24).find("Noise (A-Z, a-z) or <Esc> to exit ?") != std::string::npos; };
  ASSERT_TRUE(term.wait_for(generous_s, prompt_up)) << term.dump();
  const std::pair<int, int> places[] = {{2, 7}, {2, 8}, {2, 76}, {3, 7}, {6, 7}, {6, 76}, {22, 7}, {22, 76}};
  std::u32string shown;
  for (auto [row, column] : places) shown += term.glyph(row, column);
  EXPECT_EQ(shown, c.frame) << term.dump();
  // The whole top line, and the frame in its colour (bright white on black).
  for (int column = 8; column <= 75; ++column) EXPECT_EQ(term.glyph(2, column), c.frame[1]) << column;
  EXPECT_EQ(term.attribute(2, 7), 0x0F);
  EXPECT_EQ(term.text(3, 10, 30), "Blorfters and Zangers");
  term.type("\x1b");
  ASSERT_TRUE(term.wait_for_exit(std::chrono::seconds(20)));
  if (c.only_ascii) {
    const std::string& sent = term.program().terminal_output;
    for (std::size_t i = 0; i < sent.size(); ++i)
      ASSERT_LT(static_cast<unsigned char>(sent[i]), 0x80) << "byte " << i << " of what was sent";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Terminals, CharacterSetTest,
    ::testing::Values(
        CharacterSetCase{"Utf8", "C.UTF-8", "xterm", U"\u2554\u2550\u2557\u2551\u2560\u2563\u255A\u255D", false},
        // The C locale on xterm: its line-drawing set, single lines.
        CharacterSetCase{"LineDrawing", "C", "xterm", U"\u250C\u2500\u2510\u2502\u251C\u2524\u2514\u2518", true},
        // A terminal type without one: ASCII.
        CharacterSetCase{"Ascii", "C", "sun", U"+=+|++++", true},
        // A locale named but not installed here, in another character set.
        CharacterSetCase{"Latin1", "xx_YY.ISO-8859-1", "xterm", U"\u250C\u2500\u2510\u2502\u251C\u2524\u2514\u2518",
                         true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
