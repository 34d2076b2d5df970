// The text console: a screen of code page 437 cells with one cursor,
// written by five operations.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

using Argument = std::optional<int>;  // an argument that may be absent

// Set-up before program control starts: the terminal's size and cursor,
// whether standard input and output are the terminal, raw input.
void console_setup();

void clear_screen();
void place_cursor(Argument row, Argument column, Argument visible = std::nullopt);
void set_foreground(Argument colour);
void print_text(const std::string& text);
void print_line(const std::string& text);

// Gives the terminal back as it was found (termination calls it once).
void restore_console();

// Whether standard input / standard output are the terminal.
bool input_from_keyboard();
bool output_to_screen();
