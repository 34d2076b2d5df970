#include "platform/device_time_base.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "tone/tone_queue.h"

namespace {

constexpr double nominal_rate = timer_input_hz;
// A device clock is taken to be within 10 % of its nominal rate.
constexpr double rate_bound = 0.10;
// Bandwidths of the loop: wide while it locks, then narrow.
constexpr double locking_hz = 4.0;
constexpr double locked_hz = 0.5;
constexpr std::chrono::seconds locking_time{1};
// Jitter is remembered for one to two windows.
constexpr std::chrono::seconds recent_window{5};

}  // namespace

DeviceTimeBase::DeviceTimeBase(Clock::time_point start)
    : base_time_(start), rate_(nominal_rate), own_time_(start), following_since_(start - locking_time) {}

double DeviceTimeBase::cycles_at(Clock::time_point when) const {
  std::lock_guard<InheritingMutex> hold(lock_);
  return base_at(when);
}

double DeviceTimeBase::base_at(Clock::time_point when) const {
  return base_cycles_ + std::chrono::duration<double>(when - base_time_).count() * rate_;
}

double DeviceTimeBase::own_at(Clock::time_point when) const {
  return own_cycles_ + std::chrono::duration<double>(when - own_time_).count() * nominal_rate;
}

DeviceTimeBase::Clock::time_point DeviceTimeBase::time_of_cycles(double cycles) const {
  std::lock_guard<InheritingMutex> hold(lock_);
  double seconds = (cycles - base_cycles_) / rate_;
  return base_time_ + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

void DeviceTimeBase::start_following(Clock::time_point when, double pull_seconds) {
  std::lock_guard<InheritingMutex> hold(lock_);
  following_since_ = when;
  pull_seconds_ = pull_seconds;
  locked_ = false;
  late_ = RecentMost{when};
}

void DeviceTimeBase::follow(Clock::time_point when, double ahead) {
  std::lock_guard<InheritingMutex> hold(lock_);
  const double cycles = base_at(when);
  base_time_ = when;
  const bool locking = when - following_since_ < locking_time;
  // The loop's coefficients for one pull of `pull_seconds_`.
  const double omega = 2.0 * std::numbers::pi * (locking ? locking_hz : locked_hz) * pull_seconds_;
  base_cycles_ = cycles + std::sqrt(2.0) * omega * ahead;
  rate_ += omega * omega * ahead / pull_seconds_;
  rate_ = std::clamp(rate_, nominal_rate * (1.0 - rate_bound), nominal_rate * (1.0 + rate_bound));
  if (locking) return;
  if (!locked_) {
    locked_ = true;
    early_ = RecentMost{when};
  }
  early_.add(when, ahead);
}

void DeviceTimeBase::jump(Clock::time_point when, double ahead) {
  std::lock_guard<InheritingMutex> hold(lock_);
  base_cycles_ = base_at(when) + ahead;
  base_time_ = when;
  own_cycles_ = own_at(when) + ahead;
  own_time_ = when;
}

void DeviceTimeBase::stop_following(Clock::time_point when) {
  std::lock_guard<InheritingMutex> hold(lock_);
  base_cycles_ = std::min(base_at(when), own_at(when));
  base_time_ = when;
  own_cycles_ = base_cycles_;
  own_time_ = when;
}

void DeviceTimeBase::timer_ran_late(Clock::time_point when, double late) {
  std::lock_guard<InheritingMutex> hold(lock_);
  late_.add(when, late);
}

double DeviceTimeBase::jitter_cycles() const {
  std::lock_guard<InheritingMutex> hold(lock_);
  if (!locked_) return -1.0;
  return early_.most() + late_.most();
}

double DeviceTimeBase::early_cycles() const {
  std::lock_guard<InheritingMutex> hold(lock_);
  return locked_ ? early_.most() : -1.0;
}

void DeviceTimeBase::RecentMost::add(Clock::time_point when, double value) {
  if (when - window_start >= recent_window) {
    before = when - window_start >= 2 * recent_window ? 0.0 : now;
    now = 0.0;
    window_start = when;
  }
  now = std::max(now, value);
}
