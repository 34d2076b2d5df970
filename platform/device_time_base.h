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
//
// Nothing here waits. The count is the followed count (a line through a
// moment, published to the other threads as a whole, platform/
// published_value.h) plus the moves of the timer side, an atomic sum.
// While a device is followed, only the device's thread moves the line and
// only the timer side adds moves; while none is, only the thread that
// attaches and detaches the device moves the line. The jitter comes from
// two threads, each of which keeps its own half.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>

#include "platform/published_value.h"

class DeviceTimeBase {
 public:
  using Clock = std::chrono::steady_clock;

  explicit DeviceTimeBase(Clock::time_point start);

  // Any thread: the count at `when`, and the moment of a count, with every
  // move of the timer side so far.
  double cycles_at(Clock::time_point when) const;
  Clock::time_point time_of_cycles(double cycles) const;

  // The device's thread. A device has begun to pull, one pull every
  // `pull_seconds`: the next pulls lock the loop afresh (wide), from the
  // rate found before.
  void start_following(Clock::time_point when, double pull_seconds);
  // A pull at `when` found the device `ahead` cycles ahead of the time base
  // (negative: behind). Moves the time base towards the device.
  void follow(Clock::time_point when, double ahead);
  // The followed count alone, without the timer side's moves.
  double followed_cycles_at(Clock::time_point when) const;
  // The followed count goes back by `cycles` at once: of a move that the
  // timer side made, the device's thread takes back what it did not make.
  void move_back(double cycles);

  // The timer side, while a device is followed: the count moves ahead by
  // `cycles` at once. Returns the sum of all moves, this one included.
  std::int64_t move_ahead(std::int64_t cycles);
  std::int64_t moves() const { return moves_.load(std::memory_order_acquire); }

  // While no device is followed (the thread that attaches and detaches
  // it). The count, and the time base's own count, move `ahead` cycles at
  // once.
  void jump(Clock::time_point when, double ahead);
  // The device has gone. Following it may have taken the time base ahead
  // of its own count (a sound server that takes a buffer or two more at a
  // stream's start, a device clock that runs fast): without a device
  // nothing is heard, and the time base goes back to its own count, so
  // that what plays on without a device takes no less than its time.
  void stop_following(Clock::time_point when);

  // The timer side ran `late` cycles after the moment the time base gave.
  void timer_ran_late(Clock::time_point when, double late);
  // Any thread: the most that a pull came early plus the most that the
  // timer side ran late, over the last few seconds, in cycles. Negative
  // while the loop is still locking: nothing is known yet.
  double jitter_cycles() const;
  // The most that a pull came early over the last few seconds, in cycles;
  // negative while the loop is still locking.
  double early_cycles() const;

 private:
  // A count of `cycles` at `time`, going on at `rate` cycles a second.
  struct Line {
    double cycles = 0.0;
    Clock::rep time = 0;
    double rate = 0.0;
    double at(Clock::time_point when) const;
  };
  // The largest value seen in the current and in the previous window.
  struct RecentMost {
    Clock::time_point window_start;
    double now = 0.0;
    double before = 0.0;
    void add(Clock::time_point when, double value);
    double most() const { return std::max(now, before); }
  };

  PublishedValue<Line> line_;
  std::atomic<std::int64_t> moves_{0};
  // The time base's own count, at the nominal rate from its start, moved by
  // the jumps only (the thread that attaches and detaches the device).
  Line own_;
  // The loop, on the device's thread.
  Clock::time_point following_since_;
  double pull_seconds_ = 0.0;
  RecentMost early_;
  // For the other threads: whether the loop has locked, the most a pull
  // came early, and since when the device is followed.
  std::atomic<bool> locked_{false};
  std::atomic<double> early_most_{0.0};
  std::atomic<Clock::rep> following_since_at_;
  // The timer side's lateness, in a window begun afresh when a device is
  // followed anew; the most, and which following it belongs to.
  RecentMost late_;
  Clock::rep late_window_of_;
  std::atomic<double> late_most_{0.0};
  std::atomic<Clock::rep> late_most_of_;
};
