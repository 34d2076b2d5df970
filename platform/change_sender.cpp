#include "platform/change_sender.h"

#include <cassert>
#include <utility>

#include "platform/device_player.h"

void ChangeSender::record_started(std::uint64_t period, const ToneRecord& record) {
  if (observer) observer->record_started(period, record);
  const bool first = std::exchange(starting_, false);
  send(SpeakerChange{period, record.divisor == silent_divisor ? std::uint16_t{0} : record.divisor},
       first ? record.periods : std::uint16_t{0});
}

void ChangeSender::speaker_off(std::uint64_t period) {
  if (observer) observer->speaker_off(period);
  send(SpeakerChange{period, 0, true});
}

void ChangeSender::send(SpeakerChange change, std::uint16_t first_periods) {
  std::lock_guard<InheritingMutex> hold(lock_);
  const bool attached = player_.attached();
  // Before the device comes, the ring keeps the latest changes, for the
  // device to catch up with a sound already begun. After, a full ring
  // means the device has stopped pulling: the change is dropped rather
  // than wait for it, and a sound that starts is not moved up for it.
  const bool dropped = attached && ring_.full();
  if (first_periods != 0) {
    output_began_ = change.period;
    if (change.divisor != 0 && last_change_.divisor == 0 && !dropped)
      player_.move_up_start(change, first_periods, output_ended_);
  }
  if (last_change_.divisor != 0 && change.divisor == 0) sound_ended_ = change.period;
  if (change.output_ends) output_ended_ = change.period;
  change.output_began = output_began_;
  last_change_ = change;
  if (!dropped) {
    if (ring_.full()) {
      // Only while no device takes changes: a pull would read the slot.
      assert(player_.detached());
      ring_.drop_oldest();
    }
    ring_.push(change);
  }
  if (attached && change.divisor != 0) player_.mark_sounding();
}

std::optional<std::uint64_t> ChangeSender::silent_since() {
  std::lock_guard<InheritingMutex> hold(lock_);
  if (last_change_.divisor != 0) return std::nullopt;
  return sound_ended_;
}

double ChangeSender::end_of_sound_frame(std::uint64_t now_period) {
  std::lock_guard<InheritingMutex> hold(lock_);
  if (!player_.sounded()) return 0.0;
  std::uint64_t ended = last_change_.divisor != 0 ? now_period + 1 : sound_ended_;
  // The end of the sound with the settling of its last step, and one more
  // buffer for the device to play it out.
  return player_.sample_of_period(ended) + SquareSynth::step_half_width + player_.buffer_frames();
}
