// The render tool's command line: its options, read and checked.
#pragma once

#include <string>
#include <vector>

#include "tone/voice.h"

struct RenderOptions {
  std::string output;                  // -o FILE
  std::string all_dir;                 // --all DIR
  std::vector<std::string> arguments;  // the keys, or with --music the music strings
  bool music = false;                  // the arguments are music strings
  bool play = false;                   // heard at once through the sound device
  bool records = false;
  bool help = false;
  bool clock_given = false;
  float clock_reading = 0;
  int rate = 48000;
  Voice voice = Voice::square;
};

// The options, or in `problem` what is wrong with them (then they are not
// to be used).
struct ReadOptions {
  RenderOptions options;
  std::string problem;
};
ReadOptions read_render_options(int argc, char** argv);

// The text of --help.
extern const char* const render_usage_text;
