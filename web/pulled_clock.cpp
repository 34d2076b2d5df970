#include "web/pulled_clock.h"

#include <algorithm>

#include "control/interactive_loop.h"
#include "tone/speaker_filter.h"
#include "tone/tone_queue.h"
#include "web/program_wait.h"

namespace {

// A period is run once its first sample is this close to the end of the
// pull: every step that reaches into the pulled samples is then placed.
constexpr std::int64_t lead_samples = SquareSynth::step_half_width + 2;

}  // namespace

PulledClock::PulledClock(int rate, Voice voice)
    : rate_(rate), voice_(voice), voice_of_synth_(voice), synth_(rate, voice) {}

void PulledClock::output_started() {
  if (!synth_quiet()) return;
  synth_ = SquareSynth(rate_, voice_);
  voice_of_synth_ = voice_;
  // The run's first record begins in the next period; it is the first
  // cycle of the fresh synthesizer's sample 0, which sounds at the first
  // whole stream sample from that period's start on.
  const std::uint64_t first = period_ + 1;
  synth_.restart(0, -static_cast<std::int64_t>(first * cycles_per_period));
  const std::uint64_t scaled = first * cycles_per_period * static_cast<std::uint64_t>(rate_);
  offset_ = static_cast<std::int64_t>((scaled + timer_input_hz - 1) / timer_input_hz);
  ++runs_;
}

void PulledClock::wait_for_timer() {
  if (!tone_output_state().active) return;
  suspend_program(ProgramWait::timer);
}

bool PulledClock::run_due_period(int frames, bool* woke) {
  const std::uint64_t next = period_ + 1;
  const std::uint64_t until = static_cast<std::uint64_t>(rendered_ + frames + lead_samples);
  if (next * cycles_per_period * static_cast<std::uint64_t>(rate_) >= until * timer_input_hz) return false;
  period_ = next;
  const bool active = timer_period(period_, woke);
  if (!active && calcophony_on) ++dry_periods_;
  return true;
}

void PulledClock::render(float* out, int frames) {
  const int before = static_cast<int>(std::clamp<std::int64_t>(offset_ - rendered_, 0, frames));
  std::fill(out, out + before, 0.0f);
  synth_.render(out + before, frames - before);
  rendered_ += frames;
  if (!synth_.at_rest()) rest_since_.reset();
  else if (!rest_since_) rest_since_ = rendered_;
}

bool PulledClock::synth_quiet() const {
  if (!synth_.at_rest()) return false;
  // The speaker rings on a little after the wave is at rest.
  const std::int64_t ringing = voice_of_synth_ == Voice::speaker ? SpeakerFilter::settling_samples(rate_) : 0;
  return rest_since_ && rendered_ - *rest_since_ >= ringing;
}

bool PulledClock::resting() const { return synth_quiet() && !tone_output_state().active; }
