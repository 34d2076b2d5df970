// Whether a late pull came after the sound server ran dry. A server that
// got its samples late has played silence meanwhile: from then on the
// device hears every frame that much later, and once the server has filled
// its buffer again (some pulls at once, the first may even come early) its
// pulls stay behind by as much. The watch leaves out the pulls of its first
// 20 ms, while the server fills its buffer again; when the pulls of the
// next 20 ms all stayed behind, and by nearly the same (else it watches on,
// 200 ms at most), that was a dropout of as much as they stood behind on
// average. Never more: a sound skipped too far would stay early.
// Owned by the device player and used by the device thread alone; it
// takes no lock and allocates nothing.
#pragma once

#include <algorithm>
#include <chrono>
#include <optional>

class DropoutWatch {
 public:
  using Clock = std::chrono::steady_clock;

  // Forgets the pull it watched: the sound was taken up afresh.
  void reset() { watching_ = false; }

  // One pull, `behind` frames behind the time base, at `rate` frames a
  // second, where a pull less than `least` frames behind is on time.
  // Nothing while it watches (the time base should not follow the pull);
  // otherwise the frames that the device did not hear, 0 for none.
  std::optional<double> observe(Clock::time_point when, double behind, double least, int rate) {
    if (!watching_) {
      if (behind <= least) return 0.0;
      watching_ = true;
      began_ = when;
      settled_pulls_ = 0;
      return std::nullopt;
    }
    if (when >= began_ + settled_after) {
      least_behind_ = settled_pulls_ == 0 ? behind : std::min(least_behind_, behind);
      most_behind_ = settled_pulls_ == 0 ? behind : std::max(most_behind_, behind);
      settled_behind_ = settled_pulls_ == 0 ? behind : settled_behind_ + behind;
      ++settled_pulls_;
    }
    if (when < began_ + watch_time || settled_pulls_ < 2) return std::nullopt;
    if (most_behind_ - least_behind_ > spread_seconds * rate) {
      // Not settled yet: the pulls from here on tell, for a while.
      settled_pulls_ = 0;
      if (when < began_ + longest_watch) return std::nullopt;
    }
    watching_ = false;
    if (settled_pulls_ > 0 && least_behind_ > least) return settled_behind_ / settled_pulls_;
    return 0.0;
  }

 private:
  static constexpr std::chrono::milliseconds watch_time{40};
  static constexpr std::chrono::milliseconds settled_after{20};
  // Pulls that stay behind by amounts further apart than this have not
  // settled (the server still fills its buffer).
  static constexpr double spread_seconds = 0.001;
  static constexpr std::chrono::milliseconds longest_watch{200};

  // Whether a pull is watched, and since when; of the pulls since the
  // server's buffer filled again the least and the most they were behind,
  // their sum and their count.
  bool watching_ = false;
  Clock::time_point began_{};
  double least_behind_ = 0.0;
  double most_behind_ = 0.0;
  double settled_behind_ = 0.0;
  int settled_pulls_ = 0;
};
