#include "platform/realtime_clock.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "platform/thread_priority.h"

namespace {

constexpr double cycles_per_second = timer_input_hz;
// The jitter that the lead covers besides one device buffer before any has
// been measured, and the margin kept above what was measured.
constexpr double unmeasured_jitter_seconds = 0.003;
constexpr double jitter_margin_seconds = 0.0005;
// How far back a device that has begun to pull catches up with a sound, or
// with a stall; a stall before it has played its first buffers (a sound
// server that is slow to start the stream) is caught up further.
constexpr double longest_catch_up_seconds =
    std::chrono::duration<double>(RealtimeClock::longest_catch_up).count();
constexpr double longest_first_catch_up_seconds = 3.0;
// A device further than this many buffers (and the lead) from where the
// time base expects it is not followed by the loop: far ahead, it is taken
// up afresh where it stands; far behind (it stalled), the lead grows by the
// stall.
constexpr double lost_buffers = 5.0;
// The longest that the timer thread sleeps without looking at the time base
// again: the time base moves while a device's clock is being followed.
constexpr std::chrono::milliseconds longest_sleep{10};
// How long a period that would let the output go idle waits for the
// program to append, while no device hears it.
constexpr std::chrono::milliseconds unheard_hold{20};
// The least time before the device's next pull in which a sound that
// starts from silence may still be moved up to sound at that pull.
constexpr std::chrono::microseconds least_start_time{1500};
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
    starting_ = true;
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
        const Clock::time_point latest = latest_take_time(next);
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

RealtimeClock::Clock::time_point RealtimeClock::latest_take_time(std::uint64_t period) {
  std::lock_guard<InheritingMutex> hold(producer_lock_);
  if (!attached_.load() || first_pull_.load()) {
    // Nothing is heard before the device comes, and what sounds meanwhile
    // is caught up from its start: the program gets a few periods.
    return time_of_period(period) + unheard_hold;
  }
  // The pull that renders the first sample the period's change reaches,
  // counted in whole buffers from the next pull, and when the time base
  // expects it: the device pulls frame F when the timer side stands the
  // lead ahead of it. Pulls come early by up to the jitter measured.
  const double reached = std::floor(sample_of_period(period)) - SquareSynth::step_half_width + 1;
  const double next_pull = static_cast<double>(frames_pulled_.load());
  if (reached < next_pull) return Clock::now();
  return expected_pull_time(next_pull + std::floor((reached - next_pull) / buffer_frames_) * buffer_frames_);
}

RealtimeClock::Clock::time_point RealtimeClock::expected_pull_time(double frame) const {
  // The time base holds the device the lead behind the timer side: it asks
  // for frame `frame` when the timer side stands the lead ahead of it, or
  // earlier by as much as pulls have come early lately.
  const double cycles = (frame + lead_frames_.load()) * cycles_per_second / rate_ - static_cast<double>(delay_cycles_.load());
  const double early = time_base_.early_cycles();
  const double margin = early < 0.0 ? unmeasured_jitter_seconds : early / cycles_per_second + jitter_margin_seconds;
  return time_base_.time_of_cycles(cycles) -
         std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(margin));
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

void RealtimeClock::Relay::record_started(std::uint64_t period, const ToneRecord& record) {
  if (observer) observer->record_started(period, record);
  const bool first = std::exchange(clock_->starting_, false);
  send(Change{period, record.divisor == silent_divisor ? std::uint16_t{0} : record.divisor},
       first ? record.periods : std::uint16_t{0});
}

void RealtimeClock::Relay::speaker_off(std::uint64_t period) {
  if (observer) observer->speaker_off(period);
  send(Change{period, 0, true});
}

void RealtimeClock::Relay::send(Change change, std::uint16_t first_periods) {
  RealtimeClock& c = *clock_;
  std::lock_guard<InheritingMutex> hold(c.producer_lock_);
  if (first_periods != 0) {
    c.output_began_ = change.period;
    if (change.divisor != 0 && c.last_change_.divisor == 0) c.start_at_next_pull(change.period, first_periods);
  }
  if (c.last_change_.divisor != 0 && change.divisor == 0) c.sound_ended_ = change.period;
  if (change.output_ends) c.output_ended_ = change.period;
  c.last_change_ = change;
  const bool attached = c.attached_.load(std::memory_order_relaxed);
  if (attached && change.divisor != 0) c.sounded_ = true;
  std::size_t written = c.ring_written_.load(std::memory_order_relaxed);
  if (written - c.ring_read_.load(std::memory_order_acquire) == ring_size) {
    // Before the device comes, the ring keeps the latest changes, for the
    // device to catch up with a sound already begun. After, a full ring
    // means the device has stopped pulling: the change is dropped rather
    // than wait for it.
    if (attached) return;
    c.ring_read_.store(c.ring_read_.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
  }
  c.ring_[written % ring_size] = change;
  c.ring_written_.store(written + 1, std::memory_order_release);
}

void RealtimeClock::attach_device(int rate, int buffer_frames, bool sound_waiting) {
  synth_ = std::make_unique<SquareSynth>(rate);
  rate_ = rate;
  buffer_frames_ = buffer_frames;
  frames_pulled_ = 0;
  first_pull_ = true;
  if (sound_waiting) move_up_for_first_pull();
  attached_ = true;
}

void RealtimeClock::move_up_for_first_pull() {
  // The device's first pull renders a whole buffer and a step's spread
  // past what the timer side has run; a sound begun before the device
  // came would wait out that much of the lead in silence. The timer side
  // moves ahead by it at once and runs those periods now, before the
  // device starts, so that the first pull finds every change of that
  // buffer and the sound is heard from its first sample. No record is any
  // shorter: they only come that much sooner.
  std::unique_lock<std::mutex> hold(lock_);
  if (!running_) return;
  const double frames = ordinary_lead_frames() - SquareSynth::step_half_width;
  time_base_.jump(Clock::now(), frames * cycles_per_second / rate_);
  timer_wakeup_.notify_all();
  caught_up_.wait_for(hold, longest_move_up_wait, [this] { return !running_ || ran_.load() >= current_period(); });
}

void RealtimeClock::detach_device() {
  attached_ = false;
  time_base_.stop_following(Clock::now());
  std::lock_guard<InheritingMutex> hold(producer_lock_);
  sounded_ = false;
}

double RealtimeClock::ordinary_lead_frames() const {
  // Until the jitter is measured (the device's first second), the lead
  // also covers one more buffer: a sound server may take two buffers at
  // once as a stream starts.
  double jitter = time_base_.jitter_cycles();
  double allowance = jitter < 0.0 ? buffer_frames_ + unmeasured_jitter_seconds * rate_
                                  : jitter * rate_ / cycles_per_second + jitter_margin_seconds * rate_;
  return buffer_frames_ + SquareSynth::step_half_width + std::ceil(allowance);
}

void RealtimeClock::take_up_device(Clock::time_point when, bool catch_up) {
  // Frame `frames_pulled_` of the device is where the timer side stands
  // now, less the lead. With `catch_up`, what the output has played since
  // it last started, if that was at most `longest_catch_up_seconds` ago, is
  // played from its first record, that much later, even when it has ended
  // since; the lag goes once the output is idle again. Otherwise only the
  // record sounding now is heard, from here on. Runs under `producer_lock_`.
  const double now = time_base_.cycles_at(when);
  std::size_t read = ring_read_.load(std::memory_order_relaxed);
  const std::size_t written = ring_written_.load(std::memory_order_acquire);
  double lag_frames = -1.0;
  if (catch_up) {
    std::size_t from = read;
    while (from != written && ring_[from % ring_size].period < output_began_) ++from;
    if (from != written) {
      lag_frames = (now - static_cast<double>(ring_[from % ring_size].period * cycles_per_period)) * rate_ /
                   cycles_per_second;
      if (lag_frames <= longest_catch_up_seconds * rate_)
        read = from;
      else
        lag_frames = -1.0;
    }
  }
  if (lag_frames < 0.0) read = last_change_.divisor == 0 ? written : written - 1;
  device_output_idle_ = read == written && last_change_.output_ends;
  ring_read_.store(read, std::memory_order_relaxed);
  sounded_ = read != written;
  wanted_lead_frames_ = ordinary_lead_frames();
  // The lead covers a buffer, a step's spread and the jitter; a sound begun
  // `lag` ago has all its changes up to now in the ring already, which
  // covers as much when the lag is the longer: it is heard from the first
  // pull on, its first step whole (a frame more than its spread, so that
  // no rounding puts the step into what was rendered before).
  const double lead = std::max(wanted_lead_frames_, lag_frames + SquareSynth::step_half_width + 1.0);
  lead_frames_ = lead;
  synth_->restart(frames_pulled_.load(),
                  std::llround((static_cast<double>(frames_pulled_.load()) + lead) * cycles_per_second / rate_ - now));
  delay_cycles_ = synth_->delay_cycles();
}

void RealtimeClock::follow_device(Clock::time_point when, std::int64_t pulled) {
  // Where the time base says the device should be, against where it is.
  const double cycles = time_base_.cycles_at(when);
  const double lead = lead_frames_.load();
  const double expected = (cycles + static_cast<double>(synth_->delay_cycles())) * rate_ / cycles_per_second - lead;
  const double ahead = static_cast<double>(pulled) - expected;
  const double far = lost_buffers * buffer_frames_ + lead;
  if (ahead > far) {
    // Far ahead (a device pulling in a burst as it goes): heard from where
    // the timer side stands now, which keeps its own pace.
    take_up_device(when, false);
  } else if (ahead < -far) {
    // The device stalled: it goes on from where it stopped, that much
    // later, and takes up its ordinary lead at the next silence; after a
    // long stall it is heard from where the timer side stands now.
    const bool begun = pulled > 2 * static_cast<std::int64_t>(buffer_frames_);
    if (-ahead <= (begun ? longest_catch_up_seconds : longest_first_catch_up_seconds) * rate_)
      lead_frames_ = lead - ahead;
    else
      take_up_device(when, false);
  } else {
    time_base_.follow(when, ahead * cycles_per_second / rate_);
  }
}

void RealtimeClock::start_at_next_pull(std::uint64_t period, std::uint16_t periods) {
  // A sound that starts the output while the synthesizer is at rest need
  // not wait out the whole lead: its first change is known now, before the
  // device's next pull, which will render from `frames_pulled_` on. The
  // time base moves ahead and the synthesizer's delay back by the same
  // amount, so that this change sounds at the start of that pull; every
  // later change keeps the ordinary lead, and the periods that the move
  // skips are run at once, before that pull. Between sounds nothing is
  // heard, so no record is any shorter. Runs under `producer_lock_`.
  if (!attached_.load() || first_pull_.load() || lead_frames_.load() != wanted_lead_frames_) return;
  const double next_render = static_cast<double>(frames_pulled_.load());
  // Only the time in which no record of any kind sounded may be cut: the
  // device must have played up to where the output last went idle, silent
  // records and the last step's settling included.
  const double settled = sample_of_period(output_ended_) + SquareSynth::step_half_width;
  if (next_render < settled) return;  // the last sound is still being heard
  // When the first record ends within that pull, the record after it may
  // yet have to come from the program, woken as the timer side runs the
  // periods the move skips. A pull due too soon for that starts the sound
  // so far into it that the first record ends with the pull: the next
  // record is then wanted only by the pull after.
  double start = next_render;
  const double first_frames = sample_of_period(period + periods) - sample_of_period(period);
  if (first_frames < buffer_frames_ && expected_pull_time(start) - Clock::now() < least_start_time)
    start += buffer_frames_ - first_frames;
  const double shift_frames = sample_of_period(period) - (start + SquareSynth::step_half_width);
  const auto shift = static_cast<std::int64_t>(std::floor(shift_frames * cycles_per_second / rate_));
  if (shift <= 0) return;
  time_base_.jump(Clock::now(), static_cast<double>(shift));
  pending_shift_cycles_ += shift;
  delay_cycles_ -= shift;
}

void RealtimeClock::take_up_lead() {
  // With the output idle and the synthesizer at rest, the synthesizer may
  // move: to the lead that the jitter measured asks for, and out of a
  // catch-up's lag. (Not in a silent record: that would change its length.)
  const double wanted = ordinary_lead_frames();
  const double lead = lead_frames_.load();
  if (wanted == lead) return;
  synth_->set_delay_cycles(synth_->delay_cycles() - std::llround((lead - wanted) * cycles_per_second / rate_));
  delay_cycles_ = synth_->delay_cycles();
  lead_frames_ = wanted;
  wanted_lead_frames_ = wanted;
}

void RealtimeClock::pull(std::int16_t* out, int frames) {
  if (!attached_.load(std::memory_order_acquire)) {
    std::fill(out, out + frames, std::int16_t{0});
    return;
  }
  const Clock::time_point now = Clock::now();
  last_pull_at_.store(now.time_since_epoch().count(), std::memory_order_relaxed);
  std::int64_t pulled;
  std::size_t read, written;
  {
    // What the time base, the delay and the lead say is settled here
    // together with the changes this pull takes; the frames it renders are
    // claimed at once, so that a change sent from now on knows it comes
    // for the next pull.
    std::lock_guard<InheritingMutex> hold(producer_lock_);
    pulled = frames_pulled_.load(std::memory_order_relaxed);
    if (pending_shift_cycles_ != 0) {
      synth_->set_delay_cycles(synth_->delay_cycles() - pending_shift_cycles_);
      pending_shift_cycles_ = 0;
    }
    if (first_pull_.load(std::memory_order_relaxed)) {
      first_pull_ = false;
      time_base_.start_following(now, static_cast<double>(buffer_frames_) / rate_);
      take_up_device(now, true);
    } else {
      follow_device(now, pulled);
    }
    read = ring_read_.load(std::memory_order_relaxed);
    written = ring_written_.load(std::memory_order_acquire);
    if (read == written && device_output_idle_ && synth_->at_rest()) take_up_lead();
    frames_pulled_.store(pulled + frames, std::memory_order_release);
  }
  for (; read != written; ++read) {
    Change change = ring_[read % ring_size];
    // The synthesizer has placed its steps up to half a step past what it
    // rendered: a change before that comes too late to sound exactly.
    if (synth_->sample_of_cycle(static_cast<std::int64_t>(change.period * cycles_per_period)) <
        static_cast<double>(pulled + SquareSynth::step_half_width))
      late_changes_.fetch_add(1, std::memory_order_relaxed);
    if (change.divisor == 0)
      synth_->speaker_off(change.period);
    else
      synth_->record_started(change.period, ToneRecord{1, 1, change.divisor});
    device_output_idle_ = change.output_ends;
  }
  ring_read_.store(read, std::memory_order_release);
  synth_->render(out, frames);
}

double RealtimeClock::sample_of_period(std::uint64_t period) const {
  return (static_cast<double>(period) * cycles_per_period + static_cast<double>(delay_cycles_.load())) * rate_ /
         cycles_per_second;
}

std::optional<RealtimeClock::Clock::time_point> RealtimeClock::silent_since() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    if (running_) return std::nullopt;
  }
  std::lock_guard<InheritingMutex> hold(producer_lock_);
  if (last_change_.divisor != 0) return std::nullopt;
  return time_of_period(sound_ended_);
}

double RealtimeClock::end_of_sound_frame() {
  std::lock_guard<InheritingMutex> hold(producer_lock_);
  if (!sounded_) return 0.0;
  std::uint64_t ended = last_change_.divisor != 0 ? now_period() + 1 : sound_ended_;
  // The end of the sound with the settling of its last step, and one more
  // buffer for the device to play it out.
  return sample_of_period(ended) + SquareSynth::step_half_width + buffer_frames_;
}

void RealtimeClock::drain(std::chrono::milliseconds stall_limit, std::chrono::milliseconds limit) {
  if (!attached_) return;
  const Clock::time_point began = Clock::now();
  // Until the first pull nothing is known of where the sound will fall.
  bool pulling = !first_pull_.load();
  double until = pulling ? end_of_sound_frame() : 0.0;
  std::int64_t pulled = frames_pulled_.load();
  Clock::time_point progress = began;
  for (;;) {
    const Clock::time_point now = Clock::now();
    const std::int64_t seen = frames_pulled_.load();
    if (seen != pulled) {
      pulled = seen;
      progress = now;
    }
    if (!pulling && !first_pull_.load()) {
      pulling = true;
      until = end_of_sound_frame();
    }
    if (pulling && static_cast<double>(pulled) >= until) return;
    const bool begun = pulled > 2 * static_cast<std::int64_t>(buffer_frames_);
    if (now - began >= limit || (begun && now - progress >= stall_limit)) return;
    double seconds = pulling ? (until - static_cast<double>(pulled)) / rate_ + 0.001 : 0.005;
    std::this_thread::sleep_for(std::min<Clock::duration>(
        std::chrono::milliseconds(20), std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds))));
  }
}
