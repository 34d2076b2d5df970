// The program's 29 stored music strings.
#pragma once

#include <string>

inline constexpr int music_string_count = 29;

// Stores the 29 texts; done once at start-up, before anything plays.
void store_music_strings();
// The stored text of music string n, 1..29.
const std::string& music_string(int n);
// Plays music string n `times` times in a row.
void play_stored_music(int n, int times);
