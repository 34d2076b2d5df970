// The program's entry: start-up in its fixed order, then one of the three
// ways of running: menu mode, the usage lines, or command-line mode.
#include "control/startup.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "console/failure.h"
#include "console/keyboard.h"
#include "console/numeric.h"
#include "console/text_console.h"
#include "control/information_request.h"
#include "control/interactive_loop.h"
#include "control/menu_screen.h"
#include "control/voice_from_environment.h"
#include "platform/audio_output.h"
#include "sounds/catalogue.h"
#include "sounds/music_strings.h"
#include "tone/tone_queue.h"

namespace {
constexpr std::size_t command_tail_limit = 127;
}

void run_program(int argc, char** argv) {
  // --help and --version print their text and touch neither the terminal
  // nor the sound; text that cannot be written (a closed or full output)
  // ends with status 1 and the reason, as in every way of running.
  if (const auto text = information_request(argc, argv)) {
    if (std::fputs(text->c_str(), stdout) < 0 || std::fflush(stdout) != 0) {
      std::fprintf(stderr, "%s: standard output: %s\n", program_name(), std::strerror(errno));
      std::exit(1);
    }
    std::exit(0);
  }
  take_voice_from_environment();
  // The services first, then the program's own steps.
  const std::string tail = command_tail_from_arguments(argc, argv);
  const std::string command = tail.substr(std::min(tail.find_first_not_of(' '), tail.size()));
  console_setup(command.empty() ? ConsoleUse::menu : command == "?" ? ConsoleUse::usage : ConsoleUse::command_line);
  tone_output_reset();
  start_audio_output();
  seed_random(static_cast<double>(clock_seconds()));  // the clock's single, widened
  store_music_strings();                              // before anything can play
  run_command_tail(tail);
}

void run_command_tail(const std::string& command_tail) {
  const std::string command = command_tail.substr(std::min(command_tail.find_first_not_of(' '), command_tail.size()));
  if (command.empty()) {
    draw_menu_screen();
    run_interactive_loop();
  }
  if (command == "?") {
    print_line("enter 'command' for menu prompt;");
    print_line("enter 'command n' for sound selection 'n'.");
    end_program();
  }
  play_command_tail(command);
  end_program();
}

std::string command_tail_from_arguments(int argc, char** argv) {
  std::string tail;
  for (int i = 1; i < argc; ++i) {
    tail += ' ';
    tail += argv[i];
  }
  if (tail.size() > command_tail_limit) tail.resize(command_tail_limit);
  return tail;
}

void play_command_tail(const std::string& command) {
  const std::size_t n = command.size();
  for (std::size_t i = 0; i < n; ++i) {
    current_key = std::string(1, command[i]);
    if (current_key == "*") {
      // Random sounds until a key is pressed; that key is thrown away.
      do {
        current_key = random_sound_key();
        play_sound(current_key);
      } while (poll_key().empty());
    } else {
      play_sound(current_key);
    }
  }
}
