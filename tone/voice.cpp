#include "tone/voice.h"

#include <atomic>

namespace {
// Set by the program thread, read where a device's synthesizer is made.
std::atomic<Voice> voice_of_run{Voice::square};
}  // namespace

Voice run_voice() { return voice_of_run.load(); }
void set_run_voice(Voice voice) { voice_of_run.store(voice); }

std::optional<Voice> voice_named(const std::string& name) {
  if (name == "square") return Voice::square;
  if (name == "speaker") return Voice::speaker;
  return std::nullopt;
}
