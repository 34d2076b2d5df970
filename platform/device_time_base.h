// The time base of the real-time tone output: which timer input cycle it is
// at a moment of the monotonic clock.
//
// Alone it counts 1,193,180 cycles a second from its start. Following a
// sound device, a delay-locked loop on the device's pulls keeps it on the
// device's sample clock in phase and in rate: each pull tells how many
// cycles the device stands ahead of where the time base expected it, and
// the loop moves the phase by a share of that and the rate by a smaller
// one. Right after a device comes the loop is wide, so that it locks within
// a fraction of a second on a device whose clock is off by several percent;
// then it narrows, so that the jitter of single pulls hardly moves it.
//
// It also keeps, over the last few seconds, the most by which a pull came
// early and the most by which the timer side ran late: the jitter that the
// output's lead must cover besides one device buffer.
#pragma once

#include <algorithm>
#include <chrono>
#include <mutex>

#include "platform/inheriting_mutex.h"

class DeviceTimeBase {
 public:
  using Clock = std::chrono::steady_clock;

  explicit DeviceTimeBase(Clock::time_point start);

  double cycles_at(Clock::time_point when) const;
  Clock::time_point time_of_cycles(double cycles) const;

  // A device has begun to pull, one pull every `pull_seconds`: the next
  // pulls lock the loop afresh (wide), from the rate found before.
  void start_following(Clock::time_point when, double pull_seconds);
  // A pull at `when` found the device `ahead` cycles ahead of the time base
  // (negative: behind). Moves the time base towards the device.
  void follow(Clock::time_point when, double ahead);
  // The device stands `ahead` cycles ahead: the time base moves there at once.
  void jump(Clock::time_point when, double ahead);
  // The device has gone. Following it may have taken the time base ahead
  // of its own count (a sound server that takes a buffer or two more at a
  // stream's start, a device clock that runs fast): without a device
  // nothing is heard, and the time base goes back to its own count, so
  // that what plays on without a device takes no less than its time.
  void stop_following(Clock::time_point when);
  // The timer side ran `late` cycles after the moment the time base gave.
  void timer_ran_late(Clock::time_point when, double late);
  // The most that a pull came early plus the most that the timer side ran
  // late, over the last few seconds, in cycles. Negative while the loop is
  // still locking: nothing is known yet.
  double jitter_cycles() const;
  // The most that a pull came early over the last few seconds, in cycles;
  // negative while the loop is still locking.
  double early_cycles() const;

 private:
  // The time base's count and its own count at `when`, under `lock_`.
  double base_at(Clock::time_point when) const;
  double own_at(Clock::time_point when) const;

  mutable InheritingMutex lock_;
  double base_cycles_ = 0.0;
  Clock::time_point base_time_;
  double rate_;
  // The time base's own count: at the nominal rate from its start, moved
  // by the jumps only.
  double own_cycles_ = 0.0;
  Clock::time_point own_time_;
  // The loop.
  Clock::time_point following_since_;
  double pull_seconds_ = 0.0;
  bool locked_ = false;
  // The largest value seen in the current and in the previous window.
  struct RecentMost {
    Clock::time_point window_start;
    double now = 0.0;
    double before = 0.0;
    void add(Clock::time_point when, double value);
    double most() const { return std::max(now, before); }
  };
  RecentMost early_;
  RecentMost late_;
};
