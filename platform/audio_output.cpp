#include "platform/audio_output.h"

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "console/failure.h"
#include "platform/audio_device.h"
#include "platform/realtime_clock.h"
#include "tone/tone_clock.h"

namespace {

using Clock = std::chrono::steady_clock;

// The clock lives for the whole run and is never destroyed: its timer
// thread sleeps on through the process's exit.
RealtimeClock* realtime = nullptr;

// The device's state, shared by the keeper thread and the way out.
enum class DeviceState { opening, open, asleep, none, closed };
std::mutex device_lock;
std::condition_variable device_settled;  // the state left `opening`
DeviceState device_state = DeviceState::opening;
bool output_ever_started = false;  // under `wake_lock`
bool device_ever_open = false;     // under `device_lock`

// What wakes the keeper: a start of the output, or the end of the run.
std::mutex wake_lock;
std::condition_variable wakeup;
bool sound_wanted = false;
bool run_ending = false;

// Silence after which the device is closed, so that it costs nothing while
// nothing sounds; it opens again at the next start of the output.
constexpr std::chrono::seconds idle_limit{5};
// The way out waits for the device to play out what sounded: at most this
// long in all (a sound server may be slow to start a new stream), and no
// longer than the stall limit without a pull once the device plays.
constexpr std::chrono::milliseconds longest_play_out{3000};
constexpr std::chrono::milliseconds longest_stall{300};

void pull_from_clock(void* user, std::int16_t* mono, int frames) {
  static_cast<RealtimeClock*>(user)->pull(mono, frames);
}

void output_started() {
  {
    std::lock_guard<std::mutex> hold(wake_lock);
    sound_wanted = true;
    output_ever_started = true;
  }
  wakeup.notify_all();
}

// Opens the device; a sound begun meanwhile is heard from its start.
void open_device() {
  AudioFormat obtained;
  bool opened = open_audio_device(pull_from_clock, realtime, &obtained);
  std::lock_guard<std::mutex> hold(device_lock);
  if (!opened) {
    if (device_state != DeviceState::closed) device_state = DeviceState::none;
  } else if (device_state == DeviceState::closed) {
    // The run ended while the device was opening.
    close_audio_device();
  } else {
    realtime->attach_device(obtained.rate, obtained.frames);
    resume_audio_device();
    device_state = DeviceState::open;
    device_ever_open = true;
  }
  device_settled.notify_all();
}

void put_device_to_sleep() {
  std::lock_guard<std::mutex> hold(device_lock);
  if (device_state != DeviceState::open) return;
  close_audio_device();
  realtime->detach_device();
  device_state = DeviceState::asleep;
}

DeviceState state() {
  std::lock_guard<std::mutex> hold(device_lock);
  return device_state;
}

// The keeper: opens the device, closes it after `idle_limit` of silence and
// opens it again when the output starts.
void keep_device() {
  open_device();
  std::unique_lock<std::mutex> hold(wake_lock);
  while (!run_ending) {
    const DeviceState now = state();
    if (now == DeviceState::open) {
      std::optional<Clock::time_point> silent = realtime->silent_since();
      const Clock::time_point sleep_at = (silent ? *silent : Clock::now()) + idle_limit;
      if (silent && Clock::now() >= sleep_at) {
        // A start from here on finds `sound_wanted` set and opens the device again.
        sound_wanted = false;
        hold.unlock();
        put_device_to_sleep();
        hold.lock();
      } else {
        wakeup.wait_until(hold, sleep_at, [] { return run_ending || sound_wanted; });
        sound_wanted = false;
      }
    } else if (now == DeviceState::asleep) {
      wakeup.wait(hold, [] { return run_ending || sound_wanted; });
      if (run_ending) break;
      {
        std::lock_guard<std::mutex> hold_device(device_lock);
        if (device_state == DeviceState::asleep) device_state = DeviceState::opening;
      }
      hold.unlock();
      open_device();
      hold.lock();
    } else {
      break;  // no device, or the run has ended
    }
  }
  audio_thread_ending();
}

// The termination hook, after the terminal has been given back: what the
// timer side played up to `stop_output` is heard whole, then the device
// closes. Nothing waits when nothing sounded. When something sounded and no
// device could be opened, one line says so.
void close_audio() {
  bool sounded;
  {
    std::lock_guard<std::mutex> hold(wake_lock);
    run_ending = true;
    sounded = output_ever_started;
  }
  wakeup.notify_all();
  std::unique_lock<std::mutex> hold(device_lock);
  // A device still opening may yet play what sounded.
  if (sounded)
    device_settled.wait_for(hold, longest_play_out, [] { return device_state != DeviceState::opening; });
  if (device_state == DeviceState::open) realtime->drain(longest_stall, longest_play_out);
  // The keeper is not inside the audio library unless it is opening.
  if (device_state != DeviceState::opening) end_audio();
  const bool unheard = sounded && device_state == DeviceState::none && !device_ever_open;
  device_state = DeviceState::closed;
  hold.unlock();
  if (unheard) {
    const std::string line = "blorft: no audio device (" + audio_device_failure() + "); nothing was heard\n";
    if (::write(STDERR_FILENO, line.data(), line.size()) < 0) return;
  }
}

}  // namespace

void start_audio_output() {
  if (realtime) return;
  realtime = new RealtimeClock();
  realtime->set_start_listener(output_started);
  set_tone_clock(realtime);
  std::thread(keep_device).detach();
  TerminationHooks hooks = termination_hooks();
  hooks.close_audio = close_audio;
  set_termination_hooks(hooks);
}
