// The speaker's sound: a square wave of 1,193,180 / divisor Hz built from
// band-limited steps, rendered at any sample rate.
//
// The synthesizer is a Speaker: it takes the timer side's changes stamped
// with their timer period and renders the samples they make. Sample 0 is
// the start of timer period 0, shifted by a delay in timer input cycles
// (0 when rendering to a file): a change in cycle c sounds at sample
// (c + delay) * rate / 1,193,180. All positions come from the exact cycle
// count of the change (2048 cycles a period), so nothing accumulates.
//
// Each edge of the square wave is a windowed-sinc step placed at its exact
// sub-sample time. The wave is phase-continuous: a new pitch takes over at
// its record's first cycle without a jump in level. Divisor 18 and the
// speaker off are silence. The speaker turning on steps the wave from 0 to
// its level, and turning off steps it back to 0, at the exact cycle of the
// change and through the same band-limited step as every edge: a gap of a
// single timer period is silent in its middle, and a note is at full level
// from its first edge to its last.
//
// In the speaker voice the finished samples, still in double precision,
// go through the speaker filter (tone/speaker_filter.h) on their way out:
// no change moves, and the filter rings on a little after the wave is at
// rest.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "tone/speaker_filter.h"
#include "tone/tone_queue.h"
#include "tone/voice.h"

class SquareSynth final : public Speaker {
 public:
  // Amplitude of the square wave: with the overshoot of its edges, or a
  // high tone's lone fundamental, the peaks come to about -12 dBFS.
  static constexpr double level = 0.21;
  // Half the number of samples a step spreads over.
  static constexpr int step_half_width = 32;

  // Renders from sample 0; `restart` takes it up elsewhere.
  explicit SquareSynth(int rate, Voice voice = run_voice());

  // Room for `changes` changes not yet applied, taken now: up to that many
  // at once, adding a change allocates nothing (a device's callback). The
  // caller that knows how many can come at once says so; without it the
  // storage grows as needed.
  void reserve_changes(std::size_t changes);

  // Changes in the order of their periods. A change stamped earlier than
  // what has already been rendered takes effect at once.
  void record_started(std::uint64_t period, const ToneRecord& record) override;
  void speaker_off(std::uint64_t period) override;

  // Starts afresh at sample `first_sample` with a delay of `delay` cycles,
  // silent, with nothing queued, as a device takes it up in the middle of
  // its stream. A change stamped before the cycle of that sample takes
  // effect at that cycle: a record begun long before sounds from there,
  // its earlier edges never placed. The speaker filter starts from
  // silence too. Allocates nothing.
  void restart(std::int64_t first_sample, std::int64_t delay);

  // A new delay. While the wave sounds it goes on from the cycle it is at,
  // placed by the new delay from there on: a device that did not hear some
  // of its samples skips them (or waits), and the sound stays in its place.
  void set_delay_cycles(std::int64_t delay);
  std::int64_t delay_cycles() const { return delay_; }

  // The next `frames` samples, in the range -1..1 or as 16-bit values.
  void render(float* out, int frames);
  void render(std::int16_t* out, int frames);

  // Silent, nothing left to apply or to integrate.
  bool at_rest() const;
  // The (fractional) sample at which cycle `cycle` sounds.
  double sample_of_cycle(std::int64_t cycle) const;
  // The first sample that a step in cycle `cycle` no longer reaches: after
  // a stop in that cycle, the output is exactly 0 from here on.
  std::int64_t settled_sample(std::int64_t cycle) const;

 private:
  struct Change {
    std::int64_t cycle;
    std::uint16_t divisor;  // 0 silences the speaker
  };

  void add_change(std::uint64_t period, std::uint16_t divisor);
  void drop_applied_changes();
  void make_edges_until(double sample_limit);
  void apply_change(const Change& change);
  double progress_at(std::int64_t cycle) const;
  void start_segment(std::int64_t cycle, double progress);
  void add_step(double position, double size);

  int rate_;
  std::int64_t delay_ = 0;
  bool filtered_;  // the speaker voice
  SpeakerFilter filter_;

  // Changes from `next_change_` on are not yet applied to the wave; those
  // before it are dropped now and then.
  std::vector<Change> changes_;
  std::size_t next_change_ = 0;

  // The wave: a segment of one half-period length starts at `segment_start_`
  // with `segment_progress_` of its current half-period already gone;
  // `segment_edges_` edges of it have been placed. No edges while silent;
  // the wave keeps its phase and its side (high or low) until it sounds again.
  bool sounding_ = false;
  bool high_ = true;
  double half_period_ = 0.0;  // cycles
  std::int64_t segment_start_ = 0;
  double segment_progress_ = 0.0;
  std::int64_t segment_edges_ = 0;
  std::int64_t segment_whole_ = 0;   // integral part of the segment start's sample
  double segment_fraction_ = 0.0;    // and its fraction, in timer input cycles * rate
  std::int64_t placed_until_ = 0;     // no change may go back before this cycle
  double stopped_progress_ = 0.0;

  // Steps spread over the samples around them; the integral of this ring
  // is the band-limited square wave, 0 while silent.
  std::vector<double> ring_;
  std::int64_t next_sample_ = 0;
  double integral_ = 0.0;
  // The first sample that no step placed so far reaches.
  std::int64_t settled_from_ = 0;
  // Where the steps of the last stop have gone through, so that the wave
  // is at rest there, until it is reached; -1 when there is no such place.
  std::int64_t rest_at_ = -1;
};
