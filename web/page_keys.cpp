/*
 * Keys pass through a first-in, first-out queue, and one pending batch of music also ends a wait.
 */
#include "web/page_keys.h"

#include <utility>

#include "web/page_music.h"
#include "web/program_wait.h"

std::string PageKeys::poll() {
  if (keys_.empty()) return "";
  std::string key = std::move(keys_.front());
  keys_.pop_front();
  return key;
}

void PageKeys::wait() {
  if (keys_.empty() && music_.empty()) suspend_program(ProgramWait::key);
  if (!music_.empty()) {
    std::vector<std::string> strings = std::move(music_);
    // Emptied before playing, which can suspend the program: strings asked for meanwhile stay for
    // the next wait.
    music_.clear();
    play_page_music(strings);
  }
}

bool PageKeys::press(const std::string& key) {
  if (keys_.size() >= static_cast<std::size_t>(type_ahead_limit)) return false;
  keys_.push_back(key);
  return true;
}

// Replaces a batch not yet played.
void PageKeys::ask_music(std::vector<std::string> strings) { music_ = std::move(strings); }
