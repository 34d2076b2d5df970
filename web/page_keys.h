// The keys of the page, as the program reads them: key strings as the
// terminal's key reading gives them, waiting in a type-ahead buffer of the
// terminal's size. A program that waits for a key is suspended until one
// comes, or until the page asks it to play music strings.
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "console/keyboard.h"

class PageKeys final : public KeySource {
 public:
  std::string poll() override;
  // Suspends the program until a key or music strings come; plays the music
  // strings (web/page_music.h) while the program waits here.
  void wait() override;

  // False when the buffer is full and the key is dropped.
  bool press(const std::string& key);
  void ask_music(std::vector<std::string> strings);

 private:
  std::deque<std::string> keys_;
  std::vector<std::string> music_;
};
