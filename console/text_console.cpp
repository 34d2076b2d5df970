// The text console: the model of the PC text screen (cells, cursor, current
// attribute, scrolling region, activation) that the five screen operations
// work on, drawn on the terminal as it changes.
#include "console/text_console.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "console/failure.h"
#include "console/key_reader.h"
#include "console/keyboard.h"
#include "terminal/crash_signals.h"
#include "terminal/terminal_key_modes.h"
#include "terminal/terminal_modes.h"
#include "terminal/terminal_glyphs.h"
#include "terminal/terminal_screen.h"
#include "terminal/terminal_signals.h"

namespace {

constexpr std::uint8_t blank = 32;
// Light grey on black, the colours the console starts with.
constexpr std::uint8_t start_attribute = 7;
// A slow link (ssh) answers late; an answer later still is taken out of
// the input by the keyboard. The usage lines wait less: a terminal that
// never answers (a serial line, a terminal inside an editor) would
// otherwise cost more than the run itself.
constexpr int cursor_report_timeout_ms = 1000;
constexpr int usage_cursor_report_timeout_ms = 200;

struct Console {
  int rows = 25, columns = 80;
  int cursor_row = 1, cursor_column = 1;  // column may be columns + 1
  int foreground = 7;
  int background = 0;
  std::uint8_t attribute = 7;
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
  // Command-line mode asks where the cursor is only once it prints there.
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
Console console;

// The program thread and the signal thread (resize, the end of the run)
// both reach the console.
std::recursive_mutex console_lock;

std::size_t index_of(int row, int column) {
  return static_cast<std::size_t>(row - 1) * static_cast<std::size_t>(console.columns) +
         static_cast<std::size_t>(column - 1);
}

// A screen of rows x columns cells that the run has not drawn yet.
void size_model(int rows, int columns) {
  console.rows = rows;
  console.columns = columns;
  console.region_bottom = rows - 1;
  console.cells.assign(static_cast<std::size_t>(rows * columns), Cell{blank, 7});
  console.known.assign(console.cells.size(), false);
  console.own_colours.assign(console.cells.size(), false);
}

void reset_model(int rows, int columns, int cursor_row, int cursor_column) {
  console = Console{};
  size_model(rows, columns);
  console.cursor_row = std::clamp(cursor_row, 1, rows);
  console.cursor_column = std::clamp(cursor_column, 1, columns);
  if (console.cursor_row == rows) {
    console.cursor_row = rows - 1;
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

// Draws the cells of a row the model knows.
void draw_row(int row) {
  for (int column = 1; column <= console.columns; ++column)
    if (console.known[index_of(row, column)])
      terminal_screen_put(row, column, console.cells[index_of(row, column)], console.own_colours[index_of(row, column)]);
}

void show_cursor_position() {
  terminal_screen_cursor(console.cursor_row, std::min(console.cursor_column, console.columns),
                         console.activated ? (console.cursor_visible ? 1 : 0) : -1);
}

// Sends what the operation drew. A terminal that is gone ends the run, but
// only once the console is free again (end_program gives it back).
void finish_operation() {
  if (!terminal_screen_flush()) console.terminal_lost = true;
}
// A terminal that is gone ends the run as its end; standard output that
// cannot be written ends it as a failure of the system (a closed pipe by
// SIGPIPE, unless that is ignored).
void end_if_terminal_lost() {
  bool lost = false;
  int error = 0;
  {
    std::lock_guard<std::recursive_mutex> hold(console_lock);
    lost = console.terminal_lost && !console.given_back;
    error = console.output_error;
  }
  if (!lost) return;
  if (error == EPIPE) {
    struct sigaction pipe_action {};
    sigaction(SIGPIPE, nullptr, &pipe_action);
    if (pipe_action.sa_handler != SIG_IGN) end_by_signal(SIGPIPE);
  }
  if (error != 0) end_by_system_error("standard output", error);
  end_program();
}

// Rows region top + 1 to bottom move up one row; the bottom row becomes
// blank in the current attribute; the last row is not touched.
void scroll_region() {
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
  if (console.cursor_row == console.rows) console.cursor_row = console.region_bottom;
  if (console.cursor_row == console.region_bottom)
    scroll_region();
  else
    ++console.cursor_row;
}

void write_character(std::uint8_t character) {
  activate();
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
      if (console.output_error == 0) console.output_error = n < 0 ? errno : EIO;
      return;
    }
    data += n;
    left -= static_cast<std::size_t>(n);
  }
}

// print_text, and with `line_end` the line end of print_line, as one operation.
// A terminal found gone ends the run, unless `may_end_run` is off.
void print(const std::string& text, bool line_end, bool may_end_run = true) {
  {
    std::lock_guard<std::recursive_mutex> hold(console_lock);
    if (console.given_back) return;
    if (!console.output_to_screen) {
      // Redirected: the bytes as they are, the fitting rule on the output
      // column, the line end as 13 10; nothing wraps.
      std::string bytes;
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
      if (static_cast<int>(text.size()) > room && console.cursor_column != 1) new_line();
      for (char c : text) write_character(static_cast<std::uint8_t>(c));
      if (line_end) new_line();
      show_cursor_position();
      finish_operation();
    }
  }
  if (may_end_run) end_if_terminal_lost();
}

bool terminal_may_answer() {
  const char* type = std::getenv("TERM");
  return !type || std::strcmp(type, "dumb") != 0;
}

// Asks the terminal where its cursor stands, through standard input when
// that is the terminal (already raw) or else through /dev/tty, and waits at
// most `timeout_ms`. Keys typed meanwhile on standard input are appended
// to `early_bytes`. `answered` tells whether the answer came in time.
bool ask_cursor_position(bool input_is_terminal, int timeout_ms, int* row, int* column, std::string* early_bytes,
                         bool* answered) {
  *answered = false;
  if (!terminal_may_answer()) return false;
  int reader = input_is_terminal ? 0 : open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (reader < 0) return false;
  if (reader != 0 && !terminal_in_foreground(reader)) {
    close(reader);
    return false;
  }
  if (reader != 0) terminal_raw_input(reader);
  std::string bytes;
  *answered = query_cursor_position(reader, 1, timeout_ms, row, column, &bytes);
  if (reader != 0) {
    terminal_restore_modes();
    close(reader);
  } else {
    *early_bytes += bytes;
  }
  return true;
}

// The model's cursor where the terminal's stands, before anything is drawn.
void place_model_cursor(int row, int column) {
  console.cursor_row = std::clamp(row, 1, console.rows);
  console.cursor_column = std::clamp(column, 1, console.columns);
  console.pending_scroll = false;
  if (console.cursor_row == console.rows) {
    console.cursor_row = console.rows - 1;
    console.pending_scroll = true;
  }
}

// Command-line mode draws nothing until a failure report: only then does
// it need to know where the cursor stands. The key reader is stopped
// meanwhile, so that the answer does not reach it; what was typed before
// the report is not kept (the report's key wait drops it anyway).
void ask_where_the_cursor_is_if_due() {
  std::lock_guard<std::recursive_mutex> hold(console_lock);
  if (!console.cursor_question_due || console.given_back) return;
  console.cursor_question_due = false;
  if (console.activated) return;
  const bool reading = key_reader_running();
  stop_key_reader();
  int row = 0, column = 0;
  std::string early_bytes;
  bool answered = false;
  const bool asked = ask_cursor_position(console.input_from_keyboard, cursor_report_timeout_ms, &row, &column,
                                         &early_bytes, &answered);
  if (answered && row >= 1 && column >= 1) place_model_cursor(row, column);
  if (asked && !answered && console.input_from_keyboard) keyboard_expect_cursor_report();
  if (reading) keyboard_start_reading(0);
}

// The report of a failure, where the cursor stands: through the model on
// the terminal, the bytes as they are when standard output is redirected.
void write_report(const std::string& bytes) {
  if (!output_to_screen()) {
    std::lock_guard<std::recursive_mutex> hold(console_lock);
    write_output(bytes);
    return;
  }
  ask_where_the_cursor_is_if_due();
  {
    // The report and its key wait stand outside the menu screen.
    std::lock_guard<std::recursive_mutex> hold(console_lock);
    console.menu_screen = false;
  }
  std::size_t start = 0;
  for (std::size_t end; (end = bytes.find("\r\n", start)) != std::string::npos; start = end + 2)
    print(bytes.substr(start, end - start), true);
  if (start < bytes.size()) print(bytes.substr(start), false);
}

bool console_is_keyboard_and_screen() { return input_from_keyboard() && output_to_screen(); }

// Runs inside the way out: a terminal that is gone meanwhile must not
// start another way out, which would wait for this one for ever.
void hit_any_key() {
  print("", true, false);
  print("Hit any key to return to system", false, false);
  wait_for_one_key();
  print("", true, false);
}

// The size of the console outside the menu: the terminal's own, so that
// its text wraps and scrolls where the terminal does (a row is needed for
// the region and one below it).
void console_size_of_terminal(int terminal_rows, int terminal_columns, int* rows, int* columns) {
  *rows = std::clamp(terminal_rows, 2, 255);
  *columns = std::clamp(terminal_columns, 1, 255);
}

// The terminal changed its size: the menu screen is drawn again from what
// the model knows. Outside it the console's text stands among the shell's,
// which the terminal keeps (or re-wraps) itself: nothing is drawn, and a
// run that has drawn nothing yet takes the new size.
void redraw_after_resize() {
  std::lock_guard<std::recursive_mutex> hold(console_lock);
  int rows = 0, columns = 0;
  if (console.given_back || !terminal_screen_is_open() || !terminal_size(1, &rows, &columns)) return;
  if (!console.menu_screen) {
    terminal_screen_resize(rows, columns, false);
    if (!console.activated) {
      int model_rows = 0, model_columns = 0;
      console_size_of_terminal(rows, columns, &model_rows, &model_columns);
      const int cursor_row = console.pending_scroll ? console.rows : console.cursor_row;
      size_model(model_rows, model_columns);
      place_model_cursor(cursor_row, console.cursor_column);
    }
    return;
  }
  terminal_screen_resize(rows, columns);
  for (int row = 1; row <= console.rows; ++row) draw_row(row);
  show_cursor_position();
  finish_operation();
}

// A stop sent from elsewhere: the terminal as it was found (modes, colours,
// the cursor shown where the program has it) while the process is stopped.
// Held throughout, so that nothing is drawn between giving back and stopping.
void stop_with_the_terminal_given_back() {
  std::lock_guard<std::recursive_mutex> hold(console_lock);
  if (!console.given_back) terminal_pause_key_modes();
  if (!console.given_back && console.activated && terminal_screen_is_open()) {
    terminal_screen_give_back(console.cursor_row, std::min(console.cursor_column, console.columns));
    finish_operation();
  }
  if (!console.given_back) terminal_pause_raw_input();
  stop_process();
}

// Going on after a stop: raw input again, and the screen as the model
// holds it, the cursor where the program has it.
void take_the_terminal_again() {
  std::lock_guard<std::recursive_mutex> hold(console_lock);
  if (console.given_back) return;
  // Continued in the background (bg): the terminal is the shell's, so the
  // run stops again, as a job that uses its terminal from the background
  // does, until it is brought to the foreground.
  if (raw_terminal_in_background()) {
    stop_process();
    return;
  }
  terminal_resume_raw_input();
  terminal_resume_key_modes();
  if (console.activated) redraw_after_resize();
}

void install_termination_hooks() {
  TerminationHooks hooks = termination_hooks();
  hooks.write_report = write_report;
  hooks.on_console = console_is_keyboard_and_screen;
  hooks.wait_for_key = hit_any_key;
  hooks.restore_console = restore_console;
  set_termination_hooks(hooks);
}

bool colour_terminal_has_24_bits() {
  const char* colours = std::getenv("COLORTERM");
  return colours && (std::strcmp(colours, "truecolor") == 0 || std::strcmp(colours, "24bit") == 0);
}

}  // namespace

void console_setup(ConsoleUse use) {
  // A standard descriptor that the run was started without gets /dev/null,
  // before anything opens a descriptor of its own that would take its
  // number: closed input then reads as at its end.
  for (int fd = 0; fd <= 2; ++fd)
    if (fcntl(fd, F_GETFD) < 0 && errno == EBADF) open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
  // Held throughout: a signal that ends the run meanwhile gives the
  // terminal back only once set-up is complete.
  std::lock_guard<std::recursive_mutex> hold(console_lock);
  // The way back first, so that from raw input on every way out restores.
  install_termination_hooks();
  RunSignalHooks signal_hooks;
  signal_hooks.end = end_by_signal;
  signal_hooks.resize = redraw_after_resize;
  signal_hooks.stop = stop_with_the_terminal_given_back;
  signal_hooks.resume = take_the_terminal_again;
  start_signal_thread(signal_hooks);
  // A terminal is the run's only while it is the controlling terminal and
  // the run is in its foreground. Started in the background (`blorft AbZ &`)
  // or on another terminal, the run leaves it alone: no raw input, no
  // question, its text written as to a file, so that it never stops for it.
  const bool output_is_terminal = isatty(1) && terminal_in_foreground(1);
  const bool input_is_terminal = isatty(0) && terminal_in_foreground(0);
  const bool input_is_foreign_terminal = isatty(0) && !input_is_terminal;
  std::string early_bytes;
  bool cursor_report_due = false;
  install_crash_handlers(output_is_terminal ? 1 : -1);
  // Ctrl+C is then the character 3; in command-line mode, where keys matter
  // only to "*", it ends the run by SIGINT.
  if (input_is_terminal) terminal_raw_input(0, use == ConsoleUse::command_line);
  // Menu mode reads every key: Alt+key and the keypad as the terminal's
  // key modes send them.
  if (input_is_terminal && output_is_terminal && use == ConsoleUse::menu) terminal_take_key_modes(1);

  int rows = 25, columns = 80, cursor_row = 1, cursor_column = 1;
  int terminal_rows = 0, terminal_columns = 0;
  if (output_is_terminal) {
    if (!terminal_size(1, &terminal_rows, &terminal_columns)) {
      terminal_rows = 25;
      terminal_columns = 80;
    }
    // Every position of the menu must exist: at least 80 x 25, of which a
    // smaller terminal shows what fits. The usage lines and command-line
    // mode write among the shell's text, at the terminal's own size.
    if (use == ConsoleUse::menu) {
      rows = std::clamp(terminal_rows, 25, 255);
      columns = std::clamp(terminal_columns, 80, 255);
    } else {
      console_size_of_terminal(terminal_rows, terminal_columns, &rows, &columns);
    }
    // Where the cursor stands; without an answer the last row, where a
    // shell's prompt usually is, so that nothing above is overwritten.
    cursor_row = terminal_rows;
    cursor_column = 1;
    if (use != ConsoleUse::command_line) {
      const int timeout_ms = use == ConsoleUse::usage ? usage_cursor_report_timeout_ms : cursor_report_timeout_ms;
      int row = 0, column = 0;
      bool answered = false;
      const bool asked = ask_cursor_position(input_is_terminal, timeout_ms, &row, &column, &early_bytes, &answered);
      if (answered && row >= 1 && column >= 1) {
        cursor_row = row;
        cursor_column = column;
      }
      cursor_report_due = asked && !answered;
    }
  }
  reset_model(rows, columns, cursor_row, cursor_column);
  console.menu_screen = use == ConsoleUse::menu;
  console.output_to_screen = output_is_terminal;
  console.input_from_keyboard = input_is_terminal;
  console.cursor_question_due = output_is_terminal && use == ConsoleUse::command_line;
  if (output_is_terminal) {
    terminal_screen_open(1, terminal_rows, terminal_columns, colour_terminal_has_24_bits());
    if (use == ConsoleUse::menu) terminal_screen_require(25, 80);
    if (!locale_is_utf8()) {
      const LineDrawing line_drawing = terminfo_line_drawing(std::getenv("TERM"));
      terminal_screen_characters(line_drawing.present() ? CharacterSet::line_drawing : CharacterSet::ascii,
                                 line_drawing);
    }
  } else
    terminal_screen_close();
  // The usage lines end at once: a late answer is not waited for beyond
  // the question's own wait.
  keyboard_setup(input_is_terminal ? KeyInput::terminal : input_is_foreign_terminal ? KeyInput::none : KeyInput::stream,
                 early_bytes, input_is_terminal && cursor_report_due, use == ConsoleUse::usage ? 0 : -1);
  if (input_is_terminal) keyboard_start_reading(0);
}

void console_setup_detached(int rows, int columns, int cursor_row, int cursor_column, ConsoleUse use) {
  std::lock_guard<std::recursive_mutex> hold(console_lock);
  terminal_screen_close();
  reset_model(rows, columns, cursor_row, cursor_column);
  console.menu_screen = use == ConsoleUse::menu;
  keyboard_setup(KeyInput::none);
}

void clear_screen() {
  {
    std::lock_guard<std::recursive_mutex> hold(console_lock);
    if (console.given_back) return;
    activate();
    for (int row = console.region_top; row <= console.region_bottom; ++row)
      for (int column = 1; column <= console.columns; ++column) put_cell(row, column, blank);
    for (int column = 1; column <= console.columns; ++column) put_cell(console.rows, column, blank);
    console.cursor_row = console.region_top;
    console.cursor_column = 1;
    show_cursor_position();
    finish_operation();
  }
  end_if_terminal_lost();
}

void place_cursor(Argument row, Argument column, Argument visible) {
  bool failed = false;
  {
    std::lock_guard<std::recursive_mutex> hold(console_lock);
    const auto in_byte_range = [](Argument a) { return !a || (*a >= 0 && *a <= 255); };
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
  bool failed = false;
  {
    std::lock_guard<std::recursive_mutex> hold(console_lock);
    if (console.given_back) return;
    activate();
    failed = !colour || *colour < 0 || *colour > 31;
    if (!failed) {
      console.foreground = *colour;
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

void restore_console() {
  std::lock_guard<std::recursive_mutex> hold(console_lock);
  if (console.given_back) return;
  terminal_give_back_key_modes();
  if (console.activated && console.menu_screen) {
    // The menu leaves nothing of its colours behind: the screen cleared in
    // the terminal's own, the cursor at the top left.
    terminal_screen_clear();
    terminal_screen_give_back(1, 1);
  } else if (console.activated) {
    terminal_screen_give_back(console.cursor_row, std::min(console.cursor_column, console.columns));
  }
  terminal_screen_flush();
  terminal_screen_close();
  keyboard_give_back();
  terminal_restore_modes();
  console.given_back = true;
}

Cell screen_cell(int row, int column) {
  std::lock_guard<std::recursive_mutex> hold(console_lock);
  if (row < 1 || row > console.rows || column < 1 || column > console.columns) return Cell{blank, 7};
  return console.cells[index_of(row, column)];
}

ConsoleView console_view() {
  std::lock_guard<std::recursive_mutex> hold(console_lock);
  return ConsoleView{console.rows,           console.columns,    console.cursor_row, console.cursor_column,
                     console.cursor_visible, console.foreground, console.attribute,  console.activated};
}

bool input_from_keyboard() { return console.input_from_keyboard; }
bool output_to_screen() { return console.output_to_screen; }
