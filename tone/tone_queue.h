// The tone output: a queue of tone records that the timer side plays on the
// speaker, one timer period at a time, while the program runs on.
#pragma once

#include <cstdint>

// One timer period is 2048 cycles of the 1,193,180 Hz timer input clock.
inline constexpr std::uint32_t timer_input_hz = 1193180;
inline constexpr std::uint32_t cycles_per_period = 2048;
inline constexpr std::uint16_t silent_divisor = 18;
inline constexpr int queue_capacity = 38;

struct ToneRecord {
  std::uint8_t kind;       // 1 note record (tone or rest), 0 gap record
  std::uint16_t periods;   // timer periods the record sounds, 1..65535
  std::uint16_t divisor;   // sounds at 1,193,180 / divisor Hz; 18 is silence
};

enum class AppendResult { appended, queue_full, bad_frequency };
enum class PlaybackMode { foreground, background };

// Program side.
void tone_output_reset();
void sound_tone(std::int16_t frequency, float duration);
AppendResult append_note(std::int16_t frequency, std::uint16_t units);
AppendResult append_gap(std::uint16_t units);
void start_output();
void stop_output();
bool output_busy();
void wait_foreground();
PlaybackMode playback_mode();
void set_playback_mode(PlaybackMode mode);

// Periods of a record of `units` time units; divisor of a note frequency.
std::uint16_t periods_for_units(std::uint32_t units);
std::uint16_t divisor_for_frequency(std::int16_t frequency);

// The state as the timer side and the tests see it.
struct ToneOutputState {
  bool active;
  int waiting_records;
  std::uint16_t waiting_notes;
  std::uint16_t remaining_periods;
};
ToneOutputState tone_output_state();

// Where the speaker's changes go. Each change carries the number of the
// timer period in which it takes effect.
class Speaker {
 public:
  virtual ~Speaker() = default;
  // A record is taken in period `period`: the speaker sounds `record.divisor`
  // from the start of that period on.
  virtual void record_started(std::uint64_t period, const ToneRecord& record) = 0;
  // The speaker is turned off at the start of `period`.
  virtual void speaker_off(std::uint64_t period) = 0;
};

// The timer side, run by the active clock once for every timer period
// while the output is active. `period` numbers the periods of the clock.
// Returns true when the output is still active afterwards. `woke` is set
// when a program waiting on the output may go on: a record was taken, the
// sounding record reached its last period, or the output went idle.
bool timer_period(std::uint64_t period, bool* woke = nullptr);
