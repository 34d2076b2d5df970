// The 23 computed tone patterns.
#pragma once

#include <cstdint>

// True for the 23 pattern keys.
bool is_pattern_key(char key);
// Queues every tone of the pattern of `key` through sound_tone.
void play_tone_pattern(char key);

// Where the tones of a pattern go: sound_tone, or a target that lists them.
using ToneTarget = void (*)(std::int16_t frequency, float duration);
// Hands every tone of the pattern of `key`, in order, to `target`.
void list_tone_pattern(char key, ToneTarget target);
