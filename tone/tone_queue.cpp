/*
 * Passes tones from the program to a timer through a fixed ring of records guarded by one lock. A
 * requested tone is turned into periods and a divisor, appended, and the output is then marked
 * active. Each timer call counts down the sounding record, and when that runs out takes the next
 * one or goes idle. Speaker changes are sent with the lock held, so they keep the order of the
 * queue's own changes, and a speaker must not call back into functions that take the lock.
 */
#include "tone/tone_queue.h"

#include <atomic>
#include <cmath>
#include <mutex>

#include "console/failure.h"
#include "console/numeric.h"
#include "tone/tone_clock.h"

namespace {

// The queue and its counters. Appending a record with its count and taking
// a record with its count happen under `queue_lock`; `output_busy` reads
// the two counters without it.
std::mutex queue_lock;
ToneRecord queue[queue_capacity];
int queue_head = 0;   // index of the oldest waiting record
int queue_count = 0;  // records waiting
std::atomic<std::uint16_t> waiting_notes{0};
// Counts the current period too: 1 means the sounding record is in its last period.
std::atomic<std::uint16_t> remaining_periods{0};
std::atomic<bool> active{false};
std::atomic<PlaybackMode> mode{PlaybackMode::foreground};

// Every way out of the program (a failure, a signal, the ordinary end)
// silences the output first.
[[maybe_unused]] const bool stopped_on_every_way_out = (set_output_stop(stop_output), true);

AppendResult append_record(std::uint8_t kind, std::int16_t frequency, std::uint16_t units) {
  {
    std::lock_guard<std::mutex> hold(queue_lock);
    // Fullness is tested before the frequency, so a bad frequency is reported only once there is
    // room.
    if (queue_count == queue_capacity) return AppendResult::queue_full;
    std::uint16_t divisor = silent_divisor;
    if (kind == 1 && frequency != 0) {
      // This also stops negative values before the unsigned division; 37 itself gives divisor
      // 32248.
      if (frequency < 37) return AppendResult::bad_frequency;
      divisor = divisor_for_frequency(frequency);
    }
    // The slot wraps: with head 36 and 3 waiting, the record goes to index 39 % 38 = 1.
    queue[(queue_head + queue_count) % queue_capacity] = ToneRecord{kind, periods_for_units(units), divisor};
    ++queue_count;
    if (kind == 1) waiting_notes.fetch_add(1, std::memory_order_relaxed);
  }
  // Called after the lock is released, because the mutex is not recursive and a clock may read the
  // queue state.
  tone_clock().record_appended();
  return AppendResult::appended;
}

}  // namespace

std::uint16_t periods_for_units(std::uint32_t units) {
  // One and a half periods per unit, rounded down: 3 units give 4 periods. From 43691 units on the
  // sum passes 65535 and is capped.
  std::uint32_t periods = units + units / 2;
  return periods > 65535 ? 65535 : static_cast<std::uint16_t>(periods);
}

std::uint16_t divisor_for_frequency(std::int16_t frequency) {
  if (frequency == 0) return silent_divisor;
  // Truncates: 440 gives 2711. Even 32767 gives 36, so no positive frequency collides with the
  // silent divisor 18.
  return static_cast<std::uint16_t>(timer_input_hz / static_cast<std::uint32_t>(frequency));
}

void tone_output_reset() {
  {
    std::lock_guard<std::mutex> hold(queue_lock);
    queue_head = 0;
    queue_count = 0;
    waiting_notes = 0;
    remaining_periods = 0;
    active = false;
  }
  mode = PlaybackMode::foreground;
}

AppendResult append_note(std::int16_t frequency, std::uint16_t units) {
  return append_record(1, frequency, units);
}

AppendResult append_gap(std::uint16_t units) { return append_record(0, 0, units); }

void start_output() {
  {
    std::lock_guard<std::mutex> hold(queue_lock);
    if (active) return;
    active = true;
  }
  tone_clock().output_started();
}

void stop_output() {
  ToneClock& clock = tone_clock();
  bool was_active;
  {
    std::lock_guard<std::mutex> hold(queue_lock);
    queue_head = 0;
    queue_count = 0;
    waiting_notes = 0;
    remaining_periods = 0;
    // The exchange lets only the call that ends an active output notify the speaker and the clock.
    was_active = active.exchange(false);
    // The period that the timer side last ran has sounded; nothing after it.
    if (was_active && clock.speaker()) clock.speaker()->speaker_off(clock.now_period() + 1);
  }
  if (was_active) clock.output_stopped();
}

bool output_busy() {
  // Gaps are not counted here, so a waiting program resumes with at most one note queued and the
  // sounding record in its last period.
  return waiting_notes.load(std::memory_order_relaxed) >= 2 ||
         remaining_periods.load(std::memory_order_relaxed) >= 2;
}

void wait_foreground() {
  if (mode == PlaybackMode::background) return;
  while (output_busy()) tone_clock().wait_for_timer();
}

PlaybackMode playback_mode() { return mode; }
void set_playback_mode(PlaybackMode new_mode) { mode = new_mode; }

void sound_tone(std::int16_t frequency, float duration) {
  // Testing the sign bit rejects -0.0 as well, which would otherwise pass as the zero that stops
  // the output.
  if (std::signbit(duration)) raise_error(errors::illegal_function_call);
  if (duration == 0.0f) {
    stop_output();
    return;
  }
  std::int32_t whole = round_to_int32(duration);  // error 6 when it does not fit
  if (whole >= 65536) raise_error(errors::illegal_function_call);
  // A duration of 0.02 gives 0.44, rounds to 0 and returns without waiting; 2979 gives 65538 and
  // is capped.
  double units = std::nearbyint(22.0 * static_cast<double>(duration));
  if (units > 65535.0) units = 65535.0;
  if (units == 0.0) return;
  wait_foreground();
  for (;;) {
    AppendResult result = append_note(frequency, static_cast<std::uint16_t>(units));
    if (result == AppendResult::appended) break;
    if (result == AppendResult::bad_frequency) raise_error(errors::illegal_function_call);
    // Full (background mode): the output is playing; wait until the timer
    // side takes a record and makes room.
    start_output();
    tone_clock().wait_for_timer();
  }
  // Started only after the append, since an active output with an empty queue goes idle at its
  // next period.
  start_output();
}

ToneOutputState tone_output_state() {
  std::lock_guard<std::mutex> hold(queue_lock);
  return ToneOutputState{active, queue_count, waiting_notes, remaining_periods};
}

bool timer_period(std::uint64_t period, bool* woke) {
  std::lock_guard<std::mutex> hold(queue_lock);
  if (!active) return false;
  std::uint16_t remaining = remaining_periods.load(std::memory_order_relaxed);
  if (remaining != 0) {
    // A record of 3 periods taken in period 10 leaves 2 in period 11 and 1 in period 12, which
    // wakes the program; period 13 reaches 0 and takes the next record without a pause.
    remaining_periods.store(--remaining, std::memory_order_relaxed);
    if (remaining != 0) {
      if (remaining == 1 && woke) *woke = true;
      return true;
    }
  }
  if (woke) *woke = true;
  Speaker* speaker = tone_clock().speaker();
  if (queue_count == 0) {
    active = false;
    if (speaker) speaker->speaker_off(period);
    return false;
  }
  ToneRecord record = queue[queue_head];
  queue_head = (queue_head + 1) % queue_capacity;
  --queue_count;
  if (record.kind == 1) waiting_notes.fetch_sub(1, std::memory_order_relaxed);
  remaining_periods.store(record.periods, std::memory_order_relaxed);
  if (speaker) speaker->record_started(period, record);
  return true;
}
