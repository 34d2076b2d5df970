#include "platform/realtime_clock.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <utility>

#include "platform/thread_priority.h"

namespace {

constexpr double cycles_per_second = timer_input_hz;
// The longest that the timer thread sleeps without looking at the time base
// again: the time base moves while a device's clock is being followed.
constexpr std::chrono::milliseconds longest_sleep{10};
// How long a period that would let the output go idle waits for the
// program to append, while no device hears it.
constexpr std::chrono::milliseconds unheard_hold{20};
// How long a device that comes for a waiting sound waits, at most, for the
// timer side to run the periods by which it moved ahead (the program may
// have to append the records for them).
constexpr std::chrono::milliseconds longest_move_up_wait{5};

}  // namespace

RealtimeClock::RealtimeClock() : time_base_(Clock::now()) {
  timer_ = std::thread([this] { run_timer(); });
}

RealtimeClock::~RealtimeClock() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    quit_ = true;
  }
  timer_wakeup_.notify_all();
  timer_.join();
}

// ---- time base ----

RealtimeClock::Clock::time_point RealtimeClock::time_of_period(std::uint64_t period) const {
  return time_base_.time_of_cycles(static_cast<double>(period) * cycles_per_period);
}

std::uint64_t RealtimeClock::current_period() const {
  double cycles = time_base_.cycles_at(Clock::now());
  return cycles <= 0.0 ? 0 : static_cast<std::uint64_t>(cycles / cycles_per_period);
}

// ---- the timer thread ----

void RealtimeClock::run_timer() {
  timer_realtime_ = ask_for_realtime_scheduling();
  std::unique_lock<std::mutex> hold(lock_);
  while (!quit_) {
    if (!running_) {
      timer_wakeup_.wait(hold);
      continue;
    }
    const std::uint64_t epoch = epoch_;
    sender_.expect_first_record();
    auto still_on = [&] { return running_ && epoch == epoch_ && !quit_; };
    // The first period of an output that has just started is the next one.
    std::uint64_t next = std::max(ran_.load() + 1, current_period() + 1);
    std::uint64_t count_down_to = 0;
    while (still_on()) {
      // While the record sounding only counts down (no wake-up, nothing for
      // the speaker), the thread sleeps through those periods in one go and
      // then runs them, each exactly as if it had come on time.
      std::uint64_t until = std::max(next, count_down_to);
      Clock::time_point due = time_of_period(until);
      Clock::time_point now = Clock::now();
      if (now < due) {
        count_down_to_ = until;
        counting_down_ = until > next;
        // Sleeping through a long record stands for having run its periods
        // (they change nothing): a device waiting for the timer side to
        // catch up goes on now.
        if (counting_down_) caught_up_.notify_all();
        timer_wakeup_.wait_until(hold, std::min(due, now + longest_sleep));
        continue;
      }
      if (until == next && would_run_dry() && program_may_append()) {
        // This period would find the queue empty and let the output go
        // idle, while the program that the last period woke may yet append
        // the next record: on time, it would have had a whole period for
        // that. The period waits for the program (a record appended, or the
        // program back waiting for the timer side), as long as its change
        // can still reach the device in time.
        const Clock::time_point latest = player_.latest_take_time(next, unheard_hold);
        if (now < latest) {
          // Set before the queue is looked at again: an append from here on
          // finds it set and wakes this thread.
          holding_back_ = true;
          if (!would_run_dry()) {
            holding_back_ = false;
            continue;
          }
          timer_wakeup_.wait_until(hold, std::min(latest, now + longest_sleep));
          holding_back_ = false;
          held_until_ = Clock::now();
          continue;
        }
      }
      // How late the timer side itself ran: counted from the period's time,
      // or from when it stopped holding back for the program.
      time_base_.timer_ran_late(now, std::chrono::duration<double>(now - std::max(due, held_until_)).count() * cycles_per_second);
      counting_down_ = false;
      bool wake_program = false;
      for (; next <= until && still_on(); ++next) {
        bool woke = false;
        bool active = timer_period(next, &woke);
        ran_ = next;
        if (woke || !active) {
          ++wake_count_;
          wake_program = true;
        }
        if (!active) running_ = false;
      }
      std::uint16_t remaining = tone_output_state().remaining_periods;
      count_down_to = remaining >= 3 ? ran_.load() + remaining - 2 : 0;
      caught_up_.notify_all();
      if (wake_program) {
        // The program wakes to a free lock.
        hold.unlock();
        program_wakeup_.notify_all();
        hold.lock();
      }
    }
    counting_down_ = false;
  }
}

void RealtimeClock::output_started() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    running_ = true;
    ++epoch_;
  }
  timer_wakeup_.notify_all();
  if (start_listener_) start_listener_();
}

bool RealtimeClock::would_run_dry() const {
  const ToneOutputState state = tone_output_state();
  return state.active && state.remaining_periods <= 1 && state.waiting_records == 0;
}

bool RealtimeClock::program_may_append() const {
  // Unless it has seen every wake-up and waits again: then it waits for
  // the output itself (to go idle, or busy as it is).
  return !(program_waiting_ && seen_wakes_ == wake_count_);
}

void RealtimeClock::record_appended() {
  if (!holding_back_.load()) return;
  { std::lock_guard<std::mutex> hold(lock_); }
  timer_wakeup_.notify_all();
}

void RealtimeClock::output_stopped() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    running_ = false;
    ++epoch_;
    ++wake_count_;
  }
  timer_wakeup_.notify_all();
  program_wakeup_.notify_all();
}

void RealtimeClock::wait_for_timer() {
  std::unique_lock<std::mutex> hold(lock_);
  // A wake-up since the last return may have come after the caller looked
  // at the output: return, and let it look again.
  if (running_ && wake_count_ == seen_wakes_) {
    program_waiting_ = true;
    if (holding_back_.load()) timer_wakeup_.notify_all();
    program_wakeup_.wait(hold, [&] { return !running_ || wake_count_ != seen_wakes_; });
    program_waiting_ = false;
  }
  seen_wakes_ = wake_count_;
}

std::uint64_t RealtimeClock::now_period() const {
  std::uint64_t ran = ran_.load();
  // Sleeping through a long record, the timer side stands where time is.
  if (counting_down_.load()) return std::clamp(current_period(), ran, count_down_to_.load());
  return ran;
}

// ---- the device ----

void RealtimeClock::prepare_device(int rate, int buffer_frames, bool sound_waiting) {
  player_.prepare(rate, buffer_frames);
  moved_up_ = 0.0;
  if (sound_waiting) move_up_for_first_pull();
}

void RealtimeClock::attach_device(int rate, int buffer_frames, int start_lost_frames, bool writes_every_frame) {
  if (rate != player_.rate() || buffer_frames != player_.buffer_frames()) player_.prepare(rate, buffer_frames);
  player_.set_start_lost_frames(start_lost_frames);
  player_.set_writes_every_frame(writes_every_frame);
  moved_up_ = 0.0;
  std::lock_guard<InheritingMutex> hold(producer_lock_);
  player_.set_attached(true);
}

void RealtimeClock::device_not_opened() {
  // Without a device the output keeps the pace of its own count.
  assert(player_.detached());
  if (moved_up_ != 0.0) time_base_.jump(Clock::now(), -moved_up_);
  moved_up_ = 0.0;
}

void RealtimeClock::move_up_for_first_pull() {
  // The device's first pull renders a whole buffer and a step's spread
  // past what the timer side has run; a sound begun before the device
  // came would wait out that much of the lead in silence. The timer side
  // moves ahead by it at once and runs those periods now, before the
  // device opens, so that the first pull finds every change of that
  // buffer and the sound is heard from its first sample. No record is any
  // shorter: they only come that much sooner.
  std::unique_lock<std::mutex> hold(lock_);
  if (!running_) return;
  const double frames = player_.ordinary_lead_frames() - SquareSynth::step_half_width;
  moved_up_ = frames * cycles_per_second / player_.rate();
  // Before the device comes: while one pulls, its thread moves the time base.
  assert(player_.detached());
  time_base_.jump(Clock::now(), moved_up_);
  timer_wakeup_.notify_all();
  caught_up_.wait_for(hold, longest_move_up_wait, [this] {
    const std::uint64_t due = current_period();
    return !running_ || ran_.load() >= due || (counting_down_.load() && count_down_to_.load() >= due);
  });
}

void RealtimeClock::detach_device() {
  {
    std::lock_guard<InheritingMutex> hold(producer_lock_);
    player_.set_attached(false);
  }
  assert(player_.detached());
  time_base_.stop_following(Clock::now());
  player_.forget_sounded();
}

std::optional<RealtimeClock::Clock::time_point> RealtimeClock::silent_since() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    if (running_) return std::nullopt;
  }
  const std::optional<std::uint64_t> since = sender_.silent_since();
  if (!since) return std::nullopt;
  return time_of_period(*since);
}

void RealtimeClock::drain(std::chrono::milliseconds limit) {
  if (!player_.attached()) return;
  const Clock::time_point began = Clock::now();
  // Until the first pull nothing is known of where the sound will fall.
  bool pulling = !player_.first_pull_pending();
  double until = pulling ? sender_.end_of_sound_frame(now_period()) : 0.0;
  for (;;) {
    const Clock::time_point now = Clock::now();
    const std::int64_t pulled = player_.frames_pulled();
    if (!pulling && !player_.first_pull_pending()) {
      pulling = true;
      until = sender_.end_of_sound_frame(now_period());
    }
    if (pulling && static_cast<double>(pulled) >= until) return;
    const Clock::time_point since = player_.pulls() > 0 ? player_.last_pull_time() : began;
    if (now - began >= limit || now - since >= player_.stall_limit()) return;
    double seconds = pulling ? (until - static_cast<double>(pulled)) / player_.rate() + 0.001 : 0.005;
    std::this_thread::sleep_for(std::min<Clock::duration>(
        std::chrono::milliseconds(20), std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds))));
  }
}
