// The program's 29 stored music strings.
#pragma once

#include <string>

inline constexpr int music_string_count = 29;

// Stores the 29 texts; done once at start-up, before anything plays.
void store_music_strings();
// Plays music string n `times` times in a row.
void play_stored_music(int n, int times);
