#include "platform/audio_output.h"

#include <chrono>
#include <cstdint>
#include <mutex>
#include <thread>

#include "console/failure.h"
#include "platform/audio_device.h"
#include "platform/realtime_clock.h"
#include "tone/tone_clock.h"

namespace {

// The clock lives for the whole run and is never destroyed: its timer
// thread sleeps on through the process's exit.
RealtimeClock* realtime = nullptr;

// The device's state, shared by the opening thread and the way out.
enum class DeviceState { opening, open, none, closed };
std::mutex device_lock;
DeviceState device_state = DeviceState::opening;

// The most that the way out waits for the device to play out.
constexpr std::chrono::milliseconds longest_play_out{300};

void pull_from_clock(void* user, std::int16_t* mono, int frames) {
  static_cast<RealtimeClock*>(user)->pull(mono, frames);
}

void open_device() {
  AudioFormat obtained;
  bool opened = open_audio_device(pull_from_clock, realtime, &obtained);
  std::lock_guard<std::mutex> hold(device_lock);
  if (!opened) {
    device_state = DeviceState::none;
  } else if (device_state == DeviceState::closed) {
    // The run ended while the device was opening.
    close_audio_device();
  } else {
    realtime->attach_device(obtained.rate, obtained.frames);
    resume_audio_device();
    device_state = DeviceState::open;
  }
}

// The termination hook: what the timer side played up to `stop_output` is
// heard whole, then the device closes. Nothing waits when nothing sounds.
void close_audio() {
  std::lock_guard<std::mutex> hold(device_lock);
  if (device_state == DeviceState::open) {
    realtime->drain(longest_play_out);
    close_audio_device();
  }
  device_state = DeviceState::closed;
}

}  // namespace

void start_audio_output() {
  if (realtime) return;
  realtime = new RealtimeClock();
  set_tone_clock(realtime);
  std::thread(open_device).detach();
  TerminationHooks hooks = termination_hooks();
  hooks.close_audio = close_audio;
  set_termination_hooks(hooks);
}
