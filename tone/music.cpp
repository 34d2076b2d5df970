#include "tone/music.h"

#include <cstddef>
#include <source_location>

#include "console/failure.h"
#include "console/numeric.h"
#include "tone/program_variables.h"
#include "tone/tone_clock.h"
#include "tone/tone_queue.h"

namespace {

constexpr int end_of_text = -1;
constexpr int most_levels = 5;

// Frequencies in Hz of C to B in octave 6; lower octaves halve them.
constexpr std::uint16_t top_octave[12] = {4186, 4435, 4699, 4978, 5274, 5588,
                                          5920, 6272, 6645, 7040, 7459, 7902};
// Semitone numbers (C = 1 .. B = 12) of the note letters A to G.
constexpr int letter_semitone[7] = {10, 12, 1, 3, 5, 6, 8};

// What is left of one text: where reading goes on and how much remains.
struct Text {
  const unsigned char* at = nullptr;
  std::size_t left = 0;
};

// The reading of one call: the text being read and the rests of the texts
// that "X" has suspended, the most recent last. The number of rests is the
// level of the text being read.
struct Reading {
  Text current;
  Text rests[most_levels];
  int levels = 0;
};

void take(Text& text) {
  ++text.at;
  --text.left;
}

// Where reading stood at the last error: the offending character, or the
// end of a text that ended too soon.
const unsigned char* fault_at = nullptr;

// Raises an error whose offending character is at `at`; the failure
// report names the caller's line.
[[noreturn]] void reject(int code, const unsigned char* at,
                         std::source_location where = std::source_location::current()) {
  fault_at = at;
  raise_error(code, where);
}

int capital(int c) { return (c >= 'a' && c <= 'z') ? c - 'a' + 'A' : c; }

// The next character as the notation reads it: blanks and tabs skipped,
// lower case as capitals; end_of_text when the text has nothing more.
// Skipped blanks are consumed. The top bit counts: 0xB1 is no digit and
// 0xC1 no letter here; only a command is looked up by the low seven bits.
int peek(Text& text) {
  while (text.left != 0) {
    int c = *text.at;
    if (c != ' ' && c != '\t') return capital(c);
    take(text);
  }
  return end_of_text;
}

bool is_digit(int c) { return c >= '0' && c <= '9'; }
bool is_letter(int c) { return c >= 'A' && c <= 'Z'; }

// A run of decimal digits (the next character is one): its value modulo
// 2^16. A ";" right after the run is consumed. A fifth digit may only be
// the last character of the text.
std::uint16_t read_digits(Text& text) {
  std::uint16_t value = 0;
  int digits = 0;
  int c;
  while (is_digit(c = peek(text))) {
    take(text);
    value = static_cast<std::uint16_t>(value * 10 + (c - '0'));
    // Any character at all after a fifth digit, a blank as well.
    if (++digits == 5 && text.left != 0) reject(errors::illegal_function_call, text.at - 1);
  }
  if (c == ';') take(text);
  return value;
}

// The variable named by the three characters of a reference, taken as
// they stand: fewer than three left, a type code of 9 or more, or a
// number that names no variable is error 5; a string where a number is
// wanted, or the reverse, error 13.
VariableValue read_reference(Text& text, bool string_wanted) {
  const unsigned char* const reference = text.at;
  if (text.left < 3) reject(errors::illegal_function_call, reference);
  std::uint8_t type = text.at[0];
  auto number = static_cast<std::uint16_t>(text.at[1] | (text.at[2] << 8));
  text.at += 3;
  text.left -= 3;
  if (type >= 9) reject(errors::illegal_function_call, reference);
  if ((type == static_cast<std::uint8_t>(VariableType::string)) != string_wanted)
    reject(errors::type_mismatch, reference);
  VariableValue named = resolve_variable(type, number);
  if (named.variable == nullptr) reject(errors::illegal_function_call, reference);  // names no variable of the program
  return named;
}

// The value of the variable named by the three characters that follow,
// as a 16-bit argument: integers as they are, reals rounded to a signed
// 32-bit integer (to nearest, ties to even) of which the low bits count.
std::uint16_t variable_argument(Text& text) {
  // A real too large for 32 bits overflows in the rounding, at the reference.
  fault_at = text.at;
  VariableValue named = read_reference(text, false);
  switch (named.type) {
    case VariableType::integer:
      return static_cast<std::uint16_t>(*static_cast<const std::int16_t*>(named.variable));
    case VariableType::single:
      return static_cast<std::uint16_t>(round_to_int32(*static_cast<const float*>(named.variable)));
    case VariableType::double_real:
      return static_cast<std::uint16_t>(round_to_int32(*static_cast<const double*>(named.variable)));
    case VariableType::string:
      break;
  }
  raise_error(errors::type_mismatch);  // read_reference has refused a string
}

// The numeric argument of "N", "O", "P", "T" and "L", of which the
// command uses the low 8 bits, and where it begins (for an error about
// its value). An argument must be present: the end of the text or a
// letter in its place is an error.
struct Argument {
  std::uint8_t value;
  const unsigned char* at;
};
Argument read_argument(Text& text) {
  bool negative = false;
  int c;
  peek(text);
  const unsigned char* const began = text.at;
  for (;;) {
    c = peek(text);
    if (c == end_of_text || is_letter(c)) reject(errors::illegal_function_call, text.at);
    if (c != '+' && c != '-') break;
    if (c == '-') negative = !negative;
    take(text);
  }
  std::uint16_t value = 0;
  if (c == '=') {
    take(text);
    value = variable_argument(text);
  } else if (is_digit(c)) {
    value = read_digits(text);
  } else if (c == ';') {
    take(text);  // any other character is an argument of 0 and stays
  }
  if (negative) value = static_cast<std::uint16_t>(-value);
  return {static_cast<std::uint8_t>(value), began};
}

// A note's own length, if it gives one: digits (0 meaning the default)
// or ";" (the default). Any other character stays for what follows.
std::uint8_t read_note_length(Text& text, const MusicState& state) {
  int c = peek(text);
  if (is_digit(c)) {
    const unsigned char* const digits = text.at;
    auto length = static_cast<std::uint8_t>(read_digits(text));
    if (length >= 65) reject(errors::illegal_function_call, digits);
    if (length != 0) return length;
  } else if (c == ';') {
    take(text);
  }
  return state.default_length;
}

// Time units of a note of this length at the current tempo, lengthened by
// the dots that follow: each dot adds half of what the one before added.
std::uint16_t read_dotted_units(Text& text, const MusicState& state, std::uint8_t length) {
  std::uint32_t units = 96000u / (static_cast<std::uint32_t>(state.tempo) * length);
  std::uint32_t increment = units;
  while (peek(text) == '.') {
    take(text);
    increment /= 2;
    units += increment;
  }
  return static_cast<std::uint16_t>(units);
}

std::int16_t frequency_of(int semitone, int octave) {
  std::uint16_t top = top_octave[semitone - 1];
  int shift = 6 - octave;
  if (shift == 0) return static_cast<std::int16_t>(top);
  // Halved per octave below the top, rounded halves up.
  return static_cast<std::int16_t>((top >> shift) + ((top >> (shift - 1)) & 1));
}

// Queues a tone (with its articulation gap) or, for frequency 0, a rest.
// False when the queue refused a record; `pending_gap` then tells the
// retry that the tone is already queued and only the gap is missing.
bool queue_sound(MusicState& state, std::int16_t frequency, std::uint16_t units, bool& queued_note) {
  std::uint16_t tone = units;
  std::uint16_t gap = 0;
  if (frequency != 0 && state.articulation == Articulation::normal) {
    tone = static_cast<std::uint16_t>(7u * units / 8);
    gap = units / 8;
  } else if (frequency != 0 && state.articulation == Articulation::staccato) {
    tone = static_cast<std::uint16_t>(3u * units / 4);
    gap = units / 4;
  }
  if (tone == 0) tone = 1;
  if (!state.pending_gap) {
    if (append_note(frequency, tone) == AppendResult::queue_full) return false;
    queued_note = true;
  }
  state.pending_gap = true;
  if (gap != 0 && append_gap(gap) == AppendResult::queue_full) return false;
  state.pending_gap = false;
  return true;
}

// The length, dots and queueing of a note of this pitch (semitone 0: a rest).
bool play_note(Text& text, MusicState& state, int semitone, int octave, bool& queued_note) {
  std::uint8_t length = read_note_length(text, state);
  std::uint16_t units = read_dotted_units(text, state, length);
  std::int16_t frequency = semitone == 0 ? 0 : frequency_of(semitone, octave);
  return queue_sound(state, frequency, units, queued_note);
}

bool note_letter(Text& text, MusicState& state, int letter, bool& queued_note) {
  int semitone = letter_semitone[letter - 'A'];
  int c = peek(text);
  if (c == '#' || c == '+' || c == '-') {
    take(text);
    bool sharp = c != '-';
    // Only B and E have no sharp within the octave, only C and F no flat.
    if (sharp && (letter == 'B' || letter == 'E')) reject(errors::illegal_function_call, text.at - 1);
    if (!sharp && (letter == 'C' || letter == 'F')) reject(errors::illegal_function_call, text.at - 1);
    semitone += sharp ? 1 : -1;
  }
  return play_note(text, state, semitone, state.octave, queued_note);
}

// "X": the string variable named by the next three characters is read
// here; the rest of the current text waits on the substring stack.
void substring(Reading& reading) {
  Text& text = reading.current;
  const unsigned char* const command = text.at - 1;
  VariableValue named = read_reference(text, true);
  if (reading.levels == most_levels) reject(errors::out_of_memory, command);
  reading.rests[reading.levels++] = text;
  const auto& value = *static_cast<const std::string*>(named.variable);
  reading.current = Text{reinterpret_cast<const unsigned char*>(value.data()), value.size()};
}

// Reads and carries out the command that starts with `command`. False
// when the queue refused it; it is then to be read again from its start.
bool carry_out(Reading& reading, MusicState& state, int command, bool& queued_note) {
  Text& text = reading.current;
  switch (command) {
    case 'A': case 'B': case 'C': case 'D': case 'E': case 'F': case 'G':
      return note_letter(text, state, command, queued_note);
    case 'N': {
      const Argument n = read_argument(text);
      if (n.value >= 85) reject(errors::illegal_function_call, n.at);
      if (n.value == 0) return play_note(text, state, 0, 0, queued_note);
      return play_note(text, state, (n.value - 1) % 12 + 1, (n.value - 1) / 12, queued_note);
    }
    case 'O': {
      const Argument n = read_argument(text);
      if (n.value > 6) reject(errors::illegal_function_call, n.at);
      state.octave = n.value;
      return true;
    }
    case '<':
      if (state.octave > 0) --state.octave;
      return true;
    case '>':
      if (state.octave < 6) ++state.octave;
      return true;
    case 'L': {
      const Argument n = read_argument(text);
      if (n.value == 0 || n.value > 64) reject(errors::illegal_function_call, n.at);
      state.default_length = n.value;
      return true;
    }
    case 'T': {
      const Argument n = read_argument(text);
      if (n.value < 32) reject(errors::illegal_function_call, n.at);
      state.tempo = n.value;
      return true;
    }
    case 'P': {
      const Argument n = read_argument(text);
      if (n.value > 64) reject(errors::illegal_function_call, n.at);
      if (n.value == 0) return true;
      return queue_sound(state, 0, read_dotted_units(text, state, n.value), queued_note);
    }
    case 'M': {
      int c = peek(text);
      if (c == end_of_text) reject(errors::illegal_function_call, text.at);
      take(text);
      switch (c) {
        case 'L': state.articulation = Articulation::legato; break;
        case 'N': state.articulation = Articulation::normal; break;
        case 'S': state.articulation = Articulation::staccato; break;
        case 'F': set_playback_mode(PlaybackMode::foreground); break;
        case 'B': set_playback_mode(PlaybackMode::background); break;
        default: reject(errors::illegal_function_call, text.at - 1);
      }
      return true;
    }
    case 'X':
      substring(reading);
      return true;
    default:
      reject(errors::illegal_function_call, text.at - 1);
  }
}

// The first character of the next command, taken and looked up by its low
// seven bits (0xC1 acts as "A"): texts that are used up give way to the
// most recent rest that still holds something; end_of_text when the music
// string is done.
int next_command(Reading& reading) {
  for (;;) {
    int c = peek(reading.current);
    if (c != end_of_text) {
      take(reading.current);
      return capital(c & 0x7F);
    }
    if (reading.levels == 0) return end_of_text;
    reading.current = reading.rests[--reading.levels];
  }
}

}  // namespace

const char* music_fault_position() { return reinterpret_cast<const char*>(fault_at); }

MusicState& music_state() {
  static MusicState state;
  return state;
}

void play_music(const std::string& text) {
  MusicState& state = music_state();
  fault_at = nullptr;
  Reading reading;
  reading.current = Text{reinterpret_cast<const unsigned char*>(text.data()), text.size()};
  bool queued_note = false;
  for (;;) {
    int command = next_command(reading);
    if (command == end_of_text) break;
    // The command letter just taken is where a refused command starts.
    Text command_start{reading.current.at - 1, reading.current.left + 1};
    if (!carry_out(reading, state, command, queued_note)) {
      // The queue is full: let it play, wait until the timer side has
      // had a chance to make room, and read the command again.
      reading.current = command_start;
      start_output();
      tone_clock().wait_for_timer();
    }
  }
  if (queued_note) start_output();
  wait_foreground();
}
