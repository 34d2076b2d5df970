// The real-time clock of the tone output: a timer thread that runs the
// timer side once per timer period while the output is active, and sleeps
// while it is idle.
//
// Its time base (platform/device_time_base.h) counts timer input cycles
// against the monotonic clock. Without a device that is all; while a device
// is attached, the time base follows the device's sample clock in phase and
// rate, so the timer side can never drift away from what is heard. The
// timer side's speaker (platform/change_sender.h) sends every change
// through a ring (platform/change_ring.h) to the device player
// (platform/device_player.h), which runs in the device callback: its
// synthesizer plays a lead of frames behind the timer side, enough to
// cover one device buffer and the jitter measured on the device's pulls
// and the timer side's wake-ups, and places every change at the exact
// sample of its period. The callback never waits for the other threads:
// they share the producers' lock among themselves, and what the callback
// needs of them, or they of it, goes through the ring and published values.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/change_ring.h"
#include "platform/change_sender.h"
#include "platform/device_player.h"
#include "platform/device_time_base.h"
#include "platform/inheriting_mutex.h"
#include "tone/tone_clock.h"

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
  Speaker* speaker() override { return &sender_; }

  // The device side, on the thread that opens and closes the device.
  // `prepare_device` comes before the device opens, with the format asked
  // for; `attach_device` once it is open, before its first `pull`, with
  // the format it gives (again after each `detach_device`). From its first
  // pull on, the time base follows the device, which pulls `rate` frames a
  // second in buffers of about `buffer_frames`. What the output has played
  // since it last started (at most half a second ago) is heard from its
  // start, later by the time the device took to come; the synthesizer
  // takes up its ordinary lead again once the output is idle.
  // `start_lost_frames`: the device's first frames may go unheard, so
  // nothing sounds in them (a sound comes that much later).
  // `writes_every_frame`: the device loses nothing when a pull comes late
  // (a file), so a late pull is never taken for a dropout.
  // `sound_waiting`: the device opens for a sound that has begun, which
  // then sounds from the first sample the device pulls: the timer side
  // moves ahead by the lead at once (the call returns once it has run
  // those periods, a few milliseconds at most). A device that does not
  // open is `device_not_opened`, which takes that move back.
  void prepare_device(int rate, int buffer_frames, bool sound_waiting = false);
  void attach_device(int rate, int buffer_frames, int start_lost_frames = 0, bool writes_every_frame = false);
  void device_not_opened();
  // How long before a device comes the output may have started for the
  // device to play it from its start.
  static constexpr std::chrono::milliseconds longest_catch_up = DevicePlayer::longest_catch_up;
  // The device has closed and pulls no more; the clock runs on without it
  // until the next `attach_device`.
  void detach_device();
  // The device callback: the next `frames` mono samples. It takes no lock,
  // allocates nothing and makes no system call (platform/device_player.h).
  void pull(std::int16_t* out, int frames) { player_.pull(out, frames); }
  // Sleeps until the device has played all that sounded up to the last
  // stop: at most `limit` in all, and no longer than the device's stall
  // limit without a pull (platform/pull_stall.h). Returns at once when
  // nothing is left to hear.
  void drain(std::chrono::milliseconds limit);
  bool device_attached() const { return player_.attached(); }
  // Since when the output has been idle and the speaker silent; the
  // clock's own time of a moment far back when nothing ever sounded, and
  // no value while the output is active.
  std::optional<std::chrono::steady_clock::time_point> silent_since();
  // Called on the program thread at every start of the output.
  void set_start_listener(void (*listener)()) { start_listener_ = listener; }
  // Frames by which the synthesizer plays behind the timer side.
  int lead_frames() const { return player_.lead_frames(); }
  // When the device last pulled (the clock's time of long ago before any pull).
  std::chrono::steady_clock::time_point last_pull_time() const { return player_.last_pull_time(); }
  // Pulls since the device came; how long after its last pull (or its
  // open, before any) it may pull nothing before it is taken for lost.
  std::int64_t pulls() const { return player_.pulls(); }
  std::chrono::steady_clock::duration stall_limit() const { return player_.stall_limit(); }
  // Frames the device has pulled so far, counting those of a pull under way.
  std::int64_t frames_pulled() const { return player_.frames_pulled(); }
  // The device frame at which period `period` begins to sound.
  double sample_of_period(std::uint64_t period) const { return player_.sample_of_period(period); }
  // Changes that reached the synthesizer too late to sound at their sample.
  std::uint64_t late_changes() const { return player_.late_changes(); }
  // Dropouts of the device's sound server that the sound skipped.
  std::uint64_t dropouts() const { return player_.dropouts(); }

  // Whether the timer thread runs with the real-time scheduling it asks
  // for (platform/thread_priority.h); false until it has asked.
  bool timer_thread_realtime() const { return timer_realtime_.load(); }

  // A speaker that also receives every change, on the timer side (tests).
  void set_observer(Speaker* observer) { sender_.observer = observer; }

 private:
  using Clock = std::chrono::steady_clock;

  void run_timer();
  bool program_may_append() const;
  bool would_run_dry() const;
  Clock::time_point time_of_period(std::uint64_t period) const;
  std::uint64_t current_period() const;
  void move_up_for_first_pull();
  // By how many cycles the time base moved up for the device being
  // opened (the thread that opens the device).
  double moved_up_ = 0.0;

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
  // The program is blocked in `wait_for_timer`.
  bool program_waiting_ = false;
  // The timer side holds back a period that would find the queue empty,
  // for the program to append; and when it last went on after that.
  std::atomic<bool> holding_back_{false};
  Clock::time_point held_until_{};

  DeviceTimeBase time_base_;
  void (*start_listener_)() = nullptr;

  // The device and what it plays: the producers' lock, the changes on
  // their way, the timer side's speaker and the device's player.
  InheritingMutex producer_lock_;
  ChangeRing ring_;
  DevicePlayer player_{time_base_, ring_};
  ChangeSender sender_{ring_, player_, producer_lock_};

  std::atomic<bool> timer_realtime_{false};
  std::thread timer_;
};
