#include "control/menu_screen.h"

#include <array>
#include <string>

#include "console/palette.h"
#include "console/text_console.h"
#include "sounds/catalogue.h"

namespace {

// Code page 437 double-line box characters.
constexpr char top_left = '\xC9';
constexpr char top_right = '\xBB';
constexpr char bottom_left = '\xC8';
constexpr char bottom_right = '\xBC';
constexpr char side = '\xBA';
constexpr char separator_left = '\xCC';
constexpr char separator_right = '\xB9';
constexpr char double_line = '\xCD';

constexpr int interior_width = 68;  // columns 8 to 75
constexpr int menu_rows = 13;       // rows 7 to 19, keys A-M, N-Z, a-m, n-z
constexpr int entry_width = 18;     // from one key's column to the next
constexpr int last_name_width = 9;  // the fourth name ends at column 75
constexpr int frame_top_row = 2;    // the frame's lines are printed from there
constexpr int banner_rows = 3;      // rows 3 to 5, inside the frame's top
constexpr int banner_column = 10;

const std::string prompt_text = "Noise (A-Z, a-z) or <Esc> to exit ? ";

const std::array<std::string, banner_rows> banner_lines = {
    "Blorfters and Zangers and Off-Key Loud Clangers and Things that",
    "go Bleep in the Night.   blorft: 52 sound effects for your keys",
    "              square waves in one voice, on a speaker",
};

// A frame line: columns 1 to 6 blank, the left edge at 7, the 68-column
// interior, the right edge at 76.
std::string frame_line(char left, const std::string& interior, char right) {
  return std::string(6, ' ') + left + interior + right;
}

// Menu row `i` (0 for the first): four entries, each the key two columns
// into its 18-column slot and the name three columns behind the key.
std::string menu_line(int i) {
  const std::array<char, 4> keys = {char('A' + i), char('N' + i), char('a' + i), char('n' + i)};
  std::string interior;
  for (std::size_t j = 0; j < keys.size(); ++j) {
    std::string name = sound_name(keys[j]);
    name.resize(j + 1 < keys.size() ? entry_width - 5 : last_name_width, ' ');
    interior += std::string("  ") + keys[j] + "  " + name;
  }
  return frame_line(side, interior, side);
}

// The 21 frame lines, rows 2 to 22, in the order they are printed.
std::array<std::string, 21> frame_lines() {
  const std::string border(interior_width, double_line);
  const std::string blank = frame_line(side, std::string(interior_width, ' '), side);
  std::array<std::string, 21> lines;
  std::size_t n = 0;
  lines[n++] = frame_line(top_left, border, top_right);
  for (int i = 0; i < banner_rows; ++i) lines[n++] = blank;
  lines[n++] = frame_line(separator_left, border, separator_right);
  for (int i = 0; i < menu_rows; ++i) lines[n++] = menu_line(i);
  lines[n++] = blank;
  lines[n++] = frame_line(side,
                          std::string(11, ' ') + "F10 - Calcophony" + std::string(7, ' ') +
                              "Numerics - Random Sounds" + std::string(10, ' '),
                          side);
  lines[n++] = frame_line(bottom_left, border, bottom_right);
  return lines;
}

}  // namespace

void draw_menu_screen() {
  clear_screen();
  place_cursor(frame_top_row, 1);
  set_foreground(palette::white);
  for (const std::string& line : frame_lines()) print_line(line);
  set_foreground(palette::yellow);
  for (int i = 0; i < banner_rows; ++i) {
    place_cursor(frame_top_row + 1 + i, banner_column);
    print_text(banner_lines[i]);
  }
  show_prompt();
}

void show_prompt() {
  place_cursor(prompt_row, prompt_column, 1);
  print_text(prompt_text);
}
