// The real-time clock of the tone output: a timer thread that runs the
// timer side once per timer period while the output is active, and sleeps
// while it is idle.
//
// Its time base counts timer input cycles against the monotonic clock.
// Without a device that is all; once a device is attached, the time base is
// kept locked to the device's sample clock (the frames its callback has
// pulled), so the timer side can never drift away from what is heard. The
// synthesizer plays a fixed lead of frames behind the timer side, enough
// to cover one device buffer and the scheduling jitter, and places every
// change at the exact sample of its period. The changes go from the timer
// side to the device callback through a lock-free single-consumer ring.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "tone/square_synth.h"
#include "tone/tone_clock.h"
#include "tone/tone_queue.h"

class RealtimeClock final : public ToneClock {
 public:
  RealtimeClock();
  // Stops the timer thread. The device must no longer pull.
  ~RealtimeClock() override;

  void output_started() override;
  void output_stopped() override;
  void wait_for_timer() override;
  std::uint64_t now_period() const override;
  Speaker* speaker() override { return &relay_; }

  // The device side. `attach_device` comes once, before the first `pull`:
  // from then on the time base follows the device, which pulls `rate`
  // frames a second in buffers of about `buffer_frames`. A sound that
  // began before (at most half a second ago) is heard from its start,
  // later by the time the device took to come; the synthesizer takes up
  // its ordinary lead again at the next silence.
  void attach_device(int rate, int buffer_frames);
  // The device callback: the next `frames` mono samples. It never blocks
  // for long and never allocates.
  void pull(std::int16_t* out, int frames);
  // Sleeps until the device has played all that sounded up to the last
  // stop (at most `limit`); returns at once when nothing is left to hear.
  void drain(std::chrono::milliseconds limit);
  bool device_attached() const { return attached_.load(); }
  // Frames by which the synthesizer plays behind the timer side.
  int lead_frames() const { return lead_frames_; }
  // Frames the device has pulled so far.
  std::int64_t frames_pulled() const { return frames_pulled_.load(); }
  // The device frame at which period `period` begins to sound.
  double sample_of_period(std::uint64_t period) const;
  // Changes that reached the synthesizer too late to sound at their sample.
  std::uint64_t late_changes() const { return late_changes_.load(); }

  // A speaker that also receives every change, on the timer side (tests).
  void set_observer(Speaker* observer) { relay_.observer = observer; }

 private:
  using Clock = std::chrono::steady_clock;

  // A speaker change on its way to the device callback; divisor 0 is off.
  struct Change {
    std::uint64_t period;
    std::uint16_t divisor;
  };

  // The speaker of the timer side: hands every change to the observer and,
  // once a device is attached, to the ring. Producers (the timer side, and
  // `stop_output` on the program thread) already exclude each other through
  // the queue's lock; `producer_lock` also orders the one change that
  // `attach_device` sends, and is never contended otherwise.
  class Relay final : public Speaker {
   public:
    explicit Relay(RealtimeClock* clock) : clock_(clock) {}
    void record_started(std::uint64_t period, const ToneRecord& record) override;
    void speaker_off(std::uint64_t period) override;
    void send(Change change);
    Speaker* observer = nullptr;

   private:
    RealtimeClock* clock_;
  };

  static constexpr std::size_t ring_size = 4096;

  void run_timer();
  double cycles_at(Clock::time_point when) const;
  Clock::time_point time_of_period(std::uint64_t period) const;
  std::uint64_t current_period() const;
  void follow_device(Clock::time_point when, std::int64_t pulled);

  // Timer thread and program waits, under `lock_`.
  std::mutex lock_;
  std::condition_variable timer_wakeup_;
  std::condition_variable program_wakeup_;
  bool running_ = false;
  bool quit_ = false;
  std::uint64_t epoch_ = 0;       // counts starts and stops of the output
  std::uint64_t wake_count_ = 0;  // counts the timer side's wake-ups
  std::uint64_t seen_wakes_ = 0;  // the count the program has seen
  std::atomic<std::uint64_t> ran_{0};          // last period the timer side ran
  std::atomic<bool> counting_down_{false};     // sleeping through a long record
  std::atomic<std::uint64_t> count_down_to_{0};

  // Time base: `base_cycles_` timer input cycles at `base_time_`; the rate is
  // always 1,193,180 cycles a second, the device only moves the offset.
  mutable std::mutex base_lock_;
  double base_cycles_ = 0.0;
  Clock::time_point base_time_;

  // The device and what it plays.
  Relay relay_{this};
  std::mutex producer_lock_;
  std::array<Change, ring_size> ring_{};
  std::atomic<std::size_t> ring_written_{0};
  std::atomic<std::size_t> ring_read_{0};
  Change last_change_{0, 0};      // the speaker as the timer side left it
  bool sounded_ = false;          // something sounded since the device came
  std::uint64_t sound_ended_ = 0;  // period in which the speaker last fell silent
  std::uint64_t sound_began_ = 0;  // and in which it last began to sound
  std::unique_ptr<SquareSynth> synth_;
  std::atomic<bool> attached_{false};
  int rate_ = 0;
  int buffer_frames_ = 0;
  int lead_frames_ = 0;
  double extra_lead_frames_ = 0.0;  // while catching up with a sound begun before the device
  std::atomic<std::int64_t> delay_cycles_{0};  // the synthesizer's delay, for other threads
  std::atomic<std::int64_t> frames_pulled_{0};
  std::atomic<std::uint64_t> late_changes_{0};

  std::thread timer_;
};
