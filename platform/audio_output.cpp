#include "platform/audio_output.h"

#include <unistd.h>

#include <algorithm>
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

// Silence after which the device is closed, so that it costs nothing while
// nothing sounds; it opens again at the next start of the output.
constexpr std::chrono::seconds idle_limit{5};
// Without a device, each start of the output tries to open one, and so
// does a sound that goes on, but no try follows the last one sooner than this.
constexpr std::chrono::seconds retry_interval{2};
// The open device is watched for a stall (platform/pull_stall.h): the
// keeper looks again at least this often, as the limit may shrink once the
// device has shown its pace.
constexpr std::chrono::milliseconds stall_check{500};
// The way out waits for the device to play out what sounded: at most this
// long in all (a sound server may be slow to start a new stream), and no
// longer than the device's stall limit without a pull.
constexpr std::chrono::milliseconds longest_play_out{3000};

// The device's state: `opening` while the keeper is inside the audio
// library opening it; `none` when there is no device (the last try
// failed, or the device was lost), and the next sound tries again.
enum class DeviceState { opening, open, asleep, none, closed };

// Some sounds went unheard, and when: before any device had opened, or
// after an open device was lost.
enum class Unheard { nothing, before_first_device, after_loss };

// Everything below is shared by the keeper thread, the program thread (at
// each start of the output), the device's thread (when the device is
// lost) and the way out, under `keeper_lock`. The keeper never holds it
// while it opens the device, which may take long; it holds it while it
// closes one, which the device's thread never waits for.
std::mutex keeper_lock;
std::condition_variable changed;
DeviceState device_state = DeviceState::opening;
bool sound_wanted = false;  // the output started since the keeper last looked
bool run_ending = false;
bool device_lost = false;   // the device's thread found the open device stopped
bool output_ever_started = false;
bool device_ever_open = false;
bool sound_heard = false;  // something sounded while a device was open
Unheard unheard = Unheard::nothing;
bool back_since_unheard = false;  // a device opened after the last sound unheard
Clock::time_point last_try{};
Clock::time_point last_start{};  // of the output
// When the open device opened, for its stall limit until its first pull.
Clock::time_point opened_at{};

void pull_from_clock(void* user, std::int16_t* mono, int frames) {
  static_cast<RealtimeClock*>(user)->pull(mono, frames);
}

// On the device's thread, at every pull while the device is stopped: it
// must not wait for the lock, so a pull that finds it taken leaves the
// report to the next.
void device_stopped() {
  std::unique_lock<std::mutex> hold(keeper_lock, std::try_to_lock);
  if (!hold.owns_lock() || device_lost) return;
  device_lost = true;
  hold.unlock();
  changed.notify_all();
}

void output_started() {
  {
    std::lock_guard<std::mutex> hold(keeper_lock);
    sound_wanted = true;
    output_ever_started = true;
    last_start = Clock::now();
    if (device_state == DeviceState::open && !device_lost) sound_heard = true;
  }
  changed.notify_all();
}

bool sounding() { return !realtime->silent_since().has_value(); }

// A sound that started (or goes on) with no device to hear it.
void sound_unheard() {
  if (unheard != Unheard::after_loss)
    unheard = device_ever_open ? Unheard::after_loss : Unheard::before_first_device;
  back_since_unheard = false;
}

void close_device() {
  close_audio_device();
  realtime->detach_device();
}

// The device is open: the clock takes it, before its first pull.
void device_ready(void* user, const AudioFormat& obtained) {
  static_cast<RealtimeClock*>(user)->attach_device(obtained.rate, obtained.frames, obtained.start_lost_frames,
                                                   obtained.writes_every_frame);
}

// Tries to open the device; `for_sound`: a sound is waiting for it. A
// sound begun meanwhile is heard from its start (from the device's first
// pull, when that is at most half a second after it began).
void try_to_open(std::unique_lock<std::mutex>& hold, bool for_sound) {
  device_state = DeviceState::opening;
  device_lost = false;
  last_try = Clock::now();
  hold.unlock();
  // The clock makes ready for the device before it opens, not under the
  // lock, which the program's next sound takes: a waiting sound may take a
  // few milliseconds to be ready for the device's first pull.
  realtime->prepare_device(asked_audio_format.rate, asked_audio_format.frames, for_sound);
  AudioFormat obtained;
  const bool opened = open_audio_device(pull_from_clock, device_stopped, device_ready, realtime, &obtained);
  if (!opened) realtime->device_not_opened();
  hold.lock();
  if (!opened) {
    if (device_state != DeviceState::closed) device_state = DeviceState::none;
    if (for_sound || sounding()) sound_unheard();
  } else if (device_state == DeviceState::closed) {
    close_device();  // the run ended while the device was opening
  } else {
    device_state = DeviceState::open;
    device_ever_open = true;
    back_since_unheard = true;
    opened_at = Clock::now();
    // A sound begun a moment before is played from its start, even one
    // that has ended since (the run may be ending).
    if (for_sound || sounding() || (output_ever_started && Clock::now() - last_start <= RealtimeClock::longest_catch_up))
      sound_heard = true;
  }
  changed.notify_all();
}

// The open device stopped: it is closed, and the audio library set up
// afresh at the next try, which comes at once when a sound is cut short:
// one that still sounds, or that started after the device's last pull.
void lose_device() {
  const bool cut_short = sounding() || last_start >= realtime->last_pull_time();
  end_audio();
  realtime->detach_device();
  device_state = DeviceState::none;
  device_lost = false;
  if (cut_short) {
    sound_unheard();
    sound_wanted = true;
  }
}

// Whether the open device has stopped pulling; when it has not, the time
// by which the keeper looks again.
bool stalled(Clock::time_point now, Clock::time_point* next_check) {
  const Clock::time_point since = realtime->pulls() > 0 ? realtime->last_pull_time() : opened_at;
  const Clock::time_point limit = since + realtime->stall_limit();
  *next_check = std::min(limit, now + stall_check);
  return now >= limit;
}

// The device is open: it is watched for a stall, and closed after
// `idle_limit` of silence.
void keep_open(std::unique_lock<std::mutex>& hold) {
  const Clock::time_point now = Clock::now();
  Clock::time_point next_check;
  if (device_lost || stalled(now, &next_check)) {
    lose_device();
    return;
  }
  const std::optional<Clock::time_point> silent = realtime->silent_since();
  if (silent && now >= *silent + idle_limit) {
    // A start from here on finds `sound_wanted` set and opens the device again.
    sound_wanted = false;
    close_device();
    device_state = DeviceState::asleep;
    return;
  }
  Clock::time_point until = next_check;
  if (silent && *silent + idle_limit < until) until = *silent + idle_limit;
  changed.wait_until(hold, until, [] { return run_ending || sound_wanted || device_lost; });
  sound_wanted = false;
}

// The keeper: opens the device at the start of the run, closes it after
// `idle_limit` of silence and opens it again when the output starts; a
// device lost, or none at all, is tried again at the next sound.
void keep_device() {
  std::unique_lock<std::mutex> hold(keeper_lock);
  try_to_open(hold, false);
  while (!run_ending) {
    if (device_state == DeviceState::open) {
      keep_open(hold);
      continue;
    }
    if (device_state != DeviceState::asleep && device_state != DeviceState::none) break;
    changed.wait(hold, [] { return run_ending || sound_wanted; });
    if (device_state == DeviceState::none)
      changed.wait_until(hold, last_try + retry_interval, [] { return run_ending; });
    if (run_ending) break;
    sound_wanted = false;
    try_to_open(hold, true);
    // A sound that goes on without a device tries again.
    if (device_state == DeviceState::none && sounding()) sound_wanted = true;
  }
  hold.unlock();
  audio_thread_ending();
}

// The line said at the end about sounds that were not heard; "" when
// every sound was heard, or nothing sounded.
std::string unheard_line() {
  if (!output_ever_started) return "";
  const std::string name = program_name();
  if (!sound_heard) return name + ": no audio device (" + audio_device_failure() + "); nothing was heard\n";
  if (unheard == Unheard::after_loss)
    return name + (back_since_unheard ? ": the audio device was lost; sounds until it came back were not heard\n"
                                      : ": the audio device was lost; sounds after that were not heard\n");
  if (unheard == Unheard::before_first_device)
    return name + ": no audio device at first (" + audio_device_failure() + "); sounds before it came were not heard\n";
  return "";
}

// The termination hook, after the terminal has been given back: what the
// timer side played up to `stop_output` is heard whole, then the device
// closes. Nothing waits when nothing sounded. When some sounds could not
// be heard, one line says so.
void close_audio() {
  std::unique_lock<std::mutex> hold(keeper_lock);
  run_ending = true;
  changed.notify_all();
  // A device still opening may yet play what sounded.
  if (output_ever_started)
    changed.wait_for(hold, longest_play_out, [] { return device_state != DeviceState::opening; });
  if (device_state == DeviceState::open && !device_lost) realtime->drain(longest_play_out);
  // The keeper is not inside the audio library unless it is opening.
  if (device_state != DeviceState::opening) end_audio();
  // A sound that was still waiting for its try went unheard.
  if (device_state == DeviceState::none && sound_wanted) sound_unheard();
  const std::string line = unheard_line();
  device_state = DeviceState::closed;
  hold.unlock();
  if (!line.empty() && ::write(STDERR_FILENO, line.data(), line.size()) < 0) return;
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

bool wait_for_audio_device() {
  std::unique_lock<std::mutex> hold(keeper_lock);
  changed.wait(hold, [] { return device_state != DeviceState::opening; });
  return device_ever_open;
}
