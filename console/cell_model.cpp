/*
 * Keeps an in-memory copy of the text screen and sends each change to the terminal screen as well.
 * A printed string goes through print, which either passes the bytes to standard output or places
 * the characters one by one, wrapping and scrolling the model as needed. The shared state is the
 * one Console object, guarded by console_lock. Failures met while the lock is held are only noted
 * in it; end_if_terminal_lost acts on them after the lock is released.
 */
#include "console/cell_model.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>

#include "console/failure.h"
#include "platform/terminal/terminal_screen.h"

namespace console_model {

Console console;
std::mutex console_lock;

std::size_t index_of(int row, int column) {
  // Rows and columns count from 1 and cells lie row by row: with 80 columns, row 2, column 1 is
  // index 80. Column columns + 1, which the cursor may hold, would land on the next row's first
  // cell, so callers must wrap first.
  return static_cast<std::size_t>(row - 1) * static_cast<std::size_t>(console.columns) +
         static_cast<std::size_t>(column - 1);
}

void size_model(int rows, int columns) {
  console.rows = rows;
  console.columns = columns;
  console.region_bottom = rows - 1;
  console.cells.assign(static_cast<std::size_t>(rows * columns), Cell{blank, start_attribute});
  // Nothing is known yet, so draw_row skips these cells and does not paint blanks over what the
  // terminal already showed.
  console.known.assign(console.cells.size(), false);
  console.own_colours.assign(console.cells.size(), false);
}

void reset_model(int rows, int columns, int cursor_row, int cursor_column) {
  console = Console{};
  size_model(rows, columns);
  console.cursor_row = std::clamp(cursor_row, 1, rows);
  console.cursor_column = std::clamp(cursor_column, 1, columns);
  // The last row lies outside the scrolling region. A cursor found on row 25 of 25 is therefore
  // kept as row 24 with a scroll owed, which activate() carries out.
  if (console.cursor_row == rows) {
    console.cursor_row = rows - 1;
    console.pending_scroll = true;
  }
}

void place_model_cursor(int row, int column) {
  console.cursor_row = std::clamp(row, 1, console.rows);
  console.cursor_column = std::clamp(column, 1, console.columns);
  console.pending_scroll = false;
  if (console.cursor_row == console.rows) {
    console.cursor_row = console.rows - 1;
    console.pending_scroll = true;
  }
}

void put_cell(int row, int column, std::uint8_t character) {
  const std::size_t i = index_of(row, column);
  console.cells[i] = Cell{character, console.attribute};
  console.known[i] = true;
  console.own_colours[i] = !console.menu_screen && console.attribute == start_attribute;
  terminal_screen_put(row, column, console.cells[i], console.own_colours[i]);
}

void draw_row(int row) {
  for (int column = 1; column <= console.columns; ++column)
    if (console.known[index_of(row, column)])
      terminal_screen_put(row, column, console.cells[index_of(row, column)], console.own_colours[index_of(row, column)]);
}

void show_cursor_position() {
  // After a character in column 80 of 80 the model's column is 81, which the terminal does not
  // have, hence the limit.
  terminal_screen_cursor(console.cursor_row, std::min(console.cursor_column, console.columns),
                         console.activated ? (console.cursor_visible ? 1 : 0) : -1);
}

// A terminal that is gone ends the run, but only once the console is free
// again (end_program gives it back).
void finish_operation() {
  if (!terminal_screen_flush()) console.terminal_lost = true;
}

void scroll_region() {
  // Going from the top down reads each row before it is overwritten. The two flag arrays must move
  // with the cells, or a later draw_row would skip cells or colour them wrongly.
  for (int row = console.region_top; row < console.region_bottom; ++row)
    for (int column = 1; column <= console.columns; ++column) {
      console.cells[index_of(row, column)] = console.cells[index_of(row + 1, column)];
      console.known[index_of(row, column)] = console.known[index_of(row + 1, column)];
      console.own_colours[index_of(row, column)] = console.own_colours[index_of(row + 1, column)];
    }
  terminal_screen_scroll_up(console.region_top, console.region_bottom);
  for (int column = 1; column <= console.columns; ++column) {
    console.cells[index_of(console.region_bottom, column)] = Cell{blank, console.attribute};
    console.known[index_of(console.region_bottom, column)] = true;
    console.own_colours[index_of(console.region_bottom, column)] =
        !console.menu_screen && console.attribute == start_attribute;
  }
  // A terminal smaller than the region shows its last row from the model.
  const int bottom_shown = std::min(console.region_bottom, terminal_screen_rows());
  if (bottom_shown >= console.region_top) draw_row(bottom_shown);
}

void activate() {
  if (console.activated) return;
  console.activated = true;
  if (console.pending_scroll) {
    console.pending_scroll = false;
    scroll_region();
  }
}

void new_line() {
  console.cursor_column = 1;
  // From the last row a line end goes to the region's bottom row, which then scrolls: 25 becomes
  // 24 and stays 24.
  if (console.cursor_row == console.rows) console.cursor_row = console.region_bottom;
  if (console.cursor_row == console.region_bottom)
    scroll_region();
  else
    ++console.cursor_row;
}

void write_character(std::uint8_t character) {
  activate();
  // The wrap waits for the next character, so a text that exactly fills a row and is followed by a
  // line end advances one row, not two.
  if (console.cursor_column == console.columns + 1) new_line();
  put_cell(console.cursor_row, console.cursor_column, character);
  ++console.cursor_column;
}

void write_output(const std::string& bytes) {
  const char* data = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    const ssize_t n = write(1, data, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A closed pipe, a full disk: nothing more can be written.
      console.terminal_lost = true;
      // The first error is kept, since it decides how the run ends; a write of zero bytes counts
      // as EIO.
      if (console.output_error == 0) console.output_error = n < 0 ? errno : EIO;
      return;
    }
    data += n;
    left -= static_cast<std::size_t>(n);
  }
}

namespace {
std::atomic<void (*)()> cursor_question{nullptr};
}

void set_cursor_question(void (*ask)()) { cursor_question = ask; }

void ask_cursor_position_if_due() {
  // Loaded once, so the pointer tested is the pointer called.
  if (void (*ask)() = cursor_question.load()) ask();
}

void drop_cursor_question() {
  if (!console.cursor_question_due || console.activated) return;
  console.cursor_question_due = false;
  // The row it would have scrolled up is cleared as well.
  console.pending_scroll = false;
}

void end_if_terminal_lost() {
  bool lost = false;
  int error = 0;
  {
    std::lock_guard<std::mutex> hold(console_lock);
    lost = console.terminal_lost && !console.given_back;
    error = console.output_error;
  }
  // A lost screen leaves the error at 0 and ends the run with status 0; a redirected output's
  // error other than a closed pipe ends it with status 1.
  if (!lost) return;
  if (error == EPIPE) {
    struct sigaction pipe_action {};
    sigaction(SIGPIPE, nullptr, &pipe_action);
    if (pipe_action.sa_handler != SIG_IGN) end_by_signal(SIGPIPE);
  }
  if (error != 0) end_by_system_error("standard output", error);
  end_program();
}

void print(const std::string& text, bool line_end, bool may_end_run) {
  ask_cursor_position_if_due();
  {
    std::lock_guard<std::mutex> hold(console_lock);
    if (console.given_back) return;
    if (!console.output_to_screen) {
      // Redirected: the bytes as they are, the fitting rule on the output
      // column, the line end as 13 10; nothing wraps.
      std::string bytes;
      // Text longer than the row is not split, so the column can pass the width: 100 characters
      // from column 1 leave it at 101, and the room is then held at 0.
      const int room = std::max(0, console.columns - console.output_column + 1);
      if (static_cast<int>(text.size()) > room && console.output_column != 1) {
        bytes += "\r\n";
        console.output_column = 1;
      }
      bytes += text;
      console.output_column += static_cast<int>(text.size());
      if (line_end) {
        bytes += "\r\n";
        console.output_column = 1;
      }
      write_output(bytes);
    } else {
      const int room = console.columns - console.cursor_column + 1;
      // Text that does not fit moves whole to a new row: at column 75 of 80 there is room for 6,
      // so 7 characters start a new one. From column 1 longer text wraps in write_character.
      if (static_cast<int>(text.size()) > room && console.cursor_column != 1) new_line();
      for (char c : text) write_character(static_cast<std::uint8_t>(c));
      if (line_end) new_line();
      show_cursor_position();
      finish_operation();
    }
  }
  if (may_end_run) end_if_terminal_lost();
}

}  // namespace console_model
