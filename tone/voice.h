// How the speaker sounds: the ideal band-limited square wave, or that wave
// through a small speaker in its case (tone/speaker_filter.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

enum class Voice : std::uint8_t { square, speaker };

// The voice of the run's synthesizers: square unless the run chose another
// before the sound device opened.
Voice run_voice();
// The voice of a name, "square" or "speaker"; none for any other.
std::optional<Voice> voice_named(const std::string& name);
void set_run_voice(Voice voice);
