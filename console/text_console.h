// The text console: a screen of code page 437 cells with one cursor,
// written by five operations.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "terminal/cell.h"

using Argument = std::optional<int>;  // an argument that may be absent

// What the run is for, as far as the terminal is concerned: the menu asks
// where the cursor is at once; the usage lines ask only briefly; command-line
// mode asks only when it comes to print (a failure report), and Ctrl+C ends
// it by SIGINT.
enum class ConsoleUse { menu, usage, command_line };

// Set-up before program control starts: the terminal's size and cursor,
// whether standard input and output are the terminal (the controlling one,
// the run in its foreground), raw input. In menu mode every cell is shown
// in its own colours; otherwise text in the start colours (light grey on
// black) is shown in the terminal's own.
void console_setup(ConsoleUse use = ConsoleUse::menu);

void clear_screen();
void place_cursor(Argument row, Argument column, Argument visible = std::nullopt);
void set_foreground(Argument colour);
void print_text(const std::string& text);
void print_line(const std::string& text);

// Gives the terminal back as it was found (termination calls it once).
void restore_console();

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
