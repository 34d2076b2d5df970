// The 52 sounds: their keys, names and definitions, and the dispatch.
#pragma once

#include <string>

// Plays the sound of a key, or nothing when the key selects no sound.
void play_sound(const std::string& key);

// The name the menu shows beside a sound key ("" for no sound key).
std::string sound_name(char key);

// One of the 52 sound keys, drawn from the random generator.
std::string random_sound_key();
