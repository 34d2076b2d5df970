// The console's model of the PC text screen: its cells, the cursor, the
// current attribute, the scrolling region and activation, each change drawn
// on the terminal screen as it is made; and text written through it, or as
// bytes where standard output is redirected. The program thread and the
// signal thread (a resize, a stop, the end of the run) both reach it:
// everything here is done holding `console_lock`, except where said.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "console/palette.h"
#include "platform/terminal/cell.h"

namespace console_model {

inline constexpr std::uint8_t blank = 32;
// Light grey on black, the colours the console starts with.
inline constexpr std::uint8_t start_attribute = palette::light_grey;

struct Console {
  int rows = 25, columns = 80;
  int cursor_row = 1, cursor_column = 1;  // column may be columns + 1
  int foreground = palette::light_grey;
  int background = palette::black;
  std::uint8_t attribute = start_attribute;
  int region_top = 1, region_bottom = 24;
  bool cursor_visible = false;
  bool activated = false;
  bool pending_scroll = false;
  bool output_to_screen = true;
  bool input_from_keyboard = false;
  int output_column = 1;
  bool given_back = false;
  bool terminal_lost = false;  // drawing failed: the terminal is gone
  int output_error = 0;         // the error number of a redirected output that failed
  // Where the terminal's cursor stands is still to be asked, once something
  // drawn depends on it.
  bool cursor_question_due = false;
  // The menu screen shows every cell in its own colours, so that it looks
  // the same on light and dark terminals. Outside it (the usage lines,
  // command-line mode, a failure report) text in the start colours is
  // shown in the terminal's own colours, as the shell's text around it is.
  bool menu_screen = false;
  std::vector<Cell> cells;
  std::vector<bool> known;        // cells the run has written, cleared or scrolled in
  std::vector<bool> own_colours;  // cells shown in the terminal's own colours
};
extern Console console;
extern std::mutex console_lock;

std::size_t index_of(int row, int column);
// A screen of rows x columns cells that the run has not drawn yet.
void size_model(int rows, int columns);
void reset_model(int rows, int columns, int cursor_row, int cursor_column);
// The model's cursor where the terminal's stands, before anything is drawn.
void place_model_cursor(int row, int column);
void put_cell(int row, int column, std::uint8_t character);
// Draws the cells of a row the model knows.
void draw_row(int row);
void show_cursor_position();
// Sends what the operation drew; a terminal found gone is noted.
void finish_operation();
// Rows region top + 1 to bottom move up one row; the bottom row becomes
// blank in the current attribute; the last row is not touched.
void scroll_region();
void activate();
void new_line();
void write_character(std::uint8_t character);
// Writes bytes to standard output; a failure is noted.
void write_output(const std::string& bytes);

// Where the terminal's cursor stands is asked only once something drawn
// depends on it: at the first operation that is not a clear of the whole
// screen (which leaves nothing of what was there). The terminal session
// installs the question; not holding the lock, it asks if still due.
void set_cursor_question(void (*ask)());
void ask_cursor_position_if_due();
// Holding the lock: a clear makes the question moot.
void drop_cursor_question();

// Not holding the lock: a terminal that is gone ends the run as its end;
// standard output that cannot be written ends it as a failure of the
// system (a closed pipe by SIGPIPE, unless that is ignored).
void end_if_terminal_lost();
// Not holding the lock: print_text, and with `line_end` the line end of
// print_line, as one operation. A terminal found gone ends the run, unless
// `may_end_run` is off.
void print(const std::string& text, bool line_end, bool may_end_run = true);

}  // namespace console_model
