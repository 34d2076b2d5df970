/*
 * Converts between steady-clock time and timer input cycles along a straight line, and bends that
 * line to the pace of an audio device. After `start_following`, each `follow` corrects the line's
 * position and rate by how far ahead the device pulled; once the locking time is over, it also
 * records how early pulls come. Moves made ahead of the device are summed apart from the line:
 * `cycles_at` and `time_of_cycles` count them, `followed_cycles_at` does not.
 */
#include "platform/device_time_base.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "tone/tone_queue.h"

namespace {

using Clock = DeviceTimeBase::Clock;

constexpr double nominal_rate = timer_input_hz;
// A device clock is taken to be within 10 % of its nominal rate.
constexpr double rate_bound = 0.10;
// Bandwidths of the loop: wide while it locks, then narrow.
constexpr double locking_hz = 4.0;
constexpr double locked_hz = 0.5;
constexpr std::chrono::seconds locking_time{1};
// Jitter is remembered for one to two windows.
constexpr std::chrono::seconds recent_window{5};

Clock::time_point time_of(Clock::rep rep) { return Clock::time_point(Clock::duration(rep)); }

}  // namespace

DeviceTimeBase::DeviceTimeBase(Clock::time_point start)
    : line_(Line{0.0, start.time_since_epoch().count(), nominal_rate}),
      own_{0.0, start.time_since_epoch().count(), nominal_rate},
      following_since_(start - locking_time),
      following_since_at_(following_since_.time_since_epoch().count()),
      late_window_of_(following_since_.time_since_epoch().count()),
      late_most_of_(late_window_of_) {}

double DeviceTimeBase::Line::at(Clock::time_point when) const {
  return cycles + std::chrono::duration<double>(when - time_of(time)).count() * rate;
}

double DeviceTimeBase::cycles_at(Clock::time_point when) const {
  return line_.load().at(when) + static_cast<double>(moves());
}

double DeviceTimeBase::followed_cycles_at(Clock::time_point when) const { return line_.load().at(when); }

Clock::time_point DeviceTimeBase::time_of_cycles(double cycles) const {
  const Line line = line_.load();
  const double seconds = (cycles - static_cast<double>(moves()) - line.cycles) / line.rate;
  return time_of(line.time) + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

void DeviceTimeBase::start_following(Clock::time_point when, double pull_seconds) {
  following_since_ = when;
  pull_seconds_ = pull_seconds;
  locked_.store(false, std::memory_order_release);
  // The timer side's lateness counts afresh from here (timer_ran_late).
  following_since_at_.store(when.time_since_epoch().count(), std::memory_order_release);
}

void DeviceTimeBase::follow(Clock::time_point when, double ahead) {
  Line line = line_.load();
  // Read at the old rate before the line is anchored at `when`, so a new rate bends it only from
  // here on.
  const double cycles = line.at(when);
  line.time = when.time_since_epoch().count();
  const bool locking = when - following_since_ < locking_time;
  // The loop's coefficients for one pull of `pull_seconds_`.
  const double omega = 2.0 * std::numbers::pi * (locking ? locking_hz : locked_hz) * pull_seconds_;
  // With pulls of 0.01 s, omega is about 0.25 while locking and 0.03 after: a pull corrects some
  // 36 % of `ahead` at first, then 4 %.
  line.cycles = cycles + std::sqrt(2.0) * omega * ahead;
  line.rate += omega * omega * ahead / pull_seconds_;
  // The bound also keeps the rate above zero, which `time_of_cycles` divides by.
  line.rate = std::clamp(line.rate, nominal_rate * (1.0 - rate_bound), nominal_rate * (1.0 + rate_bound));
  line_.store(line);
  if (locking) return;
  const bool was_locked = locked_.load(std::memory_order_relaxed);
  // Peaks from before this lock are dropped.
  if (!was_locked) early_ = RecentMost{when};
  early_.add(when, ahead);
  early_most_.store(early_.most(), std::memory_order_relaxed);
  if (!was_locked) locked_.store(true, std::memory_order_release);
}

// Takes the cycles out of the line, not out of `moves_`: the sums already handed out by
// `move_ahead` stay comparable.
void DeviceTimeBase::move_back(double cycles) {
  Line line = line_.load();
  line.cycles -= cycles;
  line_.store(line);
}

// Returns the new sum: 200 on top of 1000 gives 1200. An atomic add of its own, it cannot be lost
// when `follow` rewrites the line meanwhile.
std::int64_t DeviceTimeBase::move_ahead(std::int64_t cycles) {
  return moves_.fetch_add(cycles, std::memory_order_acq_rel) + cycles;
}

void DeviceTimeBase::jump(Clock::time_point when, double ahead) {
  Line line = line_.load();
  line.cycles = line.at(when) + ahead;
  line.time = when.time_since_epoch().count();
  line_.store(line);
  own_.cycles = own_.at(when) + ahead;
  own_.time = line.time;
}

void DeviceTimeBase::stop_following(Clock::time_point when) {
  Line line = line_.load();
  // The line further behind wins: at 1500 followed and 1000 own, both go on from 1000.
  line.cycles = std::min(line.at(when), own_.at(when));
  line.time = when.time_since_epoch().count();
  line_.store(line);
  own_.cycles = line.cycles;
  own_.time = line.time;
}

void DeviceTimeBase::timer_ran_late(Clock::time_point when, double late) {
  const Clock::rep since = following_since_at_.load(std::memory_order_acquire);
  if (since != late_window_of_) {
    late_ = RecentMost{time_of(since)};
    late_window_of_ = since;
  }
  late_.add(when, late);
  late_most_.store(late_.most(), std::memory_order_relaxed);
  // Stored after the peak, so that `jitter_cycles`, seeing this start, reads a peak that belongs
  // to it.
  late_most_of_.store(since, std::memory_order_release);
}

double DeviceTimeBase::jitter_cycles() const {
  if (!locked_.load(std::memory_order_acquire)) return -1.0;
  // Lateness from before the device was followed anew counts for nothing.
  const bool current = late_most_of_.load(std::memory_order_acquire) == following_since_at_.load(std::memory_order_acquire);
  return early_most_.load(std::memory_order_relaxed) + (current ? late_most_.load(std::memory_order_relaxed) : 0.0);
}

double DeviceTimeBase::early_cycles() const {
  return locked_.load(std::memory_order_acquire) ? early_most_.load(std::memory_order_relaxed) : -1.0;
}

void DeviceTimeBase::RecentMost::add(Clock::time_point when, double value) {
  // With a window opened at 0 s, a value at 7 s keeps the old peak as `before`; one at 12 s drops
  // it.
  if (when - window_start >= recent_window) {
    before = when - window_start >= 2 * recent_window ? 0.0 : now;
    now = 0.0;
    window_start = when;
  }
  now = std::max(now, value);
}
