// Command-line mode run on the virtual clock, for the render tool: every
// record the timer side takes, and the samples the speaker would play.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "control/music_fault.h"
#include "tone/square_synth.h"
#include "tone/tone_queue.h"
#include "tone/voice.h"

struct TakenRecord {
  std::uint64_t start;  // timer period in which the record begins sounding
  ToneRecord record;
};

struct RenderedTail {
  std::vector<TakenRecord> records;
  std::uint64_t end_period = 1;  // the period after the last record
};

// The program's state as a fresh run of blorft finds it, whose clock read
// `clock_reading`: the tone output reset, the music state and the random
// generator seeded from it, the music strings stored. The virtual clock
// must be installed first.
void start_run_afresh(float clock_reading);

// Plays `command_tail` as command-line mode would, from a fresh start whose
// clock reads `clock_reading`, and lets the queue play to its end. A "*"
// plays exactly one random sound, as when a key is already waiting. The
// first record of the run begins in period 1.
RenderedTail render_command_tail(const std::string& command_tail, float clock_reading);

struct RenderedMusic {
  RenderedTail run;                // no records when a string was refused
  std::optional<MusicFault> fault;
};

// Plays the music strings in turn from a fresh start, as the catalogue
// plays its own (one music state for them all, from its defaults), and
// lets the queue play to its end. The first string the interpreter
// refuses ends the run with its fault; its report is not printed.
RenderedMusic render_music_strings(const std::vector<std::string>& strings);

// The number of samples of a rendered run at `rate`, from the start of
// period 1 to the end of the last record, and on until the speaker's final
// stop has settled (in the speaker voice, until the filter's ringing after
// it has died away). No records, no samples.
std::int64_t rendered_frames(const RenderedTail& run, int rate, Voice voice = Voice::square);

// Those samples, made a block at a time, so that a sound of any length
// costs the memory of its records and one block.
class RunSamples {
 public:
  RunSamples(const RenderedTail& run, int rate, Voice voice = Voice::square);
  std::int64_t frames() const { return frames_; }
  std::int64_t remaining() const { return frames_ - done_; }
  // The next `count` samples, at most the remaining ones; the last is 0.
  void render(std::int16_t* out, int count);

 private:
  std::int64_t frames_;
  std::int64_t done_ = 0;
  SquareSynth synth_;
};

// Those samples at once; the last is 0. Throws std::bad_alloc when they do
// not fit in memory.
std::vector<std::int16_t> render_samples(const RenderedTail& run, int rate, Voice voice = Voice::square);

// One line per record: "START KIND PERIODS DIVISOR".
std::string record_lines(const RenderedTail& run);

// The file name of a sound in a directory of all sounds: key and name,
// for example "A-cuckoo" and "a-boingee-1".
std::string sound_file_stem(char key);
