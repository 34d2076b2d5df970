// Prints the screen that blorft's menu mode shows once it has played the
// given keys and waits for the next, run on the virtual clock from a start
// whose clock reads CLOCK, or the screen it leaves when a key ends it.
//
//   menu_after_keys HH:MM:SS.CC [KEY...]     (a key: one character, F10, Esc)
//
// One line per row: per cell its code page 437 character and attribute as
// four hexadecimal digits; then a line "cursor ROW COLUMN VISIBLE".
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <string>
#include <utility>

#include "console/failure.h"
#include "console/keyboard.h"
#include "console/numeric.h"
#include "console/text_console.h"
#include "control/render.h"
#include "control/startup.h"
#include "tone/virtual_clock.h"

namespace {

void print_screen_and_exit(int) {
  const ConsoleView view = console_view();
  for (int row = 1; row <= view.rows; ++row) {
    for (int column = 1; column <= view.columns; ++column) {
      const Cell cell = screen_cell(row, column);
      std::printf("%02x%02x", cell.character, cell.attribute);
    }
    std::printf("\n");
  }
  std::printf("cursor %d %d %d\n", view.cursor_row, view.cursor_column, view.cursor_visible ? 1 : 0);
  std::fflush(stdout);
  std::_Exit(0);
}

// The keys in turn; once they are all taken, the wait for the next one
// shows the screen and ends.
class ScriptedKeys final : public KeySource {
 public:
  explicit ScriptedKeys(std::deque<std::string> keys) : keys_(std::move(keys)) {}
  std::string poll() override {
    if (keys_.empty()) return "";
    std::string key = keys_.front();
    keys_.pop_front();
    return key;
  }
  void wait() override {
    if (keys_.empty()) print_screen_and_exit(0);
  }

 private:
  std::deque<std::string> keys_;
};

}  // namespace

int main(int argc, char** argv) {
  int hours = 0, minutes = 0, seconds = 0, hundredths = 0;
  if (argc < 2 || std::sscanf(argv[1], "%d:%d:%d.%d", &hours, &minutes, &seconds, &hundredths) != 4) {
    std::fprintf(stderr, "usage: menu_after_keys HH:MM:SS.CC [KEY...]\n");
    return 2;
  }
  std::deque<std::string> keys;
  for (int i = 2; i < argc; ++i) {
    const std::string key = argv[i];
    keys.push_back(key == "F10" ? std::string("\0D", 2) : key == "Esc" ? std::string("\x1B") : key);
  }
  console_setup_detached();
  VirtualClock clock;
  set_tone_clock(&clock);
  ScriptedKeys source(std::move(keys));
  set_key_source(&source);
  set_process_exit(print_screen_and_exit);
  start_run_afresh(clock_seconds_at(hours, minutes, seconds, hundredths));
  run_command_tail("");
}
