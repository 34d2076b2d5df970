// The text console: a screen of code page 437 cells with one cursor,
// written by five operations, on the terminal session that
// terminal_session.h sets up.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "console/terminal_session.h"
#include "platform/terminal/cell.h"

using Argument = std::optional<int>;  // an argument that may be absent

void clear_screen();
void place_cursor(Argument row, Argument column, Argument visible = std::nullopt);
void set_foreground(Argument colour);
void print_text(const std::string& text);
void print_line(const std::string& text);

// A console with no terminal behind it: the operations act on the model
// only. Used where there is no terminal at all, and by the tests; `use`
// says whether the menu screen's colours hold (see console_setup).
void console_setup_detached(int rows = 25, int columns = 80, int cursor_row = 1, int cursor_column = 1,
                            ConsoleUse use = ConsoleUse::menu);

// What the model holds.
struct ConsoleView {
  int rows, columns;
  int cursor_row, cursor_column;  // column may be columns + 1
  bool cursor_visible;
  int foreground;
  std::uint8_t attribute;
  bool activated;
};
Cell screen_cell(int row, int column);
ConsoleView console_view();

// Whether standard input / standard output are the terminal.
bool input_from_keyboard();
bool output_to_screen();
