// The menu screen as draw_menu_screen leaves it, cell by cell.
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "console/text_console.h"
#include "control/menu_screen.h"
#include "test_support.h"

namespace {

// The frame as it must stand on rows 2 to 22, written with the Unicode
// box characters for the reader.
const std::array<std::string, 21> expected_frame = {
    "      ╔════════════════════════════════════════════════════════════════════╗",
    "      ║                                                                    ║",
    "      ║                                                                    ║",
    "      ║                                                                    ║",
    "      ╠════════════════════════════════════════════════════════════════════╣",
    "      ║  A  Cuckoo         N  Chang          a  Boingee 1      n  Mew      ║",
    "      ║  B  Zap            O  Oh!            b  Boingee 2      o  Tweet    ║",
    "      ║  C  Tifweet        P  Space 1        c  Boingee 3      p  Phone 1  ║",
    "      ║  D  Zang 1         Q  Space 2        d  Boingee 4      q  Phone 2  ║",
    "      ║  E  Zang 2         R  Gurgle         e  Uhoh 1         r  Wolf     ║",
    "      ║  F  Zang 3         S  Spectre        f  Uhoh 2         s  Siren    ║",
    "      ║  G  Zang 4         T  Grup 1         g  Uhoh 3         t  Fweet    ║",
    "      ║  H  Downer 1       U  Grup 2         h  Uhoh 4         u  Zhoup    ║",
    "      ║  I  Downer 2       V  Chirp          i  Bob White      v  Vrowr    ║",
    "      ║  J  Downer 3       W  Waver          j  Whung          w  Zhou     ║",
    "      ║  K  UpScale 1      X  Tweedle        k  Kazango        x  Art      ║",
    "      ║  L  UpScale 2      Y  Blurp          l  Who 1          y  Coo      ║",
    "      ║  M  UpScale 3      Z  Whoople        m  Who 2          z  Blorft   ║",
    "      ║                                                                    ║",
    "      ║           F10 - Calcophony       Numerics - Random Sounds          ║",
    "      ╚════════════════════════════════════════════════════════════════════╝",
};
// The 63 characters fill columns 10 to 72 of row 3, which is where the 63 in the substr and the 72
// used as the banner's end come from.
const std::string banner_1 = "Blorfters and Zangers and Off-Key Loud Clangers and Things that";
// The three trailing blanks count: 25 characters from column 10 end at column 34, so the first
// credit text starts at column 35.
const std::string banner_2_start = "go Bleep in the Night.   ";
// 36 characters including the last blank: printed from column 19 they end at column 54 and leave
// the cursor at 55.
const std::string prompt = "Noise (A-Z, a-z) or <Esc> to exit ? ";

// UTF-8 text with the double-line box characters to code page 437 bytes.
std::string to_cp437(const std::string& text) {
  // Each key takes three bytes in UTF-8, which is why the loop below compares and skips three at a
  // time. A box character missing from this table would be copied as three bytes and make its line
  // too long.
  static const std::array<std::pair<const char*, char>, 8> box = {{
      {"║", '\xBA'}, {"╗", '\xBB'}, {"╝", '\xBC'}, {"╣", '\xB9'},
      {"╚", '\xC8'}, {"╔", '\xC9'}, {"╠", '\xCC'}, {"═", '\xCD'},
  }};
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    bool matched = false;
    for (const auto& [utf8, code] : box) {
      // Near the end of the text compare takes only the bytes that are left, so a short remainder
      // simply fails to match.
      if (text.compare(i, 3, utf8) == 0) {
        out += code;
        i += 3;
        matched = true;
        break;
      }
    }
    if (!matched) out += text[i++];
  }
  return out;
}

// The characters and the colours of one row as the model holds them.
std::string row_text(int row) {
  std::string text;
  // Columns count from 1 and the string from 0, so column c is at index c - 1. The cast gives
  // codes above 0x7F the same char value as the literals in to_cp437, so the two compare equal
  // whether or not char is signed.
  for (int column = 1; column <= 80; ++column) text += char(screen_cell(row, column).character);
  return text;
}
int colour_at(int row, int column) { return screen_cell(row, column).attribute; }

// Where the run starts: the cursor's row, and whether the screen already
// holds text. On the last row the console owes one scroll to its first
// operation, which draw_menu_screen then makes.
struct Start {
  int cursor_row;
  bool screen_full;
};

// Every TEST_P below runs once for each Start, on a screen drawn afresh, so the same cells are
// expected whatever stood there before.
class MenuScreenTest : public ::testing::TestWithParam<Start> {
 protected:
  void SetUp() override {
    watch_run_end();
    console_setup_detached(25, 80, GetParam().cursor_row, 1);
    if (GetParam().screen_full) {
      // Filling with "x" makes any cell that the drawing fails to clear show up in the row
      // comparisons. Row 25 gets 79 characters, not 80, so the print stops short of the screen's
      // last cell. The fill also moves the cursor, so this case no longer draws from cursor_row.
      for (int row = 1; row <= 25; ++row) {
        place_cursor(row, 1);
        print_text(std::string(row == 25 ? 79 : 80, 'x'));
      }
      // The tests expect 7 in the cells outside the frame, banner and prompt, so that colour is in
      // force before drawing starts.
      set_foreground(7);
    }
    draw_menu_screen();
  }
};

TEST_P(MenuScreenTest, FrameLinesFillRowsTwoToTwentyTwoInBrightWhite) {
  for (int i = 0; i < 21; ++i) {
    const int row = 2 + i;
    const std::string expected = to_cp437(expected_frame[i]);
    // Six blanks and 70 frame characters. A box character left unconverted would fail here, before
    // the cell comparison.
    ASSERT_EQ(expected.size(), 76u) << "row " << row;
    std::string shown = row_text(row);
    if (row >= 3 && row <= 5) {
      // The banner covers part of the interior; compare the frame around it.
      const int banner_end = row == 5 ? 62 : 72;
      // Index 9 is column 10. Rows 3 and 4 lose 63 cells and row 5 loses 53, so what follows the
      // banner, such as columns 63 to 75 of row 5, is still compared with the blank interior.
      shown.replace(9, banner_end - 9, banner_end - 9, ' ');
    }
    EXPECT_EQ(shown, expected + "    ") << "row " << row;
    // The blanks of columns 1 to 6 are printed too, in the frame's colour.
    for (int column = 1; column <= 76; ++column) {
      const bool banner_cell = row >= 3 && row <= 5 && column >= 10 && column <= (row == 5 ? 62 : 72);
      if (!banner_cell) {
        EXPECT_EQ(colour_at(row, column), 15) << "row " << row << " column " << column;
      }
    }
    // The frame's lines end at column 76; colour 15 in these four cells would mean that the line
    // was printed too long.
    for (int column = 77; column <= 80; ++column) EXPECT_EQ(colour_at(row, column), 7) << row << "," << column;
  }
}

TEST_P(MenuScreenTest, BannerInYellowInsideTheFrame) {
  EXPECT_EQ(row_text(3).substr(9, 63), banner_1);
  EXPECT_EQ(row_text(4).substr(9, banner_2_start.size()), banner_2_start);
  // The two credit texts: row 4 columns 35 to 72, row 5 columns 24 to 62,
  // each starting and ending with a printed character, naming this program.
  const std::string credit_1 = row_text(4).substr(34, 38);
  const std::string credit_2 = row_text(5).substr(23, 39);
  // Printed characters at both ends pin the position: a text shifted by one column, or one
  // character short, would put a blank at an end.
  for (const std::string& credit : {credit_1, credit_2}) {
    EXPECT_NE(credit.front(), ' ') << credit;
    EXPECT_NE(credit.back(), ' ') << credit;
  }
  // The two texts are joined so that the name may stand in either of them.
  EXPECT_NE((credit_1 + credit_2).find("blorft"), std::string::npos);
  // Columns 10 to 23 look empty, but the colour loop below expects 14 there too: these blanks
  // belong to the banner and are not left over from the frame.
  EXPECT_EQ(row_text(5).substr(9, 14), std::string(14, ' '));
  for (int row = 3; row <= 5; ++row) {
    const int banner_end = row == 5 ? 62 : 72;
    for (int column = 10; column <= banner_end; ++column)
      EXPECT_EQ(colour_at(row, column), 14) << "row " << row << " column " << column;
    // The banner must stop before the right border. On rows 3 and 4 this leaves columns 73 to 75,
    // on row 5 columns 63 to 75.
    for (int column = banner_end + 1; column <= 75; ++column)
      EXPECT_EQ(screen_cell(row, column).character, ' ') << "row " << row << " column " << column;
    EXPECT_EQ(screen_cell(row, 7).character, 0xBA);
    EXPECT_EQ(screen_cell(row, 76).character, 0xBA);
  }
}

TEST_P(MenuScreenTest, PromptOnRowTwentyFourWithTheCursorBehindIt) {
  const std::string row = row_text(24);
  // 18 blanks, 36 prompt characters and 26 blanks make the 80 columns.
  EXPECT_EQ(row, std::string(18, ' ') + prompt + std::string(26, ' '));
  for (int column = 1; column <= 80; ++column) {
    const bool prompt_cell = column >= 19 && column <= 54;
    EXPECT_EQ(colour_at(24, column), prompt_cell ? 14 : 7) << "column " << column;
  }
  const ConsoleView view = console_view();
  EXPECT_EQ(view.cursor_row, 24);
  EXPECT_EQ(view.cursor_column, 55);
  EXPECT_TRUE(view.cursor_visible);
  // The prompt's colour stays in force after the drawing, so text printed next comes out in 14
  // unless the colour is changed.
  EXPECT_EQ(view.foreground, 14);
}

TEST_P(MenuScreenTest, RowsOneTwentyThreeAndTwentyFiveStayBlank) {
  for (int row : {1, 23, 25}) {
    EXPECT_EQ(row_text(row), std::string(80, ' ')) << "row " << row;
    for (int column = 1; column <= 80; ++column) EXPECT_EQ(colour_at(row, column), 7);
  }
}

// The first start is the top row, the second a screen full of text, the third the last row with
// its owed scroll.
INSTANTIATE_TEST_SUITE_P(Start, MenuScreenTest,
                         ::testing::Values(Start{1, false}, Start{12, true}, Start{25, false}),
                         [](const auto& info) {
                           // Googletest accepts only letters, digits and underscores in these
                           // names and needs them to be unique, as in cursor_row_12_screen_full.
                           return "cursor_row_" + std::to_string(info.param.cursor_row) +
                                  (info.param.screen_full ? "_screen_full" : "");
                         });

TEST(ShowPromptTest, PrintsInTheColourInForceAndShowsTheCursor) {
  watch_run_end();
  console_setup_detached();
  place_cursor(24, 55, 0);
  // Stands in for an echoed key at column 55. Printing it moves the cursor on, so show_prompt has
  // to bring it back to 55.
  print_text("Q");
  // Neither the 7 of the echo nor the 14 of the menu, so the colour check below shows that
  // show_prompt picks no colour itself.
  set_foreground(15);
  show_prompt();
  // 37 characters: the 36 of the prompt and the echo, which must not be overwritten.
  EXPECT_EQ(row_text(24).substr(18, 37), prompt + "Q");
  for (int column = 19; column <= 54; ++column) EXPECT_EQ(colour_at(24, column), 15);
  EXPECT_EQ(colour_at(24, 55), 7);  // the echo behind it is left alone
  const ConsoleView view = console_view();
  EXPECT_EQ(view.cursor_row, 24);
  EXPECT_EQ(view.cursor_column, 55);
  EXPECT_TRUE(view.cursor_visible);
}

}  // namespace
