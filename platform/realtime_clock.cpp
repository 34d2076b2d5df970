#include "platform/realtime_clock.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr double cycles_per_second = timer_input_hz;
// Share of the measured offset between time base and device that each
// device buffer corrects: a smooth time base whose offset stays bounded.
constexpr double follow_share = 1.0 / 8.0;
// Scheduling jitter that the lead must cover besides one device buffer.
constexpr double jitter_seconds = 0.003;
// How far back a device that has just opened catches up with a sound.
constexpr double longest_catch_up_seconds = 0.5;

}  // namespace

RealtimeClock::RealtimeClock() : base_time_(Clock::now()) {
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

double RealtimeClock::cycles_at(Clock::time_point when) const {
  std::lock_guard<std::mutex> hold(base_lock_);
  return base_cycles_ + std::chrono::duration<double>(when - base_time_).count() * cycles_per_second;
}

RealtimeClock::Clock::time_point RealtimeClock::time_of_period(std::uint64_t period) const {
  std::lock_guard<std::mutex> hold(base_lock_);
  double seconds = (static_cast<double>(period) * cycles_per_period - base_cycles_) / cycles_per_second;
  return base_time_ + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

std::uint64_t RealtimeClock::current_period() const {
  double cycles = cycles_at(Clock::now());
  return cycles <= 0.0 ? 0 : static_cast<std::uint64_t>(cycles / cycles_per_period);
}

void RealtimeClock::follow_device(Clock::time_point when, std::int64_t pulled) {
  // Where the time base says the device should be, against where it is.
  std::lock_guard<std::mutex> hold(base_lock_);
  double cycles = base_cycles_ + std::chrono::duration<double>(when - base_time_).count() * cycles_per_second;
  double expected = (cycles + static_cast<double>(synth_->delay_cycles())) * rate_ / cycles_per_second - lead_frames_ -
                    extra_lead_frames_;
  double offset = static_cast<double>(pulled) - expected;
  // A device that stalled or ran far ahead is followed at once.
  double share = std::abs(offset) > 4.0 * buffer_frames_ + lead_frames_ ? 1.0 : follow_share;
  base_cycles_ = cycles + share * offset * cycles_per_second / rate_;
  base_time_ = when;
}

// ---- the timer thread ----

void RealtimeClock::run_timer() {
  std::unique_lock<std::mutex> hold(lock_);
  while (!quit_) {
    if (!running_) {
      timer_wakeup_.wait(hold);
      continue;
    }
    const std::uint64_t epoch = epoch_;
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
      if (Clock::now() < due) {
        count_down_to_ = until;
        counting_down_ = until > next;
        timer_wakeup_.wait_until(hold, due);
        continue;
      }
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
  if (running_ && wake_count_ == seen_wakes_)
    program_wakeup_.wait(hold, [&] { return !running_ || wake_count_ != seen_wakes_; });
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
  send(Change{period, record.divisor == silent_divisor ? std::uint16_t{0} : record.divisor});
}

void RealtimeClock::Relay::speaker_off(std::uint64_t period) {
  if (observer) observer->speaker_off(period);
  send(Change{period, 0});
}

void RealtimeClock::Relay::send(Change change) {
  RealtimeClock& c = *clock_;
  std::lock_guard<std::mutex> hold(c.producer_lock_);
  if (c.last_change_.divisor != 0 && change.divisor == 0) c.sound_ended_ = change.period;
  if (c.last_change_.divisor == 0 && change.divisor != 0) c.sound_began_ = change.period;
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

void RealtimeClock::attach_device(int rate, int buffer_frames) {
  auto synth = std::make_unique<SquareSynth>(rate);
  rate_ = rate;
  buffer_frames_ = buffer_frames;
  lead_frames_ = buffer_frames + SquareSynth::step_half_width + static_cast<int>(std::ceil(jitter_seconds * rate));
  std::lock_guard<std::mutex> hold(producer_lock_);
  const double now = cycles_at(Clock::now());
  // A sound that began while the device was opening is played from its
  // start, that much later; the lag goes at the next silence.
  std::size_t read = ring_read_.load(std::memory_order_relaxed);
  const std::size_t written = ring_written_.load(std::memory_order_relaxed);
  double lag_frames = 0.0;
  if (last_change_.divisor != 0 && written != read) {
    while (written - read > 1 && ring_[read % ring_size].period < sound_began_) ++read;
    lag_frames = (now - static_cast<double>(ring_[read % ring_size].period * cycles_per_period)) * rate / cycles_per_second;
    if (lag_frames > longest_catch_up_seconds * rate) lag_frames = -1.0;
  }
  if (lag_frames < 0.0) {
    // Begun too long ago: only the record sounding now is heard, from here.
    read = written - 1;
    lag_frames = 0.0;
  } else if (last_change_.divisor == 0) {
    read = written;
  }
  ring_read_.store(read, std::memory_order_relaxed);
  if (read != written) sounded_ = true;
  extra_lead_frames_ = std::max(0.0, lag_frames);
  // Frame 0 of the device is where the timer side stands now, less the lead.
  synth->set_delay_cycles(std::llround((lead_frames_ + extra_lead_frames_) * cycles_per_second / rate - now));
  delay_cycles_ = synth->delay_cycles();
  synth_ = std::move(synth);
  attached_ = true;
}

void RealtimeClock::pull(std::int16_t* out, int frames) {
  if (!attached_.load(std::memory_order_acquire)) {
    std::fill(out, out + frames, std::int16_t{0});
    return;
  }
  std::int64_t pulled = frames_pulled_.load(std::memory_order_relaxed);
  std::size_t read = ring_read_.load(std::memory_order_relaxed);
  const std::size_t written = ring_written_.load(std::memory_order_acquire);
  if (extra_lead_frames_ > 0.0 && read == written && synth_->at_rest()) {
    // Silence: the synthesizer moves up to its ordinary lead unheard.
    synth_->set_delay_cycles(synth_->delay_cycles() - std::llround(extra_lead_frames_ * cycles_per_second / rate_));
    delay_cycles_ = synth_->delay_cycles();
    extra_lead_frames_ = 0.0;
  }
  follow_device(Clock::now(), pulled);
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
  }
  ring_read_.store(read, std::memory_order_release);
  synth_->render(out, frames);
  frames_pulled_.store(pulled + frames, std::memory_order_release);
}

double RealtimeClock::sample_of_period(std::uint64_t period) const {
  return (static_cast<double>(period) * cycles_per_period + static_cast<double>(delay_cycles_.load())) * rate_ /
         cycles_per_second;
}

void RealtimeClock::drain(std::chrono::milliseconds limit) {
  if (!attached_) return;
  double until;
  {
    std::lock_guard<std::mutex> hold(producer_lock_);
    if (!sounded_) return;
    std::uint64_t ended = last_change_.divisor != 0 ? now_period() + 1 : sound_ended_;
    // The end of the sound with its falling ramp, and one more buffer for
    // the device to play it out.
    until = sample_of_period(ended) +
            synth_->ramp_frames() + SquareSynth::step_half_width + buffer_frames_;
  }
  const Clock::time_point give_up = Clock::now() + limit;
  for (;;) {
    double missing = until - static_cast<double>(frames_pulled_.load());
    if (missing <= 0.0 || Clock::now() >= give_up) return;
    auto wait = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(missing / rate_ + 0.001));
    std::this_thread::sleep_until(std::min(give_up, Clock::now() + wait));
  }
}
