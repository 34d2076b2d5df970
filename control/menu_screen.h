// The one screen of menu mode: the double-line frame with the 52 sound
// keys and their names, the banner inside its top, and the prompt line.
#pragma once

// The prompt line at the bottom of the frame.
inline constexpr int prompt_row = 24;
inline constexpr int prompt_column = 19;

// Clears the screen and draws the frame, the banner and the prompt; leaves
// the cursor visible at row 24, column 55, with foreground 14 in force.
void draw_menu_screen();

// Puts the prompt on row 24, columns 19 to 54, in the colour in force, and
// leaves the cursor visible at row 24, column 55.
void show_prompt();
