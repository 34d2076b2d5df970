// The bytes the terminal receives for screen operations, exactly.
#include "platform/terminal/terminal_screen.h"

#include <gtest/gtest.h>

#include <string>

#include "console/text_console.h"
#include "platform/terminal/cp437.h"
#include "platform/terminal/terminal_modes.h"
#include "tests/test_support.h"

namespace {

const std::string grey = "\x1b[0;37;40m";
const std::string own = "\x1b[0m";  // the terminal's own colours
const std::string hide = "\x1b[?25l";
std::string at(int row, int column) { return "\x1b[" + std::to_string(row) + ";" + std::to_string(column) + "H"; }
std::string blanks(int n) { return std::string(static_cast<std::size_t>(n), ' '); }

class TerminalRenderTest : public ::testing::Test {
 protected:
  std::string bytes;
  void SetUp() override { watch_run_end(); }
  void TearDown() override { terminal_screen_close(); }
  // A console started with the cursor at (row, column) on a terminal of
  // terminal_rows x 80.
  void start(int row, int column, int terminal_rows = 25, bool truecolor = false, ConsoleUse use = ConsoleUse::menu) {
    console_setup_detached(25, 80, row, column, use);
    terminal_screen_capture(&bytes, terminal_rows, 80, truecolor);
  }
  // The bytes of one operation.
  template <typename F>
  std::string sent(F&& operation) {
    bytes.clear();
    operation();
    return bytes;
  }
};

TEST_F(TerminalRenderTest, PrintingWritesTheGlyphsAndHidesTheCursor) {
  start(10, 1);
  EXPECT_EQ(sent([] { print_text("Hi"); }), at(10, 1) + grey + "Hi" + hide);
  // The line end moves the cursor; nothing else changes.
  EXPECT_EQ(sent([] { print_line(""); }), at(11, 1));
  EXPECT_EQ(sent([] { set_foreground(14); }), "");
  // Code page 437 as UTF-8, the colour sent once.
  EXPECT_EQ(sent([] { print_text("\xc9\xcd\xbb"); }), "\x1b[0;93;40m\xe2\x95\x94\xe2\x95\x90\xe2\x95\x97");
  EXPECT_EQ(sent([] { place_cursor(24, 55, 1); }), at(24, 55) + "\x1b[?25h");
  EXPECT_EQ(sent([] { place_cursor(3, 80); }), at(3, 80));
  // Past the last column the cursor is shown in the last column.
  EXPECT_EQ(sent([] { print_text("x"); }), "x" + at(3, 80));
}

// Outside UTF-8 the frame goes through the line-drawing set, switched on
// for the run of lines and off again before the operation ends.
TEST_F(TerminalRenderTest, TheLineDrawingSetIsLeftAtTheEndOfEveryOperation) {
  start(10, 1);
  terminal_screen_characters(CharacterSet::line_drawing, LineDrawing{"\x1b(0", "\x1b(B", "llqqkkxx"});
  EXPECT_EQ(sent([] { print_text("\xc9\xcd\xbb"); }), at(10, 1) + grey + "\x1b(0lqk" + hide + "\x1b(B");
  EXPECT_EQ(sent([] { print_text("\xba A \x82"); }), "\x1b(0x\x1b(B A e");
  terminal_screen_characters(CharacterSet::ascii, LineDrawing{});
  EXPECT_EQ(sent([] { print_text("\xc9\xcd\xbb"); }), "+=+");
}

TEST_F(TerminalRenderTest, ALineEndOnTheRegionBottomScrollsTheTerminalsOwnRegion) {
  start(24, 1);
  EXPECT_EQ(sent([] { print_line("a"); }),
            at(24, 1) + grey + "a" +
                // rows 1-24 scroll with what the terminal showed before the run
                "\x1b[1;24r" + at(24, 1) + "\x1b" "D" "\x1b[r" +
                // the new row blank on black, drawn explicitly
                at(24, 1) + blanks(80) + at(24, 1) + hide);
}

TEST_F(TerminalRenderTest, AStartOnTheLastRowScrollsOnceBeforeTheFirstCharacter) {
  start(25, 1);
  const std::string scroll = "\x1b[1;24r" + at(24, 1) + "\x1b" "D" "\x1b[r" + at(24, 1);
  EXPECT_EQ(sent([] { print_text("?"); }), scroll + grey + blanks(80) + at(24, 1) + "?" + hide);
}

TEST_F(TerminalRenderTest, ASmallerTerminalShowsTheCellsThatFitAndScrollsWhatItShows) {
  start(5, 1, 20);
  place_cursor(21, 1);
  print_text("row 21");
  place_cursor(24, 1);
  // Row 20 of the terminal shows row 20 of the model after the scroll: the
  // former row 21.
  EXPECT_EQ(sent([] { print_line(""); }),
            "\x1b[1;20r" + at(20, 1) + "\x1b" "D" "\x1b[r" + at(20, 1) + grey + "row 21" + at(20, 1));
  // Nothing of row 24 reaches the terminal; the cursor stays on its last row.
  EXPECT_EQ(sent([] { print_text("hidden"); }), at(20, 7));
}

// A terminal too small for the screen it needs shows the rows that fit
// above its last row, and there, in its own colours, what it needs; a
// cursor whose cell is not shown is hidden.
TEST_F(TerminalRenderTest, ATerminalTooSmallSaysSoOnItsLastRow) {
  start(1, 1, 20);
  terminal_screen_require(25, 80);
  const std::string notice = at(20, 1) + own + "Window too small: 80x20, needs 80x25\x1b[K";
  std::string expected;
  for (int row = 1; row <= 19; ++row) expected += at(row, 1) + (row == 1 ? grey : "") + blanks(80);
  EXPECT_EQ(sent([] { clear_screen(); }), expected + at(1, 1) + hide + notice + at(1, 1));
  // Row 24's prompt is not shown, nor its cursor; the notice stays.
  EXPECT_EQ(sent([] {
              place_cursor(24, 19, 1);
              print_text("prompt");
            }),
            "");
  EXPECT_EQ(sent([] { place_cursor(19, 5); }), at(19, 5) + "\x1b[?25h");
  // Scrolling the region moves only the rows above the notice.
  EXPECT_EQ(sent([] { place_cursor(24, 1); }), hide);
  EXPECT_EQ(sent([] { print_line(""); }).substr(0, 7), "\x1b[1;19r");
  // Large enough again: the notice goes with the display's clear.
  terminal_screen_resize(25, 80);
  terminal_screen_flush();
  EXPECT_EQ(bytes.find("needs"), std::string::npos);
  // A narrow one gets the sizes, as much as fit.
  terminal_screen_resize(20, 30);
  EXPECT_NE(sent([] { terminal_screen_flush(); }).find(at(20, 1) + own + "30x20, needs 80x25\x1b[K"), std::string::npos);
  terminal_screen_resize(20, 10);
  EXPECT_NE(sent([] { terminal_screen_flush(); }).find(own + "10x20, nee\x1b[K"), std::string::npos);
}

TEST_F(TerminalRenderTest, ClearScreenDrawsEveryCellOnBlack) {
  start(10, 1);
  std::string expected;
  for (int row = 1; row <= 25; ++row) expected += at(row, 1) + (row == 1 ? grey : "") + blanks(80);
  EXPECT_EQ(sent([] { clear_screen(); }), expected + at(1, 1) + hide);
}

// The menu screen leaves nothing of its colours: the way out clears the
// screen in the terminal's own colours. Elsewhere the screen stays.
TEST_F(TerminalRenderTest, GivingBackResetsColoursAndShowsTheCursor) {
  struct Case {
    ConsoleUse use;
    std::string sent;
  };
  const Case cases[] = {
      {ConsoleUse::menu, own + "\x1b[2J" + at(1, 1) + "\x1b[?25h"},
      {ConsoleUse::usage, own + at(10, 2) + "\x1b[?25h"},
      {ConsoleUse::command_line, own + at(10, 2) + "\x1b[?25h"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.use));
    start(10, 1, 25, false, c.use);
    set_foreground(12);
    print_text("x");
    EXPECT_EQ(sent([] { restore_console(); }), c.sent);
    EXPECT_EQ(sent([] { print_text("after"); }), "");
  }
}

// Outside the menu the start colours are the terminal's own, for text and
// for the rows scrolled in; other colours stay the attribute's.
TEST_F(TerminalRenderTest, OutsideTheMenuTheStartColoursAreTheTerminalsOwn) {
  for (ConsoleUse use : {ConsoleUse::usage, ConsoleUse::command_line}) {
    SCOPED_TRACE(static_cast<int>(use));
    start(24, 1, 25, false, use);
    EXPECT_EQ(sent([] { print_line("enter"); }),
              at(24, 1) + own + "enter" + "\x1b[1;24r" + at(24, 1) + "\x1b" "D" "\x1b[r" + at(24, 1) + blanks(80) +
                  at(24, 1) + hide);
    set_foreground(14);
    EXPECT_EQ(sent([] { print_text("y"); }), "\x1b[0;93;40my");
  }
}

TEST(AttributeSequenceTest, PcColoursInPcOrder) {
  struct Case {
    std::uint8_t attribute;
    const char* sixteen;
    const char* truecolor;
  };
  const Case cases[] = {
      {0x00, "\x1b[0;30;40m", "\x1b[0;38;2;0;0;0;48;2;0;0;0m"},
      {0x01, "\x1b[0;34;40m", "\x1b[0;38;2;0;0;170;48;2;0;0;0m"},        // blue
      {0x04, "\x1b[0;31;40m", "\x1b[0;38;2;170;0;0;48;2;0;0;0m"},        // red
      {0x06, "\x1b[0;33;40m", "\x1b[0;38;2;170;85;0;48;2;0;0;0m"},       // brown
      {0x07, "\x1b[0;37;40m", "\x1b[0;38;2;170;170;170;48;2;0;0;0m"},    // light grey
      {0x08, "\x1b[0;90;40m", "\x1b[0;38;2;85;85;85;48;2;0;0;0m"},       // dark grey
      {0x0C, "\x1b[0;91;40m", "\x1b[0;38;2;255;85;85;48;2;0;0;0m"},      // light red
      {0x0E, "\x1b[0;93;40m", "\x1b[0;38;2;255;255;85;48;2;0;0;0m"},     // yellow
      {0x0F, "\x1b[0;97;40m", "\x1b[0;38;2;255;255;255;48;2;0;0;0m"},    // bright white
      {0x8F, "\x1b[0;97;40;5m", "\x1b[0;38;2;255;255;255;48;2;0;0;0;5m"},  // blinking
      {0x1E, "\x1b[0;93;44m", "\x1b[0;38;2;255;255;85;48;2;0;0;170m"},   // on blue
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.attribute));
    EXPECT_EQ(attribute_sequence(c.attribute, false), c.sixteen);
    EXPECT_EQ(attribute_sequence(c.attribute, true), c.truecolor);
  }
}

TEST(CodePageTest, GlyphsOfTheMenuAndBack) {
  const std::pair<int, char32_t> frame[] = {{186, 0x2551}, {187, 0x2557}, {188, 0x255D}, {185, 0x2563},
                                            {200, 0x255A}, {201, 0x2554}, {204, 0x2560}, {205, 0x2550}};
  for (auto [code, glyph] : frame) {
    EXPECT_EQ(cp437_to_unicode(static_cast<std::uint8_t>(code)), glyph);
    EXPECT_EQ(cp437_from_unicode(glyph), code);
  }
  // Every code above 127 has its own glyph, found again from it.
  for (int code = 128; code < 256; ++code)
    EXPECT_EQ(cp437_from_unicode(cp437_to_unicode(static_cast<std::uint8_t>(code))), code);
  EXPECT_EQ(cp437_to_unicode('A'), U'A');
  EXPECT_EQ(cp437_from_unicode(0x20AC), std::nullopt);  // the euro sign has no place
}

TEST(CursorReportTest, TheAnswerIsTakenOutOfWhatTheTerminalSent) {
  struct Case {
    std::string bytes;
    bool found;
    int row, column;
    std::string left;
  };
  const Case cases[] = {
      {"\x1b[12;40R", true, 12, 40, ""},
      {"ab\x1b[1;1Rc", true, 1, 1, "abc"},
      {"\x1b[A\x1b[25;80R", true, 25, 80, "\x1b[A"},
      {"\x1b[12;40", false, 0, 0, "\x1b[12;40"},
      {"\x1b[;5R", false, 0, 0, "\x1b[;5R"},
  };
  for (const Case& c : cases) {
    std::string bytes = c.bytes;
    int row = 0, column = 0;
    EXPECT_EQ(take_cursor_report(&bytes, &row, &column), c.found);
    EXPECT_EQ(row, c.row);
    EXPECT_EQ(column, c.column);
    EXPECT_EQ(bytes, c.left);
  }
}

}  // namespace
