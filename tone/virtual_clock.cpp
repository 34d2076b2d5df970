#include "tone/virtual_clock.h"

#include <atomic>

#include "tone/tone_queue.h"

namespace {
VirtualClock default_clock;
// Installed by the program thread, read also by the signal thread when a
// signal ends the run.
std::atomic<ToneClock*> current_clock{&default_clock};
}  // namespace

ToneClock& tone_clock() { return *current_clock.load(); }

void set_tone_clock(ToneClock* clock) { current_clock = clock ? clock : &default_clock; }

void VirtualClock::wait_for_timer() {
  // Time passes period by period until the timer side has done something
  // that a waiting program can have been waiting for.
  bool woke = false;
  while (!woke && tone_output_state().active) timer_period(++period_, &woke);
}

void VirtualClock::run_until_idle() {
  while (tone_output_state().active) timer_period(++period_);
}

void VirtualClock::advance(std::uint64_t periods) {
  for (std::uint64_t i = 0; i < periods; ++i) timer_period(++period_);
}
