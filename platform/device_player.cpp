#include "platform/device_player.h"

#include <algorithm>
#include <cassert>
#include <cmath>

#include "tone/tone_queue.h"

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
    std::chrono::duration<double>(DevicePlayer::longest_catch_up).count();
constexpr double longest_first_catch_up_seconds = 3.0;
// A device further than this many buffers (and the lead) from where the
// time base expects it is not followed by the loop: far ahead, it is taken
// up afresh where it stands; far behind (it stalled), the lead grows by the
// stall.
constexpr double lost_buffers = 5.0;
// A pull behind the time base by more than the jitter and this may have
// come after the sound server ran dry; the pulls that follow it tell
// whether it did. A dropout no longer than this is left to the loop.
constexpr double least_dropout_seconds = 0.0005;
// The least time before the device's next pull in which a sound that
// starts from silence may still be moved up to sound at that pull.
constexpr std::chrono::microseconds least_start_time{1500};

}  // namespace

void DevicePlayer::prepare(int rate, int buffer_frames) {
  assert(detached());
  synth_ = std::make_unique<SquareSynth>(rate);
  // A pull takes at most a ring full of changes at once.
  synth_->reserve_changes(ChangeRing::size);
  rate_.store(rate, std::memory_order_relaxed);
  buffer_frames_.store(buffer_frames, std::memory_order_relaxed);
  frames_ = 0;
  pulls_.store(0, std::memory_order_relaxed);
  longest_pull_interval_.store(0, std::memory_order_relaxed);
  Position position = position_.load();
  position.frames = 0;
  position_.store(position);
  first_pull_.store(true, std::memory_order_release);
}

double DevicePlayer::sample_at(std::uint64_t period, std::int64_t delay) const {
  return (static_cast<double>(period) * cycles_per_period + static_cast<double>(delay)) * rate() / cycles_per_second;
}

std::int64_t DevicePlayer::delay_with_moves(const Position& position) const {
  return position.delay - (time_base_.moves() - position.moves);
}

double DevicePlayer::sample_of_period(std::uint64_t period) const {
  return sample_at(period, delay_with_moves(position_.load()));
}

double DevicePlayer::ordinary_lead_frames() const {
  // Until the jitter is measured (the device's first second), the lead
  // also covers one more buffer: a sound server may take two buffers at
  // once as a stream starts.
  const int rate = this->rate(), buffer = buffer_frames();
  double jitter = time_base_.jitter_cycles();
  double allowance = jitter < 0.0 ? buffer + unmeasured_jitter_seconds * rate
                                  : jitter * rate / cycles_per_second + jitter_margin_seconds * rate;
  return buffer + SquareSynth::step_half_width + std::ceil(allowance);
}

void DevicePlayer::mark_sounding() {
  // After the change is in the ring: a device thread that takes the sound
  // up meanwhile and finds nothing sounding sees this, or the change.
  sounded_.store(true, std::memory_order_seq_cst);
}

DevicePlayer::Clock::time_point DevicePlayer::latest_take_time(std::uint64_t period, Clock::duration unheard_hold) const {
  if (!attached() || first_pull_pending()) {
    // Nothing is heard before the device comes, and what sounds meanwhile
    // is caught up from its start: the program gets a few periods.
    return time_base_.time_of_cycles(static_cast<double>(period) * cycles_per_period) + unheard_hold;
  }
  // The pull that renders the first sample the period's change reaches,
  // counted in whole buffers from the next pull, and when the time base
  // expects it: the device pulls frame F when the timer side stands the
  // lead ahead of it. Pulls come early by up to the jitter measured.
  const Position position = position_.load();
  const std::int64_t delay = delay_with_moves(position);
  const double reached = std::floor(sample_at(period, delay)) - SquareSynth::step_half_width + 1;
  const double next_pull = static_cast<double>(position.frames);
  if (reached < next_pull) return Clock::now();
  const int buffer = buffer_frames();
  return expected_pull_time(position, delay, next_pull + std::floor((reached - next_pull) / buffer) * buffer);
}

DevicePlayer::Clock::time_point DevicePlayer::expected_pull_time(const Position& position, std::int64_t delay,
                                                                 double frame) const {
  // The time base holds the device the lead behind the timer side: it asks
  // for frame `frame` when the timer side stands the lead ahead of it, or
  // earlier by as much as pulls have come early lately.
  const double cycles = (frame + position.lead) * cycles_per_second / rate() - static_cast<double>(delay);
  const double early = time_base_.early_cycles();
  const double margin = early < 0.0 ? unmeasured_jitter_seconds : early / cycles_per_second + jitter_margin_seconds;
  return time_base_.time_of_cycles(cycles) -
         std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(margin));
}

std::int64_t DevicePlayer::start_shift(double first, double start) const {
  const double shift_frames = first - (start + SquareSynth::step_half_width);
  const auto shift = static_cast<std::int64_t>(std::floor(shift_frames * cycles_per_second / rate()));
  return shift > 0 ? shift : 0;
}

void DevicePlayer::move_up_start(SpeakerChange& change, std::uint16_t periods, std::uint64_t output_ended) {
  // A sound that starts the output while the synthesizer is at rest need
  // not wait out the whole lead: its first change is known now, before the
  // device's next pull, which will render from the frames claimed so far
  // on. The time base moves ahead and the synthesizer's delay back by the
  // same amount, so that this change sounds at the start of that pull;
  // every later change keeps the ordinary lead, and the periods that the
  // move skips are run at once, before that pull. Between sounds nothing
  // is heard, so no record is any shorter.
  if (!attached() || first_pull_pending()) return;
  const Position position = position_.load();
  if (position.lead != position.wanted_lead) return;
  const std::int64_t delay = delay_with_moves(position);
  const double next_render = static_cast<double>(position.frames);
  // Only the time in which no record of any kind sounded may be cut: the
  // device must have played up to where the output last went idle, silent
  // records and the last step's settling included.
  const double settled = sample_at(output_ended, delay) + SquareSynth::step_half_width;
  if (next_render < settled) return;  // the last sound is still being heard
  // When the first record ends within that pull, the record after it may
  // yet have to come from the program, woken as the timer side runs the
  // periods the move skips. A pull due too soon for that starts the sound
  // so far into it that the first record ends with the pull: the next
  // record is then wanted only by the pull after.
  double start = next_render;
  const double first_frames = sample_at(change.period + periods, delay) - sample_at(change.period, delay);
  const int buffer = buffer_frames();
  if (first_frames < buffer && expected_pull_time(position, delay, start) - Clock::now() < least_start_time)
    start += buffer - first_frames;
  const std::int64_t shift = start_shift(sample_at(change.period, delay), start);
  if (shift == 0) return;
  change.moved_to = time_base_.move_ahead(shift);
  change.start_in_pull = start - next_render;
  change.silent_from = output_ended;
}

double DevicePlayer::device_cycles_at(Clock::time_point when) const {
  return time_base_.followed_cycles_at(when) + static_cast<double>(moves_taken_);
}

void DevicePlayer::take_moves(std::int64_t pulled, std::size_t read, std::size_t written) {
  // The moves of the time base that came with the changes this pull takes:
  // decided again for this pull, as the timer side decided them for the
  // pull it saw next. What of a move is not made goes back out of the time
  // base, so that the timer side stands where the device hears it.
  for (std::size_t i = read; i != written; ++i) {
    const SpeakerChange& change = ring_.at(i);
    if (change.moved_to <= moves_taken_) continue;
    const std::int64_t moved = change.moved_to - moves_taken_;
    moves_taken_ = change.moved_to;
    const std::int64_t delay = synth_->delay_cycles();
    std::int64_t shift = 0;
    if (lead_frames_ == wanted_lead_frames_ &&
        static_cast<double>(pulled) >= sample_at(change.silent_from, delay) + SquareSynth::step_half_width)
      shift = start_shift(sample_at(change.period, delay), static_cast<double>(pulled) + change.start_in_pull);
    synth_->set_delay_cycles(delay - shift);
    if (shift != moved) time_base_.move_back(static_cast<double>(moved - shift));
  }
}

void DevicePlayer::take_up_device(Clock::time_point when, bool catch_up, std::int64_t pulled, std::size_t& read,
                                  std::size_t written) {
  // Frame `pulled` of the device is where the timer side stands now, less
  // the lead. With `catch_up`, what the output has played since it last
  // started, if that was at most `longest_catch_up_seconds` ago, is played
  // from its first record, that much later, even when it has ended since;
  // the lag goes once the output is idle again. Otherwise only the record
  // sounding now is heard, from here on. Every move of the time base so
  // far is in where the timer side stands.
  moves_taken_ = time_base_.moves();
  dropout_watch_.reset();
  const double now = device_cycles_at(when);
  const int rate = this->rate();
  // The last change written: still in the ring when this pull has yet to
  // take it; once taken, its slot is the producer's again, and the pull
  // that took it kept it.
  const SpeakerChange last = read != written ? ring_.at(written - 1) : last_taken_;
  double lag_frames = -1.0;
  if (catch_up) {
    std::size_t from = read;
    while (from != written && ring_.at(from).period < last.output_began) ++from;
    if (from != written) {
      lag_frames = (now - static_cast<double>(ring_.at(from).period * cycles_per_period)) * rate / cycles_per_second;
      if (lag_frames <= longest_catch_up_seconds * rate)
        read = from;
      else
        lag_frames = -1.0;
    }
  }
  if (lag_frames < 0.0) read = last.divisor == 0 ? written : written - 1;
  device_output_idle_ = read == written && last.output_ends;
  // A change sent since this pull looked at the ring may sound: the look
  // again after the store sees it, or its producer's store comes later.
  sounded_.store(read != written, std::memory_order_seq_cst);
  if (ring_.written() != written) sounded_.store(true, std::memory_order_seq_cst);
  wanted_lead_frames_ = ordinary_lead_frames();
  // The lead covers a buffer, a step's spread and the jitter; a sound begun
  // `lag` ago has all its changes up to now in the ring already, which
  // covers as much when the lag is the longer: it is heard from the first
  // pull on, its first step whole (a frame more than its spread, so that
  // no rounding puts the step into what was rendered before).
  lead_frames_ = std::max(wanted_lead_frames_, lag_frames + SquareSynth::step_half_width + 1.0);
  // A fresh stream whose first frames may go unheard: the sound comes
  // after them, and keeps that lag until the output is idle again.
  if (catch_up) lead_frames_ += start_lost_frames_.load(std::memory_order_relaxed);
  synth_->restart(pulled, std::llround((static_cast<double>(pulled) + lead_frames_) * cycles_per_second / rate - now));
}

void DevicePlayer::follow_device(Clock::time_point when, std::int64_t pulled, std::size_t& read,
                                 std::size_t written) {
  // Where the time base says the device should be, against where it is.
  const int rate = this->rate(), buffer = buffer_frames();
  const double cycles = device_cycles_at(when);
  const double lead = lead_frames_;
  const double expected = (cycles + static_cast<double>(synth_->delay_cycles())) * rate / cycles_per_second - lead;
  double ahead = static_cast<double>(pulled) - expected;
  const double far = lost_buffers * buffer + lead;
  const bool begun = pulled > 2 * static_cast<std::int64_t>(buffer);
  if (ahead > far) {
    // Far ahead (a device pulling in a burst as it goes): heard from where
    // the timer side stands now, which keeps its own pace.
    take_up_device(when, false, pulled, read, written);
    return;
  }
  if (ahead < -far) {
    // The device stalled. Before it has played its first buffers (a sound
    // server slow to start the stream) it goes on from where it stopped,
    // that much later, and takes up its ordinary lead at the next silence.
    // Once it plays, its sound server has played silence meanwhile for
    // what did not come in time: what sounds now is heard where the timer
    // side stands, and the stall costs what it lost.
    dropout_watch_.reset();
    if (!begun && -ahead <= longest_first_catch_up_seconds * rate)
      lead_frames_ = lead - ahead;
    else
      take_up_device(when, false, pulled, read, written);
    return;
  }
  if (begun && !writes_every_frame_.load(std::memory_order_relaxed) && time_base_.early_cycles() >= 0.0) {
    // A pull late by more than the jitter may have come after the sound
    // server ran dry: the loop does not follow the pulls while the watch
    // tells, and after a dropout the synthesizer skips what the device did
    // not hear, so that the sound goes on in its place.
    const double least = least_dropout_seconds * rate + time_base_.early_cycles() * rate / cycles_per_second;
    const std::optional<double> missed = dropout_watch_.observe(when, -ahead, least, rate);
    if (!missed) return;
    if (*missed > 0.0) {
      const auto skipped = std::llround(*missed * cycles_per_second / rate);
      synth_->set_delay_cycles(synth_->delay_cycles() - skipped);
      ahead += static_cast<double>(skipped) * rate / cycles_per_second;
      dropouts_.fetch_add(1, std::memory_order_relaxed);
    }
  }
  time_base_.follow(when, ahead * cycles_per_second / rate);
}

void DevicePlayer::take_up_lead() {
  // With the output idle and the synthesizer at rest, the synthesizer may
  // move: to the lead that the jitter measured asks for, and out of a
  // catch-up's lag. (Not in a silent record: that would change its length.)
  const double wanted = ordinary_lead_frames();
  if (wanted == lead_frames_) return;
  synth_->set_delay_cycles(synth_->delay_cycles() - std::llround((lead_frames_ - wanted) * cycles_per_second / rate()));
  lead_frames_ = wanted;
  wanted_lead_frames_ = wanted;
}

void DevicePlayer::pull(std::int16_t* out, int frames) {
  if (!attached()) {
    std::fill(out, out + frames, std::int16_t{0});
    return;
  }
#ifndef NDEBUG
  // One device thread pulls at a time.
  const bool other_pull = pulling_.exchange(true);
  assert(!other_pull);
#endif
  const Clock::time_point now = Clock::now();
  // The pace the device has shown, for the watch on its stalls; only this
  // thread writes these.
  const std::int64_t pulls = pulls_.load(std::memory_order_relaxed);
  if (pulls > 0) {
    const Clock::rep interval = now.time_since_epoch().count() - last_pull_at_.load(std::memory_order_relaxed);
    if (interval > longest_pull_interval_.load(std::memory_order_relaxed))
      longest_pull_interval_.store(interval, std::memory_order_relaxed);
  }
  last_pull_at_.store(now.time_since_epoch().count(), std::memory_order_relaxed);
  pulls_.store(pulls + 1, std::memory_order_relaxed);
  const std::int64_t pulled = frames_;
  // The changes this pull takes: those written by now. What the time
  // base, the delay and the lead say is settled with them, and published
  // with the frames this pull claims, so that a change sent from then on
  // is for the next pull.
  const std::size_t taken = ring_.taken();
  std::size_t read = taken;
  const std::size_t written = ring_.written();
  const bool first = first_pull_.load(std::memory_order_relaxed);
  if (first) {
    time_base_.start_following(now, static_cast<double>(buffer_frames()) / rate());
    take_up_device(now, true, pulled, read, written);
  } else {
    take_moves(pulled, read, written);
    follow_device(now, pulled, read, written);
  }
  if (read == written && device_output_idle_ && synth_->at_rest()) take_up_lead();
  frames_ = pulled + frames;
  position_.store(Position{frames_, synth_->delay_cycles(), moves_taken_, lead_frames_, wanted_lead_frames_});
  if (first) first_pull_.store(false, std::memory_order_release);
  for (; read != written; ++read) {
    // A sound taken up afresh begins with the change that sounds now,
    // which an earlier pull may have taken already.
    const SpeakerChange& change = read < taken ? last_taken_ : ring_.at(read);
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
  if (written != taken) last_taken_ = ring_.at(written - 1);
  ring_.take_until(read);
  synth_->render(out, frames);
#ifndef NDEBUG
  pulling_.store(false);
#endif
}
