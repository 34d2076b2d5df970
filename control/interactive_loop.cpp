#include "control/interactive_loop.h"

#include "console/failure.h"
#include "console/keyboard.h"
#include "console/numeric.h"
#include "console/palette.h"
#include "console/text_console.h"
#include "control/menu_screen.h"
#include "sounds/catalogue.h"

std::string current_key;
bool calcophony_on = false;
std::int16_t random_run_count = 0;

namespace {

const std::string escape_key = "\x1B";
constexpr char f10_scan_code = 'D';
const std::string calcophony_notice = "Press Any Key to Stop... ";

constexpr int echo_column = 55;             // behind the prompt
constexpr int calcophony_echo_column = 44;  // behind the notice

// Sleeps until a key is there and takes it.
std::string wait_for_key() {
  for (;;) {
    std::string key = poll_key();
    if (!key.empty()) return key;
    wait_for_key_input();
  }
}

// The key of this pass. A key that stops Calcophony is thrown away, so the
// pass goes on with the key of the pass before.
void take_key() {
  if (calcophony_on) {
    if (poll_key().empty()) {
      current_key = random_sound_key();
      return;
    }
    calcophony_on = false;
    place_cursor(prompt_row, prompt_column);
    print_text(std::string(40, ' '));  // the notice and its echo
    show_prompt();
  } else if (random_run_count > 0) {
    current_key = random_sound_key();
    --random_run_count;
  } else {
    current_key = wait_for_key();
  }
}

void start_calcophony() {
  calcophony_on = true;
  place_cursor(prompt_row, prompt_column);
  print_text(std::string(45, ' '));  // the prompt and its echo
  place_cursor(prompt_row, prompt_column, 0);
  set_foreground(palette::light_red);
  print_text(calcophony_notice);
  set_foreground(palette::white);
}

// F10 starts Calcophony; a digit 1 to 9 sets the count of a random run.
void act_on_key() {
  if (current_key.size() == 2) {
    if (current_key[1] == f10_scan_code) start_calcophony();
  } else if (current_key > "0" && current_key < ":") {
    random_run_count = round_to_int16(text_to_number(current_key));
  }
}

// A printable key is echoed where the next echo overwrites it, with the
// cursor under it.
void echo_key() {
  if (current_key.size() != 1 || static_cast<unsigned char>(current_key[0]) <= 31) return;
  const int column = calcophony_on ? calcophony_echo_column : echo_column;
  place_cursor(prompt_row, column);
  print_text(current_key);
  place_cursor(prompt_row, column);
}

}  // namespace

void run_interactive_loop() {
  while (current_key != escape_key) {
    take_key();
    act_on_key();
    echo_key();
    play_sound(current_key);
  }
  set_foreground(palette::light_grey);
  clear_screen();
  end_program();
}
