// The text console's five screen operations and what the tests read of
// it, done on the cell model (cell_model.h) of the terminal session that
// terminal_session.cpp sets up.
#include "console/text_console.h"

#include <mutex>

#include "console/cell_model.h"
#include "console/failure.h"
#include "console/keyboard.h"
#include "platform/terminal/terminal_screen.h"

using namespace console_model;

// Closing the terminal screen, resetting the model and turning key input off happen under one hold
// of console_lock, so no other holder sees a half-reset model.
void console_setup_detached(int rows, int columns, int cursor_row, int cursor_column, ConsoleUse use) {
  std::lock_guard<std::mutex> hold(console_lock);
  terminal_screen_close();
  reset_model(rows, columns, cursor_row, cursor_column);
  console.menu_screen = use == ConsoleUse::menu;
  keyboard_setup(KeyInput::none);
}

void clear_screen() {
  {
    std::lock_guard<std::mutex> hold(console_lock);
    // Returns from the whole function, so the check for a lost terminal below is skipped too.
    if (console.given_back) return;
    drop_cursor_question();
    activate();
    for (int row = console.region_top; row <= console.region_bottom; ++row)
      for (int column = 1; column <= console.columns; ++column) put_cell(row, column, blank);
    // The last row is blanked on its own because the region need not reach it; place_cursor admits
    // that row separately as well.
    for (int column = 1; column <= console.columns; ++column) put_cell(console.rows, column, blank);
    console.cursor_row = console.region_top;
    console.cursor_column = 1;
    show_cursor_position();
    finish_operation();
  }
  // Stands outside the block so that console_lock, which is not recursive, is already released.
  end_if_terminal_lost();
}

// Checks run in order and the first failure stops the rest; the position changes only if all pass,
// and an absent argument keeps its value. The error is raised after the lock is released. Once the
// terminal is given back, arguments are still checked but the cursor stays.
void place_cursor(Argument row, Argument column, Argument visible) {
  ask_cursor_position_if_due();
  bool failed = false;
  {
    std::lock_guard<std::mutex> hold(console_lock);
    const auto in_byte_range = [](Argument a) { return !a || (*a >= 0 && *a <= 255); };
    // All three byte ranges come before any change: on 80 columns, (1, 300, 0) fails here with
    // visibility untouched, while (1, 200, 0) hides the cursor and then fails on the column.
    failed = !in_byte_range(row) || !in_byte_range(column) || !in_byte_range(visible);
    if (!failed && visible) {
      failed = *visible != 0 && *visible != 1;
      if (!failed) console.cursor_visible = *visible == 1;  // in force even if the rest fails
    }
    if (!failed && row)
      failed = *row == 0 ||
               ((*row < console.region_top || *row > console.region_bottom) && *row != console.rows);
    if (!failed && column) failed = *column == 0 || *column > console.columns;
    if (!failed && !console.given_back) {
      activate();
      if (row) console.cursor_row = *row;
      if (column) console.cursor_column = *column;
      show_cursor_position();
      finish_operation();
    }
  }
  if (failed) raise_error(errors::illegal_function_call);
  end_if_terminal_lost();
}

void set_foreground(Argument colour) {
  ask_cursor_position_if_due();
  bool failed = false;
  {
    std::lock_guard<std::mutex> hold(console_lock);
    if (console.given_back) return;
    activate();
    // Unlike in place_cursor, an absent argument is an error here.
    failed = !colour || *colour < 0 || *colour > 31;
    if (!failed) {
      console.foreground = *colour;
      // Colours 16 to 31 set bit 7 over the low four bits: colour 30 on background 1 gives 128 +
      // 16 + 14 = 158.
      console.attribute = static_cast<std::uint8_t>((*colour >= 16 ? 128 : 0) + 16 * (console.background & 7) +
                                                    (*colour & 15));
    }
    finish_operation();
  }
  if (failed) raise_error(errors::illegal_function_call);
  end_if_terminal_lost();
}

void print_text(const std::string& text) { print(text, false); }
void print_line(const std::string& text) { print(text, true); }

Cell screen_cell(int row, int column) {
  std::lock_guard<std::mutex> hold(console_lock);
  // Rows and columns count from 1; a position off the screen reads as a blank in the start colours
  // instead of indexing past the cells.
  if (row < 1 || row > console.rows || column < 1 || column > console.columns) return Cell{blank, start_attribute};
  return console.cells[index_of(row, column)];
}

ConsoleView console_view() {
  std::lock_guard<std::mutex> hold(console_lock);
  // Filled by position, so the order must match ConsoleView's fields; one lock makes the values a
  // consistent snapshot.
  return ConsoleView{console.rows,           console.columns,    console.cursor_row, console.cursor_column,
                     console.cursor_visible, console.foreground, console.attribute,  console.activated};
}

bool input_from_keyboard() { return console.input_from_keyboard; }
bool output_to_screen() { return console.output_to_screen; }
