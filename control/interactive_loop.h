// Menu mode's key loop: each pass takes a key string (a key pressed, or a
// random sound key), acts on it, echoes it on the prompt line and plays it.
#pragma once

#include <cstdint>
#include <string>

// The key string being handled; empty at program start. Start-up uses it
// in command-line mode as well. It keeps its value from pass to pass.
extern std::string current_key;
// On while Calcophony (random sounds until any key) runs.
extern bool calcophony_on;
// Random sounds still to come in the current random run.
extern std::int16_t random_run_count;

// Runs the loop until Esc, then clears the screen and ends the program.
[[noreturn]] void run_interactive_loop();
