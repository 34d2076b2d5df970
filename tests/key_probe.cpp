// Reads keys as menu mode does (the console set up for the menu, its key
// modes taken, poll_key) and writes each key string as hex bytes, one line
// per key, to the file named by its argument: what a real terminal's keys
// give. It writes "ready" once the keys are read, and ends at "q". For
// scripts/xterm-keys, which presses keys in xterm under Xvfb.
#include <cstdio>
#include <string>

#include "console/failure.h"
#include "console/keyboard.h"
#include "console/text_console.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: key_probe FILE\n");
    return 2;
  }
  std::FILE* out = std::fopen(argv[1], "w");
  if (!out) return 1;
  console_setup(ConsoleUse::menu);
  std::fprintf(out, "ready\n");
  std::fflush(out);
  for (;;) {
    const std::string key = poll_key();
    if (key.empty()) {
      wait_for_key_input();
      continue;
    }
    for (std::size_t i = 0; i < key.size(); ++i)
      std::fprintf(out, "%s%02x", i ? " " : "", static_cast<unsigned>(static_cast<unsigned char>(key[i])));
    std::fprintf(out, "\n");
    std::fflush(out);
    if (key == "q") end_program();
  }
}
