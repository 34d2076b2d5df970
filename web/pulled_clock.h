// The tone queue's clock in the page's audio worklet: the render quantum
// pulls the timer side, as the sound device's callback does in the
// terminal program. The audio clock is the time base: a timer period runs
// when its first sample comes within a step's reach of the samples being
// rendered, and the program waiting for it goes on right after it.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>

#include "tone/square_synth.h"
#include "tone/tone_clock.h"
#include "tone/voice.h"

class PulledClock final : public ToneClock {
 public:
  PulledClock(int rate, Voice voice);

  // An output that starts while the synthesizer is at rest starts a run:
  // the synthesizer starts afresh with the run's first period on a whole
  // sample, so that the run's samples are those blorft-render writes.
  void output_started() override;
  void output_stopped() override {}
  void wait_for_timer() override;
  std::uint64_t now_period() const override { return period_; }
  Speaker* speaker() override { return &synth_; }

  // Runs the next timer period if it is due for a pull of `frames` samples;
  // false when none is. `woke` as timer_period sets it.
  bool run_due_period(int frames, bool* woke);
  // The next `frames` samples of the stream.
  void render(float* out, int frames);

  // The voice from the next run on.
  void set_voice(Voice voice) { voice_ = voice; }
  // Runs started so far, and the stream sample at which the last began.
  int runs() const { return runs_; }
  std::int64_t run_start() const { return offset_; }
  // The synthesizer is silent (the speaker's ringing over too) and the
  // output idle.
  bool resting() const;
  // Timer periods so far in which the output ran dry while Calcophony was on.
  std::int64_t dry_periods() const { return dry_periods_; }

 private:
  bool synth_quiet() const;

  int rate_;
  Voice voice_;
  Voice voice_of_synth_;
  SquareSynth synth_;
  std::uint64_t period_ = 0;
  std::int64_t rendered_ = 0;  // stream samples rendered so far
  std::int64_t offset_ = 0;    // the stream sample of the synthesizer's sample 0
  // The stream sample from which the wave is at rest (long before the
  // start at first); none while it sounds.
  std::optional<std::int64_t> rest_since_{std::numeric_limits<std::int64_t>::min() / 2};
  int runs_ = 0;
  std::int64_t dry_periods_ = 0;
};
