#include "console/terminal_session.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "console/cell_model.h"
#include "console/failure.h"
#include "console/key_reader.h"
#include "console/keyboard.h"
#include "platform/terminal/crash_signals.h"
#include "platform/terminal/job_control.h"
#include "platform/terminal/terminal_glyphs.h"
#include "platform/terminal/terminal_key_modes.h"
#include "platform/terminal/terminal_modes.h"
#include "platform/terminal/terminal_screen.h"
#include "platform/terminal/terminal_signals.h"

using namespace console_model;

namespace {

// A slow link (ssh) answers late; an answer later still is taken out of
// the input by the keyboard. The question is asked only when something
// drawn depends on the answer, which the program's own ways of running
// never do before they clear the screen (the menu) or write text where the
// terminal's cursor stands (the usage lines); a failure report in
// command-line mode is drawn at it.
constexpr int cursor_report_timeout_ms = 1000;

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

// Asked when the first thing is drawn that depends on where the cursor
// stands (a failure report in command-line mode). The key reader is
// stopped meanwhile, so that the answer does not reach it; what was typed
// before is not kept (a report's key wait drops it anyway).
void ask_where_the_cursor_is_if_due() {
  std::lock_guard<std::mutex> hold(console_lock);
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
  if (!console.output_to_screen) {
    std::lock_guard<std::mutex> hold(console_lock);
    write_output(bytes);
    return;
  }
  ask_where_the_cursor_is_if_due();
  {
    // The report and its key wait stand outside the menu screen.
    std::lock_guard<std::mutex> hold(console_lock);
    console.menu_screen = false;
  }
  std::size_t start = 0;
  for (std::size_t end; (end = bytes.find("\r\n", start)) != std::string::npos; start = end + 2)
    print(bytes.substr(start, end - start), true);
  if (start < bytes.size()) print(bytes.substr(start), false);
}

bool console_is_keyboard_and_screen() { return console.input_from_keyboard && console.output_to_screen; }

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
void redraw_holding_lock() {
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
void redraw_after_resize() {
  std::lock_guard<std::mutex> hold(console_lock);
  redraw_holding_lock();
}

// A stop sent from elsewhere: the terminal as it was found (modes, colours,
// the cursor shown where the program has it) while the process is stopped.
// Held throughout, so that nothing is drawn between giving back and stopping.
void stop_with_the_terminal_given_back() {
  std::lock_guard<std::mutex> hold(console_lock);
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
  std::lock_guard<std::mutex> hold(console_lock);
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
  if (console.activated) redraw_holding_lock();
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
  // number: closed input then reads as at its end, and closed output, open
  // for reading only, still fails every write as a closed one does.
  for (int fd = 0; fd <= 2; ++fd)
    if (fcntl(fd, F_GETFD) < 0 && errno == EBADF) open("/dev/null", O_RDONLY);
  // The menu needs its terminal: started in the background of it
  // (`blorft &`), it waits stopped until the shell brings it to the
  // foreground (`fg`), as a job that uses its terminal does; a run that no
  // shell could bring there says so rather than draw over the shell's text.
  if (use == ConsoleUse::menu && !(wait_for_the_foreground(1) && wait_for_the_foreground(0)))
    end_by_problem("the menu needs its terminal, and no shell can give it the foreground");
  // Held throughout: a signal that ends the run meanwhile gives the
  // terminal back only once set-up is complete.
  std::lock_guard<std::mutex> hold(console_lock);
  // The way back first, so that from raw input on every way out restores.
  install_termination_hooks();
  RunSignalHooks signal_hooks;
  signal_hooks.end = end_by_signal;
  signal_hooks.resize = redraw_after_resize;
  signal_hooks.stop = stop_with_the_terminal_given_back;
  signal_hooks.resume = take_the_terminal_again;
  start_signal_thread(signal_hooks);
  // A terminal is the run's while it is the controlling terminal and the
  // run is in its foreground. Started in the background (`blorft AbZ &`),
  // the run leaves it alone: no raw input, no question, its text written as
  // to a file, so that it never stops for it; so does command-line mode on
  // a terminal that is not its controlling one. The menu takes such a
  // terminal (the run has none, as under `su -c` or `setsid`, or another):
  // nothing stops the run for using it. The usage lines are text where the
  // terminal's cursor stands, and leave its input alone.
  const bool menu = use == ConsoleUse::menu;
  const auto runs_on = [menu](int fd) {
    return isatty(fd) && (terminal_in_foreground(fd) || (menu && terminal_not_controlling(fd)));
  };
  const bool output_is_terminal = runs_on(1);
  const bool screen = output_is_terminal && use != ConsoleUse::usage;
  const bool input_is_terminal = use != ConsoleUse::usage && runs_on(0);
  const bool input_is_foreign_terminal = isatty(0) && !input_is_terminal;
  install_crash_handlers(screen ? 1 : -1);
  // Ctrl+C is then the character 3; in command-line mode, where keys matter
  // only to "*", it ends the run by SIGINT.
  if (input_is_terminal) terminal_raw_input(0, use == ConsoleUse::command_line);
  // Menu mode reads every key: Alt+key and the keypad as the terminal's
  // key modes send them.
  if (input_is_terminal && output_is_terminal && menu) terminal_take_key_modes(1);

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
    if (menu) {
      rows = std::clamp(terminal_rows, 25, 255);
      columns = std::clamp(terminal_columns, 80, 255);
    } else {
      console_size_of_terminal(terminal_rows, terminal_columns, &rows, &columns);
    }
    // Where the cursor stands is asked once it matters; without an answer
    // the last row, where a shell's prompt usually is, so that nothing
    // above is overwritten.
    cursor_row = terminal_rows;
    cursor_column = 1;
  }
  reset_model(rows, columns, cursor_row, cursor_column);
  console.menu_screen = menu;
  console.output_to_screen = screen;
  console.input_from_keyboard = input_is_terminal;
  console.cursor_question_due = screen;
  set_cursor_question(ask_where_the_cursor_is_if_due);
  if (screen) {
    terminal_screen_open(1, terminal_rows, terminal_columns, colour_terminal_has_24_bits());
    if (menu) terminal_screen_require(25, 80);
    if (!locale_is_utf8()) {
      const LineDrawing line_drawing = terminfo_line_drawing(std::getenv("TERM"));
      terminal_screen_characters(line_drawing.present() ? CharacterSet::line_drawing : CharacterSet::ascii,
                                 line_drawing);
    }
  } else
    terminal_screen_close();
  // Input open for writing only holds no keys (nohup leaves standard input
  // so, on /dev/null, to ignore it): as with a terminal that is not the
  // run's, nothing is read and "*" plays until a signal ends it.
  const int input_flags = fcntl(0, F_GETFL);
  const bool input_unreadable = input_flags >= 0 && (input_flags & O_ACCMODE) == O_WRONLY;
  keyboard_setup(input_is_terminal                            ? KeyInput::terminal
                 : input_is_foreign_terminal || input_unreadable ? KeyInput::none
                                                                 : KeyInput::stream);
  if (input_is_terminal) keyboard_start_reading(0);
}

void restore_console() {
  std::lock_guard<std::mutex> hold(console_lock);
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
