// Windows smaller than 80 x 25, through the terminal emulator library: the
// menu draws what fits and says on the last row what it needs, and comes
// back whole when the window is large enough; the usage lines work at any
// size, scrolling as a console does.
#include <gtest/gtest.h>

#include <string>

#include "tests/emulated_terminal.h"

namespace {

constexpr double generous_s = 20;  // a loaded machine; the runs take well under a second

const Environment terminal_environment = {
    {"TERM", "xterm"}, {"LC_ALL", "C.UTF-8"}, {"COLORTERM", ""}, {"SDL_AUDIODRIVER", "dummy"}};

const std::string prompt = "Noise (A-Z, a-z) or <Esc> to exit ?";

// The last row says what the window needs and what it is, in the
// terminal's own colours, and nothing else.
::testing::AssertionResult says_too_small(const EmulatedTerminal& term) {
  const int last = term.rows();
  const std::string wanted = "Window too small: " + std::to_string(term.columns()) + "x" + std::to_string(last) +
                             ", needs 80x25";
  std::string shown = term.text(last);
  while (!shown.empty() && shown.back() == ' ') shown.pop_back();
  if (shown != wanted) return ::testing::AssertionFailure() << "row " << last << " shows \"" << shown << "\"";
  for (int column = 1; column <= term.columns(); ++column)
    if (term.attribute(last, column) != -1)
      return ::testing::AssertionFailure() << "column " << column << " in attribute " << term.attribute(last, column);
  return ::testing::AssertionSuccess();
}

bool shows_whole_menu(const EmulatedTerminal& term) {
  return term.glyph(2, 7) == U'\u2554' && term.glyph(22, 76) == U'\u255D' && term.text(24).find(prompt) == 18 &&
         term.cursor_row() == 24 && term.cursor_column() == 55 && term.cursor_shown();
}

// Started small, the menu shows its top left and the notice, with the
// cursor hidden rather than on the frame; grown to 80 x 25 it is whole,
// with the prompt; shrunk again, the notice is back. Keys work throughout.
TEST(SmallTerminalTest, TheMenuSaysWhatItNeedsUntilTheWindowIsLargeEnough) {
  for (const auto& [rows, columns] : {std::pair{22, 71}, std::pair{20, 60}}) {
    SCOPED_TRACE(std::to_string(columns) + "x" + std::to_string(rows));
    EmulatedTerminal term(BLORFT_BINARY, {}, rows, columns, terminal_environment);
    ASSERT_TRUE(term.wait_for(generous_s, [&] { return says_too_small(term) && term.glyph(2, 7) == U'\u2554'; }))
        << says_too_small(term) << "\n" << term.dump();
    term.wait_for(0.3, [] { return false; });  // a moment for anything drawn later
    EXPECT_TRUE(says_too_small(term)) << term.dump();
    EXPECT_FALSE(term.cursor_shown()) << "at " << term.cursor_row() << "," << term.cursor_column();
    EXPECT_EQ(term.text(3, 10, columns), std::string("Blorfters and Zangers and Off-Key Loud Clangers and Things that")
                                             .substr(0, static_cast<std::size_t>(columns - 9)));
    // The frame's rows above the notice, in their colours.
    EXPECT_EQ(term.glyph(rows - 1, 7), U'\u2551');
    EXPECT_EQ(term.attribute(rows - 1, 7), 0x0F);

    term.type("A");  // a key is taken and echoed, though not shown yet
    ASSERT_NO_FATAL_FAILURE(term.resize(25, 80));
    ASSERT_TRUE(term.wait_for(generous_s, [&] { return shows_whole_menu(term) && term.glyph(24, 55) == U'A'; }))
        << term.dump();
    EXPECT_EQ(term.text(25).find_first_not_of(' '), std::string::npos) << term.text(25);

    ASSERT_NO_FATAL_FAILURE(term.resize(24, 80));
    ASSERT_TRUE(term.wait_for(generous_s, [&] { return says_too_small(term) && !term.cursor_shown(); })) << term.dump();
    term.type("\x1b");
    ASSERT_TRUE(term.wait_for_exit(std::chrono::seconds(20)));
    term.wait_for(0.2, [] { return false; });  // what was sent last
    EXPECT_TRUE(term.cursor_shown());
    EXPECT_EQ(term.text(24).find_first_not_of(' '), std::string::npos) << "not cleared: " << term.text(24);
  }
}

// In a 22-row window whose cursor is at the bottom (a shell that printed 30
// lines), both usage lines appear whole, one below the other, as the rows
// above scroll up; in a narrow window they wrap as a console's text does.
TEST(SmallTerminalTest, TheUsageLinesAppearWholeAtAnySize) {
  const std::string first = "enter 'command' for menu prompt;";
  const std::string second = "enter 'command n' for sound selection 'n'.";
  std::string history;
  for (int line = 1; line <= 30; ++line) history += std::to_string(line) + "\r\n";
  for (const auto& [rows, columns] : {std::pair{22, 80}, std::pair{10, 30}}) {
    SCOPED_TRACE(std::to_string(columns) + "x" + std::to_string(rows));
    EmulatedTerminal term(BLORFT_BINARY, {"?"}, rows, columns, terminal_environment, history);
    ASSERT_TRUE(term.wait_for_exit(std::chrono::seconds(20)));
    term.wait_for(0.2, [] { return false; });  // what was sent last
    std::string screen;
    for (int row = 1; row <= rows; ++row) {
      std::string text = term.text(row);
      while (!text.empty() && text.back() == ' ') text.pop_back();
      screen += text + (static_cast<int>(text.size()) == columns ? "" : "\n");
    }
    const std::size_t at = screen.find(first + "\n" + second + "\n");
    EXPECT_NE(at, std::string::npos) << term.dump();
    // The history scrolled up above them, its last line right before.
    EXPECT_EQ(screen.rfind("30\n", at), at - 3) << term.dump();
    EXPECT_TRUE(term.cursor_shown());
    EXPECT_EQ(term.cursor_column(), 1);
  }
}

}  // namespace
