// The speaker of the real-time clock's timer side: hands every change to
// an observer (tests) and to the change ring, for the device callback, and
// keeps what the other threads ask about the sound: when it fell silent
// and where it ends. A sound that starts the output from silence asks the
// device player to move it up to the device's next pull.
//
// Producers (the timer side, and `stop_output` on the program thread)
// already exclude each other through the tone queue's lock; they send
// under the producers' lock, which the thread that attaches and detaches
// the device and the one that asks about the sound take too, each only
// briefly. The device's callback never takes it: what it needs of the
// timer side travels with the changes.
#pragma once

#include <cstdint>
#include <optional>

#include "platform/change_ring.h"
#include "platform/inheriting_mutex.h"
#include "tone/tone_queue.h"

class DevicePlayer;

class ChangeSender final : public Speaker {
 public:
  ChangeSender(ChangeRing& ring, DevicePlayer& player, InheritingMutex& lock)
      : ring_(ring), player_(player), lock_(lock) {}

  void record_started(std::uint64_t period, const ToneRecord& record) override;
  void speaker_off(std::uint64_t period) override;
  Speaker* observer = nullptr;

  // On the timer side, under the timer's lock: the next record it takes is
  // the first since the output started.
  void expect_first_record() { starting_ = true; }

  // The period in which the speaker last fell silent; no value while it sounds.
  std::optional<std::uint64_t> silent_since();
  // The device frame by which what sounded since the device came has been
  // heard (0 when nothing has), the output standing at `now_period`.
  double end_of_sound_frame(std::uint64_t now_period);

 private:
  // `first_periods`: the periods of the record, when it is the first one
  // that the timer side takes after the output has started.
  void send(SpeakerChange change, std::uint16_t first_periods = 0);

  ChangeRing& ring_;
  DevicePlayer& player_;
  InheritingMutex& lock_;
  bool starting_ = false;  // the timer side has yet to take the first record since the output started
  SpeakerChange last_change_{0, 0, true};  // the speaker as the timer side left it
  std::uint64_t sound_ended_ = 0;   // period in which the speaker last fell silent
  std::uint64_t output_ended_ = 0;  // period in which the output last went idle
  std::uint64_t output_began_ = 0;  // in which the output took its first record since it started
};
