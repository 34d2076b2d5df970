/*
 * Turns an environment variable's value into the run's voice, or ends the process with a message.
 */
#include "control/voice_from_environment.h"

#include <cstdio>
#include <cstdlib>

#include "console/failure.h"

std::optional<Voice> voice_from_value(const char* value) {
  if (!value || !*value) return Voice::square;
  return voice_named(value);
}

void take_voice_from_environment() {
  const char* value = std::getenv("BLORFT_VOICE");
  const std::optional<Voice> voice = voice_from_value(value);
  if (!voice) {
    // An unset variable has already given square, so the value is not null here.
    std::fprintf(stderr, "%s: BLORFT_VOICE is square or speaker, not \"%s\"\n", program_name(), value);
    std::exit(1);
  }
  set_run_voice(*voice);
}
