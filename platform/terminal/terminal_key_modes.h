// The key modes a run asks of the terminal while it reads keys: xterm's
// meta-sends-escape (Alt+key as Esc and the key, not a character with its
// high bit set) and the keypad-transmit mode of terminfo (smkx/rmkx), in
// which the terminal sends the key sequences its terminfo entry describes
// (st's Delete and Insert among them). The terminal gets its own modes back
// on every way out and while the run is stopped.
#pragma once

#include <string>

// The bytes that switch the modes on and off for the terminal type `term`
// (nullptr: $TERM). Meta-sends-escape is saved first and restored last
// (xterm's save and restore of private modes), as is the cursor-key mode
// that smkx sets on xterm; rmkx puts the keypad back. Both empty for a dumb
// terminal, or one of unknown type.
struct KeyModeBytes {
  std::string on, off;
};
KeyModeBytes key_mode_bytes(const char* term);

// Switches the modes on for the run on the terminal behind `fd`.
void terminal_take_key_modes(int fd);
// Gives the terminal its own modes back (once; later calls do nothing).
void terminal_give_back_key_modes();
// While the run is stopped the terminal has its own modes; going on, the
// run's again. Both do nothing once the modes are given back.
void terminal_pause_key_modes();
void terminal_resume_key_modes();
// The terminal's own modes, from a signal handler: nothing but write.
void terminal_give_back_key_modes_in_handler();
