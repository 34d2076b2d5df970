// The terminal's modes and what it tells about itself: raw input for the
// run, its size, where its cursor stands.
#pragma once

#include <cstddef>
#include <string>

// Bytes read from the terminal (or standard input) at once.
inline constexpr std::size_t terminal_read_bytes = 256;

// Raw input on the terminal behind `fd`: no echo, no line editing, Ctrl+C
// and Ctrl+Z as plain characters, a break ignored. With `interrupt_key`
// Ctrl+C (the terminal's interrupt character) still sends SIGINT, while
// Ctrl+Z and Ctrl+\ stay characters. The modes found are kept for
// terminal_restore_modes. False when `fd` is no terminal.
bool terminal_raw_input(int fd, bool interrupt_key = false);
// Whether the terminal behind `fd` is the run's controlling terminal and
// the run's process group is its foreground one: only then may the run
// read it, change its modes or ask it questions without being stopped.
bool terminal_in_foreground(int fd);
// Whether `fd` is a terminal that is not the run's controlling terminal (the
// run has none, as under `su -c` or `setsid`, or another one): it has no
// foreground for the run to be outside of, and it never stops the run.
bool terminal_not_controlling(int fd);
// Whether the run has a controlling terminal at all, so that a job control
// shell can stop and continue it.
bool run_has_controlling_terminal();
// The run has raw input on its controlling terminal and is no longer in its
// foreground (continued in the background).
bool raw_terminal_in_background();
// Puts the modes found by terminal_raw_input back (once; later calls do
// nothing).
void terminal_restore_modes();
// While the run is stopped the terminal has the modes found; going on, it
// has raw input again. Both do nothing once the modes are restored.
void terminal_pause_raw_input();
void terminal_resume_raw_input();
// The modes found, put back from a signal handler: nothing but tcsetattr.
void terminal_restore_modes_in_handler();

// The terminal's size; false when it tells none.
bool terminal_size(int fd, int* rows, int* columns);

// Asks the terminal where its cursor stands (a cursor position report) and
// waits at most `timeout_ms` for the answer, reading `in_fd` (which must be
// in raw input). Bytes read that are not the answer (keys typed early) are
// appended to `other_input`. False when no answer came.
bool query_cursor_position(int in_fd, int out_fd, int timeout_ms, int* row, int* column,
                           std::string* other_input);

// Takes the first cursor position report ("ESC [ row ; column R") out of
// `bytes`. False when there is none.
bool take_cursor_report(std::string* bytes, int* row, int* column);
