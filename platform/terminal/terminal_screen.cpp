#include "platform/terminal/terminal_screen.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "platform/terminal/terminal_glyphs.h"

namespace {

struct TerminalScreen {
  bool open = false;
  int fd = -1;
  std::string* sink = nullptr;
  int rows = 0, columns = 0;
  bool truecolor = false;
  std::string pending;    // bytes of the current operation
  int attribute = -1;     // colours the terminal is set to, -1 unknown, own_colours its own
  int at_row = -1;        // where the terminal's cursor stands, -1 unknown
  int at_column = -1;
  int cursor_shown = -1;  // -1 unknown
  CharacterSet characters = CharacterSet::utf8;
  LineDrawing line_drawing;
  bool in_line_drawing = false;  // the terminal is switched to its line-drawing set
  // The size the program's screen needs (0: any). A smaller terminal shows
  // the cells that fit above its last row, and on that row says so.
  int needed_rows = 0, needed_columns = 0;
  bool notice_due = false;
  int wanted_cursor = -1;  // the cursor as the program wants it: 1 shown, 0 hidden, -1 as it is
  int cursor_row = 1, cursor_column = 1;
};
TerminalScreen screen;

// The terminal's own colours (what SGR 0 selects), as a value of `attribute`.
constexpr int own_colours = 256;
const char* const own_colours_sequence = "\x1b[0m";

// PC colour number -> ANSI colour number (PC 1 is blue, ANSI 1 red).
constexpr int ansi_of_pc[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// The VGA text palette, as 24-bit colours.
constexpr unsigned vga_palette[16] = {0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA,
                                      0xAA5500, 0xAAAAAA, 0x555555, 0x5555FF, 0x55FF55, 0x55FFFF,
                                      0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF};

std::string rgb(unsigned colour) {
  return std::to_string(colour >> 16) + ";" + std::to_string((colour >> 8) & 0xFF) + ";" +
         std::to_string(colour & 0xFF);
}

void move_to(int row, int column) {
  if (screen.at_row == row && screen.at_column == column) return;
  screen.pending += "\x1b[" + std::to_string(row) + ";" + std::to_string(column) + "H";
  screen.at_row = row;
  screen.at_column = column;
}

bool too_small() {
  return screen.needed_rows > 0 && (screen.rows < screen.needed_rows || screen.columns < screen.needed_columns);
}

// The rows that show the program's cells.
int shown_rows() { return too_small() ? screen.rows - 1 : screen.rows; }

void show_cursor(int visible) {
  if (visible >= 0 && visible != screen.cursor_shown) {
    screen.pending += visible ? "\x1b[?25h" : "\x1b[?25l";
    screen.cursor_shown = visible;
  }
}

// On the last row, in the terminal's own colours: the size needed and the
// size there is, as much of it as the row holds.
void draw_size_notice() {
  const std::string size = std::to_string(screen.columns) + "x" + std::to_string(screen.rows);
  const std::string needed = std::to_string(screen.needed_columns) + "x" + std::to_string(screen.needed_rows);
  std::string notice = "Window too small: " + size + ", needs " + needed;
  if (static_cast<int>(notice.size()) > screen.columns) notice = size + ", needs " + needed;
  notice.resize(std::min(notice.size(), static_cast<std::size_t>(std::max(screen.columns, 0))));
  screen.pending += "\x1b[" + std::to_string(screen.rows) + ";1H" + own_colours_sequence + notice + "\x1b[K";
  screen.attribute = own_colours;
  screen.at_row = screen.rows;
  screen.at_column = static_cast<int>(notice.size()) + 1;
}

void reset(bool open, int fd, std::string* sink, int rows, int columns, bool truecolor) {
  screen = TerminalScreen{};
  screen.open = open;
  screen.fd = fd;
  screen.sink = sink;
  screen.rows = rows;
  screen.columns = columns;
  screen.truecolor = truecolor;
}

}  // namespace

unsigned vga_colour(int pc_colour) { return vga_palette[pc_colour & 15]; }

std::string attribute_sequence(std::uint8_t attribute, bool truecolor) {
  const int foreground = attribute & 15;
  const int background = (attribute >> 4) & 7;
  std::string text = "\x1b[0;";
  if (truecolor) {
    text += "38;2;" + rgb(vga_palette[foreground]) + ";48;2;" + rgb(vga_palette[background]);
  } else {
    text += std::to_string((foreground < 8 ? 30 : 90) + ansi_of_pc[foreground & 7]) + ";" +
            std::to_string(40 + ansi_of_pc[background]);
  }
  if (attribute & 128) text += ";5";
  return text + "m";
}

void terminal_screen_open(int fd, int rows, int columns, bool truecolor) {
  reset(true, fd, nullptr, rows, columns, truecolor);
}

void terminal_screen_capture(std::string* sink, int rows, int columns, bool truecolor) {
  reset(true, -1, sink, rows, columns, truecolor);
}

void terminal_screen_characters(CharacterSet characters, const LineDrawing& line_drawing) {
  screen.characters = characters;
  screen.line_drawing = line_drawing;
}

void terminal_screen_close() { reset(false, -1, nullptr, 0, 0, false); }

void terminal_screen_require(int rows, int columns) {
  screen.needed_rows = rows;
  screen.needed_columns = columns;
  screen.notice_due = too_small();
}

bool terminal_screen_is_open() { return screen.open; }

int terminal_screen_rows() { return screen.open ? shown_rows() : 0; }

void terminal_screen_resize(int rows, int columns, bool clear) {
  if (!screen.open) return;
  screen.rows = rows;
  screen.columns = columns;
  screen.notice_due = too_small();
  if (!clear) {
    screen.at_row = screen.at_column = -1;
    return;
  }
  // Terminals that re-wrap lines, or pull lines back from their scrollback,
  // as the window changes move what they showed themselves: the redraw
  // starts from a display cleared in the terminal's own colours.
  screen.pending += "\x1b[0m\x1b[H\x1b[2J";
  screen.attribute = -1;
  screen.at_row = screen.at_column = 1;
  screen.cursor_shown = -1;
}

void terminal_screen_put(int row, int column, Cell cell, bool in_own_colours) {
  if (!screen.open || row < 1 || row > shown_rows() || column < 1 || column > screen.columns) return;
  move_to(row, column);
  const int attribute = in_own_colours ? own_colours : cell.attribute;
  if (screen.attribute != attribute) {
    screen.pending += in_own_colours ? own_colours_sequence : attribute_sequence(cell.attribute, screen.truecolor);
    screen.attribute = attribute;
  }
  const Glyph glyph = glyph_for(cell.character, screen.characters, screen.line_drawing);
  if (glyph.line_drawing != screen.in_line_drawing) {
    screen.pending += glyph.line_drawing ? screen.line_drawing.start : screen.line_drawing.end;
    screen.in_line_drawing = glyph.line_drawing;
  }
  screen.pending += glyph.bytes;
  // After the last column the terminal waits to wrap: its position is then
  // not to be relied on.
  if (++screen.at_column > screen.columns) screen.at_row = screen.at_column = -1;
}

void terminal_screen_scroll_up(int top, int bottom) {
  if (!screen.open || top > shown_rows()) return;
  if (bottom > shown_rows()) bottom = shown_rows();
  // A line feed (index) on the bottom margin of the terminal's scrolling
  // region scrolls just that region; setting and resetting the region
  // moves the cursor home.
  screen.pending += "\x1b[" + std::to_string(top) + ";" + std::to_string(bottom) + "r";
  screen.at_row = screen.at_column = -1;
  move_to(bottom, 1);
  screen.pending += "\x1b" "D" "\x1b[r";
  screen.at_row = screen.at_column = -1;
}

void terminal_screen_cursor(int row, int column, int visible) {
  if (!screen.open) return;
  if (visible >= 0) screen.wanted_cursor = visible;
  screen.cursor_row = row;
  screen.cursor_column = column;
  // A terminal too small for the program hides a cursor whose cell it
  // does not show, rather than show it somewhere else.
  if (too_small() && (row > shown_rows() || column > screen.columns)) {
    if (screen.wanted_cursor >= 0) show_cursor(0);
    return;
  }
  if (row > screen.rows) row = screen.rows;
  if (column > screen.columns) column = screen.columns;
  move_to(row, column);
  show_cursor(screen.wanted_cursor);
}

void terminal_screen_clear() {
  if (!screen.open) return;
  screen.pending += std::string(own_colours_sequence) + "\x1b[2J";
  screen.attribute = own_colours;
}

void terminal_screen_give_back(int row, int column) {
  if (!screen.open) return;
  if (screen.attribute != own_colours) screen.pending += own_colours_sequence;
  // What others print afterwards may change the colours.
  screen.attribute = -1;
  // Placed and shown for certain, whatever the terminal was thought to show.
  screen.cursor_shown = -1;
  screen.at_row = screen.at_column = -1;
  // Shown wherever it is, whatever the terminal's size: the shell's text
  // follows.
  move_to(std::min(row, std::max(screen.rows, 1)), std::min(column, std::max(screen.columns, 1)));
  show_cursor(1);
}

bool terminal_screen_flush() {
  if (!screen.open) return true;
  if (screen.notice_due && too_small()) {
    screen.notice_due = false;
    if (screen.in_line_drawing) {
      screen.pending += screen.line_drawing.end;
      screen.in_line_drawing = false;
    }
    draw_size_notice();
    terminal_screen_cursor(screen.cursor_row, screen.cursor_column, -1);
  }
  // Every operation ends in the terminal's ordinary set, whoever writes next.
  if (screen.in_line_drawing) {
    screen.pending += screen.line_drawing.end;
    screen.in_line_drawing = false;
  }
  if (screen.sink) {
    *screen.sink += screen.pending;
    screen.pending.clear();
    return true;
  }
  const char* data = screen.pending.data();
  std::size_t left = screen.pending.size();
  while (left > 0) {
    const ssize_t n = write(screen.fd, data, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      terminal_screen_close();
      return false;
    }
    data += n;
    left -= static_cast<std::size_t>(n);
  }
  screen.pending.clear();
  return true;
}
