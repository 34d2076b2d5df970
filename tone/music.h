// The music-string interpreter: notes, rests and articulation gaps of the
// music macro language, queued on the tone output.
#pragma once

#include <cstdint>
#include <string>

enum class Articulation : std::uint8_t { normal, legato, staccato };

struct MusicState {
  std::uint8_t tempo = 120;         // quarter notes per minute, 32..255
  std::uint8_t default_length = 4;  // 1 whole .. 64 sixty-fourth
  bool pending_gap = false;         // a note's tone is queued, its gap not yet
  Articulation articulation = Articulation::normal;
  std::uint8_t octave = 4;          // 0..6
};

// The one state of the run; it keeps its values from one string to the next.
MusicState& music_state();

// Interprets one music string (any bytes; its length is its own).
void play_music(const std::string& text);

// Where reading stood when the interpreter last raised an error: the
// offending character, or the end of the text that ended too soon. It
// points into the text that was being read then (the string given to
// play_music, or the text of a variable that "X" named).
const char* music_fault_position();
