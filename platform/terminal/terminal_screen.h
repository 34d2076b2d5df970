// Draws the console's cells on a terminal with escape sequences. Holds what
// the terminal shows now (cursor, colours) so that it sends only changes;
// collects the bytes of one screen operation and sends them at once.
#pragma once

#include <string>

#include "platform/terminal/cell.h"
#include "platform/terminal/terminal_glyphs.h"

// Starts drawing on the terminal behind `fd`, `rows` x `columns` cells big.
// `truecolor`: the terminal takes 24-bit colours.
void terminal_screen_open(int fd, int rows, int columns, bool truecolor);
// The same, but the bytes are appended to `sink` (the tests read them).
void terminal_screen_capture(std::string* sink, int rows, int columns, bool truecolor);
// The characters the terminal takes (UTF-8 until this says otherwise).
void terminal_screen_characters(CharacterSet characters, const LineDrawing& line_drawing);
// Stops drawing; later calls do nothing.
void terminal_screen_close();

// The program's screen needs `rows` x `columns`: a smaller terminal shows
// the cells that fit, and on its last row, in its own colours, a notice of
// the size needed and the size it has (the cells of that row are not
// shown); a cursor outside what is shown is hidden.
void terminal_screen_require(int rows, int columns);
// Whether the screen is drawn on a terminal.
bool terminal_screen_is_open();
// The terminal's rows that show cells now, 0 when nothing is drawn; rows
// beyond them are not shown.
int terminal_screen_rows();
// The terminal has a new size (or may show anything, after a stop): its
// display is cleared, for the caller to draw everything again.
// With `clear` off nothing is sent: for text among the shell's, which the
// terminal keeps (or re-wraps) itself.
void terminal_screen_resize(int rows, int columns, bool clear = true);

// Shows one cell at (row, column), counted from 1; `in_own_colours` shows
// it in the terminal's own colours rather than the attribute's.
void terminal_screen_put(int row, int column, Cell cell, bool in_own_colours = false);
// Scrolls rows top to bottom up by one line with the terminal's own
// scrolling region, so that what the terminal showed before the run moves
// with them. The new bottom line is left for the caller to draw.
void terminal_screen_scroll_up(int top, int bottom);
// Brings the terminal's cursor to (row, column); `visible` 1 shows it,
// 0 hides it, -1 leaves it as it is.
void terminal_screen_cursor(int row, int column, int visible);
// Clears the whole display in the terminal's own colours.
void terminal_screen_clear();
// The end of the run: the terminal's own colours again (for what others
// print afterwards) and the cursor shown at (row, column).
void terminal_screen_give_back(int row, int column);

// Sends the collected bytes. False when the terminal is gone (hung up or
// closed); drawing then stops.
bool terminal_screen_flush();

// The escape sequence that selects an attribute's colours and blinking.
std::string attribute_sequence(std::uint8_t attribute, bool truecolor);

// The 24-bit colour (0xRRGGBB) of PC colour 0-15 in the VGA text palette.
unsigned vga_colour(int pc_colour);
