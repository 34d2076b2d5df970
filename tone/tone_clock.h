// The clock that runs the timer side. The rest of the system never knows
// which one runs: the virtual clock (time advances only while the program
// waits), the real-time timer thread paced by the audio device, or the same
// thread paced by the monotonic clock when there is no device.
#pragma once

#include <cstdint>

class Speaker;

class ToneClock {
 public:
  virtual ~ToneClock() = default;
  // The output has just become active: run the timer side from the next
  // period on.
  virtual void output_started() = 0;
  // The output was stopped by the program (`stop_output`).
  virtual void output_stopped() = 0;
  // The program has appended a record. A timer side that is about to find
  // the queue empty, while the program it has just woken may still append,
  // can wait for it.
  virtual void record_appended() {}
  // Called by the program thread when it must wait for the timer side:
  // returns once the timer side may have changed what the program waits
  // for (a record taken, the sounding record in its last period, or the
  // output gone idle). On an idle output it returns at once.
  virtual void wait_for_timer() = 0;
  // The number of the current timer period.
  virtual std::uint64_t now_period() const = 0;
  // The speaker that receives the timer side's changes.
  virtual Speaker* speaker() = 0;
};

// The clock in use; the virtual clock (virtual_clock.h, which keeps the
// one in use) until another is installed.
ToneClock& tone_clock();
void set_tone_clock(ToneClock* clock);
