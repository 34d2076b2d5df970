// The real-time clock of the tone output: a timer thread that runs the
// timer side once per timer period while the output is active, and sleeps
// while it is idle.
//
// Its time base (platform/device_time_base.h) counts timer input cycles
// against the monotonic clock. Without a device that is all; while a device
// is attached, the time base follows the device's sample clock in phase and
// rate, so the timer side can never drift away from what is heard. The
// synthesizer plays a lead of frames behind the timer side, enough to cover
// one device buffer and the jitter measured on the device's pulls and the
// timer side's wake-ups, and places every change at the exact sample of its
// period. The changes go from the timer side to the device callback through
// a lock-free single-consumer ring.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/device_time_base.h"
#include "platform/inheriting_mutex.h"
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
  void record_appended() override;
  void wait_for_timer() override;
  std::uint64_t now_period() const override;
  Speaker* speaker() override { return &relay_; }

  // The device side. `attach_device` comes before the device's first
  // `pull` (again after each `detach_device`): from its first pull on, the
  // time base follows the device, which pulls `rate` frames a second in
  // buffers of about `buffer_frames`. What the output has played since it
  // last started (at most half a second ago) is heard from its start,
  // later by the time the device took to come; the synthesizer takes up
  // its ordinary lead again once the output is idle. `sound_waiting`: the
  // device was opened for a sound that has begun, which then sounds from
  // the first sample the device pulls (the call returns once the timer
  // side is ready for that, a few milliseconds at most).
  void attach_device(int rate, int buffer_frames, bool sound_waiting = false);
  // How long before a device comes the output may have started for the
  // device to play it from its start.
  static constexpr std::chrono::milliseconds longest_catch_up{500};
  // The device has closed and pulls no more; the clock runs on without it
  // until the next `attach_device`.
  void detach_device();
  // The device callback: the next `frames` mono samples. It never blocks
  // for long and never allocates.
  void pull(std::int16_t* out, int frames);
  // Sleeps until the device has played all that sounded up to the last
  // stop: at most `limit` in all, and no longer than `stall_limit` without
  // a pull once the device has begun to play. Returns at once when nothing
  // is left to hear.
  void drain(std::chrono::milliseconds stall_limit, std::chrono::milliseconds limit);
  bool device_attached() const { return attached_.load(); }
  // Since when the output has been idle and the speaker silent; the
  // clock's own time of a moment far back when nothing ever sounded, and
  // no value while the output is active.
  std::optional<std::chrono::steady_clock::time_point> silent_since();
  // Called on the program thread at every start of the output.
  void set_start_listener(void (*listener)()) { start_listener_ = listener; }
  // Frames by which the synthesizer plays behind the timer side.
  int lead_frames() const { return static_cast<int>(std::lround(lead_frames_.load())); }
  // When the device last pulled (the clock's time of long ago before any pull).
  std::chrono::steady_clock::time_point last_pull_time() const {
    return std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(last_pull_at_.load()));
  }
  // Frames the device has pulled so far, counting those of a pull under way.
  std::int64_t frames_pulled() const { return frames_pulled_.load(); }
  // The device frame at which period `period` begins to sound.
  double sample_of_period(std::uint64_t period) const;
  // Changes that reached the synthesizer too late to sound at their sample.
  std::uint64_t late_changes() const { return late_changes_.load(); }

  // Whether the timer thread runs with the real-time scheduling it asks
  // for (platform/thread_priority.h); false until it has asked.
  bool timer_thread_realtime() const { return timer_realtime_.load(); }

  // A speaker that also receives every change, on the timer side (tests).
  void set_observer(Speaker* observer) { relay_.observer = observer; }

 private:
  using Clock = std::chrono::steady_clock;

  // A speaker change on its way to the device callback; divisor 0 is off.
  struct Change {
    std::uint64_t period;
    std::uint16_t divisor;
    bool output_ends = false;  // the output has gone idle (not a silent record)
  };

  // The speaker of the timer side: hands every change to the observer and
  // to the ring. Producers (the timer side, and `stop_output` on the
  // program thread) already exclude each other through the queue's lock;
  // `producer_lock_` also keeps the device thread's view (the frames it has
  // claimed, the delay, the lead, the time base's moves) consistent with
  // what the producers decide. Each side holds it only briefly, and a
  // holder that the device thread waits for runs at its priority meanwhile
  // (the time base's lock is of the same kind).
  class Relay final : public Speaker {
   public:
    explicit Relay(RealtimeClock* clock) : clock_(clock) {}
    void record_started(std::uint64_t period, const ToneRecord& record) override;
    void speaker_off(std::uint64_t period) override;
    // `first_periods`: the periods of the record, when it is the first one
    // that the timer side takes after the output has started.
    void send(Change change, std::uint16_t first_periods = 0);
    Speaker* observer = nullptr;

   private:
    RealtimeClock* clock_;
  };

  static constexpr std::size_t ring_size = 4096;
  // The counters that index it wrap around: only a power of two divides them evenly.
  static_assert((ring_size & (ring_size - 1)) == 0, "the change ring's size is a power of two");

  void run_timer();
  bool program_may_append() const;
  bool would_run_dry() const;
  Clock::time_point latest_take_time(std::uint64_t period);
  Clock::time_point expected_pull_time(double frame) const;
  Clock::time_point time_of_period(std::uint64_t period) const;
  std::uint64_t current_period() const;
  double ordinary_lead_frames() const;
  void take_up_device(Clock::time_point when, bool catch_up);
  void follow_device(Clock::time_point when, std::int64_t pulled);
  void take_up_lead();
  void start_at_next_pull(std::uint64_t period, std::uint16_t periods);
  void move_up_for_first_pull();
  double end_of_sound_frame();

  // Timer thread and program waits, under `lock_`.
  std::mutex lock_;
  std::condition_variable timer_wakeup_;
  std::condition_variable program_wakeup_;
  std::condition_variable caught_up_;  // the timer side has run what was due
  bool running_ = false;
  bool quit_ = false;
  std::uint64_t epoch_ = 0;       // counts starts and stops of the output
  std::uint64_t wake_count_ = 0;  // counts the timer side's wake-ups
  std::uint64_t seen_wakes_ = 0;  // the count the program has seen
  std::atomic<std::uint64_t> ran_{0};          // last period the timer side ran
  std::atomic<bool> counting_down_{false};     // sleeping through a long record
  std::atomic<std::uint64_t> count_down_to_{0};
  bool starting_ = false;  // the timer side has yet to take the first record since the output started
  // The program is blocked in `wait_for_timer`.
  bool program_waiting_ = false;
  // The timer side holds back a period that would find the queue empty,
  // for the program to append; and when it last went on after that.
  std::atomic<bool> holding_back_{false};
  Clock::time_point held_until_{};

  DeviceTimeBase time_base_;
  void (*start_listener_)() = nullptr;

  // The device and what it plays.
  Relay relay_{this};
  InheritingMutex producer_lock_;
  std::array<Change, ring_size> ring_{};
  std::atomic<std::size_t> ring_written_{0};
  std::atomic<std::size_t> ring_read_{0};
  Change last_change_{0, 0, true};  // the speaker as the timer side left it
  bool sounded_ = false;          // something sounded since the device came
  std::uint64_t sound_ended_ = 0;  // period in which the speaker last fell silent
  std::uint64_t output_ended_ = 0;  // period in which the output last went idle
  std::uint64_t output_began_ = 0;  // in which the output took its first record since it started
  std::unique_ptr<SquareSynth> synth_;
  std::atomic<bool> attached_{false};
  std::atomic<bool> first_pull_{false};
  int rate_ = 0;
  int buffer_frames_ = 0;
  // The lead the synthesizer plays at, and the one it moves to at the next
  // silence: more than its ordinary lead while it catches up with a sound
  // begun before the device came, and the ordinary lead follows the jitter
  // measured.
  std::atomic<double> lead_frames_{0.0};
  double wanted_lead_frames_ = 0.0;
  // A move of the delay that the device thread has yet to make (cycles).
  std::int64_t pending_shift_cycles_ = 0;
  // Whether the last change that the device thread took ended the output.
  bool device_output_idle_ = true;
  std::atomic<std::int64_t> delay_cycles_{0};  // the synthesizer's delay, for other threads
  std::atomic<std::int64_t> frames_pulled_{0};
  std::atomic<Clock::rep> last_pull_at_{0};
  std::atomic<std::uint64_t> late_changes_{0};

  std::atomic<bool> timer_realtime_{false};
  std::thread timer_;
};
