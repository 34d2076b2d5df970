// The 23 computed tone patterns.
#pragma once

// True for the 23 pattern keys.
bool is_pattern_key(char key);
// Queues every tone of the pattern of `key` through sound_tone.
void play_tone_pattern(char key);
