// The console's terminal session: set-up on the terminal the run was given
// (its size, where its cursor stands, raw input, the key modes, the
// signals' hooks and the ways out), the question where the cursor is, a
// size that changes, a stop and the continuing after it, and the terminal
// given back at the end.
#pragma once

// What the run is for, as far as the terminal is concerned: the menu needs
// the terminal (also one that is not the run's controlling terminal) and
// asks where the cursor is only if it draws before clearing the screen; the
// usage lines are text where the terminal's cursor stands and ask nothing;
// command-line mode asks only when it comes to print (a failure report),
// and Ctrl+C ends it by SIGINT.
enum class ConsoleUse { menu, usage, command_line };

// Set-up before program control starts: the terminal's size, whether
// standard input and output are the terminal (the controlling one, the run
// in its foreground; for the menu also one that is not the run's
// controlling terminal), raw input. In menu mode every cell is shown in its
// own colours; otherwise text in the start colours (light grey on black)
// is shown in the terminal's own.
void console_setup(ConsoleUse use = ConsoleUse::menu);

// Gives the terminal back as it was found (termination calls it once).
void restore_console();
