// The device's side of the real-time clock: what the device callback runs.
// It keeps the synthesizer that renders the speaker's changes at the exact
// sample of their period, a lead of frames behind the timer side, and
// follows the device with the time base: every pull tells the time base
// where the device stands, a device that stalled goes on from where it
// stopped (or, after a long stall, from where the timer side stands), and
// the lead moves to what the jitter measured asks for at the next silence.
//
// A pull takes no lock, allocates nothing and makes no system call (it
// reads the monotonic clock, which the system answers without one); it
// costs the same at any age of the sound. The changes come through the
// change ring, each with what the timer side decided at it; what the pull
// decides (the frames it claims, the synthesizer's delay, the lead) it
// publishes as one value, which the other threads read without waiting.
// A sound from silence that the timer side moved up to the next pull is
// decided again by the pull that takes it: when a pull came between, or
// the lead moved, it starts at the pull that takes it, and the time base
// takes back what of the move was not made.
#pragma once

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <memory>

#include "platform/change_ring.h"
#include "platform/device_time_base.h"
#include "platform/dropout_watch.h"
#include "platform/published_value.h"
#include "platform/pull_stall.h"
#include "tone/square_synth.h"

class DevicePlayer {
 public:
  using Clock = std::chrono::steady_clock;

  DevicePlayer(DeviceTimeBase& time_base, ChangeRing& ring) : time_base_(time_base), ring_(ring) {}

  // How long before a device comes the output may have started for the
  // device to play it from its start.
  static constexpr std::chrono::milliseconds longest_catch_up{500};

  // The thread that attaches the device, before its first pull: it pulls
  // `rate` frames a second in buffers of about `buffer_frames`. Then
  // `set_attached(true)` (under the producers' lock, so that a producer
  // sees the ring taken over by the device or not at all).
  void prepare(int rate, int buffer_frames);
  void set_attached(bool attached) { attached_.store(attached, std::memory_order_release); }
  // Before `set_attached(true)`: the first frames of the device that may
  // go unheard; its first pull puts the sound after them.
  void set_start_lost_frames(int frames) { start_lost_frames_.store(frames, std::memory_order_relaxed); }
  // Before `set_attached(true)`: whether the device writes every frame it
  // pulls (a file), so that a late pull is never a dropout.
  void set_writes_every_frame(bool every) { writes_every_frame_.store(every, std::memory_order_relaxed); }
  bool attached() const { return attached_.load(std::memory_order_acquire); }
  // No device attached, and no pull under way (for the debug checks of
  // what may run only then: dropping changes, the time base's jumps).
  bool detached() const {
#ifndef NDEBUG
    if (pulling_.load()) return false;
#endif
    return !attached();
  }
  // The device has yet to pull for the first time since it came.
  bool first_pull_pending() const { return first_pull_.load(std::memory_order_acquire); }

  // The device callback: the next `frames` mono samples.
  void pull(std::int16_t* out, int frames);

  // Any thread.
  int rate() const { return rate_.load(std::memory_order_relaxed); }
  int buffer_frames() const { return buffer_frames_.load(std::memory_order_relaxed); }
  int lead_frames() const { return static_cast<int>(std::lround(position_.load().lead)); }
  // Frames the device has pulled so far, counting those of a pull under way.
  std::int64_t frames_pulled() const { return position_.load().frames; }
  Clock::time_point last_pull_time() const { return Clock::time_point(Clock::duration(last_pull_at_.load())); }
  // Pulls since the device came, and the longest time between two of them.
  std::int64_t pulls() const { return pulls_.load(std::memory_order_relaxed); }
  Clock::duration longest_pull_interval() const {
    return Clock::duration(longest_pull_interval_.load(std::memory_order_relaxed));
  }
  // How long after its last pull the device may pull nothing before it is
  // taken for lost (platform/pull_stall.h).
  Clock::duration stall_limit() const {
    return std::chrono::duration_cast<Clock::duration>(pull_stall_limit(pulls(), longest_pull_interval()));
  }
  std::uint64_t late_changes() const { return late_changes_.load(); }
  // Dropouts found since the device came: the sound server played silence
  // for what did not come in time, and the sound skipped it.
  std::uint64_t dropouts() const { return dropouts_.load(std::memory_order_relaxed); }
  // The device frame at which period `period` begins to sound.
  double sample_of_period(std::uint64_t period) const;
  // The lead that covers a buffer, a step's spread and the jitter measured.
  double ordinary_lead_frames() const;
  // Whether anything sounded since the device came (or was last taken up).
  bool sounded() const { return sounded_.load(); }
  void forget_sounded() { sounded_.store(false); }

  // The timer side: the latest moment at which it may take period
  // `period` for its change to reach the device in time; `unheard_hold`
  // after the period's own time while no device hears it.
  Clock::time_point latest_take_time(std::uint64_t period, Clock::duration unheard_hold) const;
  // The producers (the timer side, or the program thread stopping the
  // output), under their lock. Something sounds for the device.
  void mark_sounding();
  // `change` starts a sound from silence, its first record of `periods`
  // periods; the output last went idle in `output_ended`. Moves the time
  // base up so that it sounds at the device's next pull, where it may, and
  // notes the move in the change.
  void move_up_start(SpeakerChange& change, std::uint16_t periods, std::uint64_t output_ended);

 private:
  // What the device thread has decided, as the other threads see it.
  struct Position {
    std::int64_t frames = 0;  // claimed by the pulls so far
    std::int64_t delay = 0;   // the synthesizer's delay, in cycles
    std::int64_t moves = 0;   // the time base's moves that the delay has taken
    double lead = 0.0;
    double wanted_lead = 0.0;
  };
  // The delay as it stands with every move of the time base taken, as the
  // device's next pull takes them.
  std::int64_t delay_with_moves(const Position& position) const;
  double sample_at(std::uint64_t period, std::int64_t delay) const;
  Clock::time_point expected_pull_time(const Position& position, std::int64_t delay, double frame) const;
  // The cycles by which a sound whose first change sounds at frame
  // `first` moves up to start at frame `start`; 0 when it may not.
  std::int64_t start_shift(double first, double start) const;

  // The device thread.
  double device_cycles_at(Clock::time_point when) const;
  void take_moves(std::int64_t pulled, std::size_t read, std::size_t written);
  void take_up_device(Clock::time_point when, bool catch_up, std::int64_t pulled, std::size_t& read,
                      std::size_t written);
  void follow_device(Clock::time_point when, std::int64_t pulled, std::size_t& read, std::size_t written);
  void take_up_lead();

  DeviceTimeBase& time_base_;
  ChangeRing& ring_;

  // Set by `prepare`; the device thread's own from its first pull on.
  std::unique_ptr<SquareSynth> synth_;
  std::int64_t frames_ = 0;
  // The lead the synthesizer plays at, and the one it moves to at the next
  // silence: more than its ordinary lead while it catches up with a sound
  // begun before the device came, and the ordinary lead follows the jitter
  // measured.
  double lead_frames_ = 0.0;
  double wanted_lead_frames_ = 0.0;
  // The sum of the time base's moves that the synthesizer's delay has taken.
  std::int64_t moves_taken_ = 0;
  // Whether the last change that the device thread took ended the output.
  bool device_output_idle_ = true;
  // The last change that a pull took off the ring (the speaker off and
  // the output idle before any).
  SpeakerChange last_taken_{0, 0, true};
  // The watch for a dropout after a late pull.
  DropoutWatch dropout_watch_;

  PublishedValue<Position> position_;
  std::atomic<bool> attached_{false};
  std::atomic<bool> first_pull_{false};
  std::atomic<int> start_lost_frames_{0};
  std::atomic<bool> writes_every_frame_{false};
  std::atomic<bool> sounded_{false};
  std::atomic<int> rate_{0};
  std::atomic<int> buffer_frames_{0};
  std::atomic<Clock::rep> last_pull_at_{0};
  std::atomic<std::int64_t> pulls_{0};
  std::atomic<Clock::rep> longest_pull_interval_{0};
  std::atomic<std::uint64_t> late_changes_{0};
  std::atomic<std::uint64_t> dropouts_{0};
#ifndef NDEBUG
  std::atomic<bool> pulling_{false};  // a pull is under way
#endif
};
