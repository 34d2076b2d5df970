// The virtual clock of the tests and of rendering, and the record of the
// clock in use, which is a virtual one until another is installed.
#pragma once

#include <cstdint>

#include "tone/tone_clock.h"

// The clock of the tests and of rendering: no threads; every wait runs
// the timer side one period, synchronously.
class VirtualClock final : public ToneClock {
 public:
  explicit VirtualClock(Speaker* speaker = nullptr) : speaker_(speaker) {}
  void output_started() override {}
  void output_stopped() override {}
  void wait_for_timer() override;
  std::uint64_t now_period() const override { return period_; }
  Speaker* speaker() override { return speaker_; }
  void set_speaker(Speaker* speaker) { speaker_ = speaker; }
  // Runs the timer side until the output is idle (the queue played out).
  void run_until_idle();
  // Runs the timer side for `periods` periods (idle periods count too).
  void advance(std::uint64_t periods);

 private:
  Speaker* speaker_;
  std::uint64_t period_ = 0;
};
