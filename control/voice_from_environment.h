// The voice of blorft's sound, from the environment: BLORFT_VOICE=speaker
// sends the square wave through a small speaker in its case, as
// `blorft-render --voice speaker` does; unset, empty or "square", the sound
// is the ideal square wave. The command tail stays keys only.
#pragma once

#include <optional>
#include <string>

#include "tone/voice.h"

// The voice that `value` (the variable's value, null when it is unset)
// names; none when it names no voice.
std::optional<Voice> voice_from_value(const char* value);

// Sets the run's voice from BLORFT_VOICE, before the sound device opens. A
// value that names no voice ends the run at once, before the terminal or
// the sound is touched: one line on standard error, status 1.
void take_voice_from_environment();
