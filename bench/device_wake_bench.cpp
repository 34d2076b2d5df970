// What waking the sound device costs, piece by piece, through private
// PulseAudio and PipeWire servers (tests/sound_server.h): blorft's own
// device code (platform/audio_device.*) opens the device, which starts
// it, and is timed to the device's first pull; then it plays a moment, closes, is
// left a second, and opens again, as the device keeper does after a
// silence. Per server it prints the medians of the opening call (the
// first one sets the audio library up as well), of the wait from the
// open's return to the first pull, and of how much later than a stream that has
// run for half a second a fresh stream's first pull is heard: each open
// marks its first pull and one half a second on with a click at their
// first sample, and the recording of the sink's monitor says how far
// apart the two clicks sound against how far apart they were pulled.
//
//   device_wake_bench [wakes] [pulseaudio|pipewire|both] [driver]
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench/median.h"
#include "platform/audio_device.h"
#include "tests/sound_server.h"

namespace {

using Clock = std::chrono::steady_clock;

std::mutex pulls_lock;
std::condition_variable pulled_first;
std::optional<Clock::time_point> first_pull_at;
std::optional<Clock::time_point> later_pull_at;  // the second click's
constexpr std::chrono::milliseconds later_click{500};
constexpr int click_frames = 24;

void pull(void*, std::int16_t* mono, int frames) {
  std::fill(mono, mono + frames, std::int16_t{0});
  const Clock::time_point now = Clock::now();
  std::lock_guard<std::mutex> hold(pulls_lock);
  if (first_pull_at && (later_pull_at || now - *first_pull_at < later_click)) return;
  std::fill(mono, mono + std::min(frames, click_frames), std::int16_t{20000});
  (first_pull_at ? later_pull_at : first_pull_at) = now;
  pulled_first.notify_all();
}

// Where the clicks begin in the recording, in frames.
std::vector<std::size_t> clicks(const std::vector<std::int16_t>& x) {
  std::vector<std::size_t> at;
  for (std::size_t i = 0; i < x.size(); ++i)
    if (x[i] > 10000 && (at.empty() || i > at.back() + 4800)) at.push_back(i);
  return at;
}

void lost() {}
void ready(void*, const AudioFormat&) {}

double ms_between(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}


bool measure(ServerKind kind, int wakes, const char* driver) {
  SoundServer server(kind);
  if (!server.failure().empty()) {
    std::fprintf(stderr, "no %s server: %s\n", SoundServer::name(kind), server.failure().c_str());
    return false;
  }
  for (const auto& [name, value] : server.client_environment()) setenv(name.c_str(), value.c_str(), 1);
  if (driver) setenv("SDL_AUDIODRIVER", driver, 1);
  if (!server.start_recording()) {
    std::fprintf(stderr, "%s: cannot record\n", SoundServer::name(kind));
    return false;
  }
  double first_open = 0.0, first_wait = 0.0;
  std::vector<double> opens, waits;
  std::vector<double> pulled_apart;  // ms between the two clicks' pulls, per open
  for (int i = 0; i <= wakes; ++i) {
    {
      std::lock_guard<std::mutex> hold(pulls_lock);
      first_pull_at.reset();
      later_pull_at.reset();
    }
    const Clock::time_point began = Clock::now();
    AudioFormat obtained;
    if (!open_audio_device(pull, lost, ready, nullptr, &obtained)) {
      std::fprintf(stderr, "%s: no device: %s\n", SoundServer::name(kind), audio_device_failure().c_str());
      return false;
    }
    const Clock::time_point opened = Clock::now();
    double wait_ms = -1.0;  // no pull within 3 s
    {
      std::unique_lock<std::mutex> hold(pulls_lock);
      if (pulled_first.wait_for(hold, std::chrono::seconds(3), [] { return first_pull_at.has_value(); }))
        wait_ms = ms_between(opened, *first_pull_at);
    }
    const double open_ms = ms_between(began, opened);
    if (i == 0) {
      first_open = open_ms;
      first_wait = wait_ms;
    } else {
      opens.push_back(open_ms);
      waits.push_back(wait_ms);
    }
    std::this_thread::sleep_for(later_click + std::chrono::milliseconds(100));
    {
      std::lock_guard<std::mutex> hold(pulls_lock);
      pulled_apart.push_back(first_pull_at && later_pull_at ? ms_between(*first_pull_at, *later_pull_at) : -1.0);
    }
    close_audio_device();
    std::this_thread::sleep_for(std::chrono::seconds(1));
  }
  end_audio();
  const std::vector<std::size_t> at = clicks(server.stop_recording());
  std::vector<double> fresh_later;  // per reopen
  if (at.size() == 2 * pulled_apart.size()) {
    for (std::size_t i = 1; i < pulled_apart.size(); ++i)
      fresh_later.push_back(pulled_apart[i] - (static_cast<double>(at[2 * i + 1] - at[2 * i]) * 1000.0 / SoundServer::rate));
  } else {
    std::fprintf(stderr, "%s: %zu clicks heard of %zu:", SoundServer::name(kind), at.size(), 2 * pulled_apart.size());
    for (std::size_t a : at) std::fprintf(stderr, " %.3f", static_cast<double>(a) / SoundServer::rate);
    std::fprintf(stderr, "\n");
  }
  std::printf("%-10s  first open %6.2f ms, to first pull %6.2f ms;  reopen %6.2f ms, to first pull %6.2f ms, "
              "first pull heard %6.2f ms later than a running stream's  (medians of %d)\n",
              SoundServer::name(kind), first_open, first_wait, median(opens), median(waits), median(fresh_later), wakes);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const int wakes = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;
  const std::string which = argc > 2 ? argv[2] : "both";
  bool ok = true;
  // A third argument names the audio library's driver (through PipeWire's
  // PulseAudio service, say), in place of the server's own.
  const char* driver = argc > 3 ? argv[3] : nullptr;
  if (which != "pipewire") ok = measure(ServerKind::pulseaudio, wakes, driver) && ok;
  if (which != "pulseaudio") ok = measure(ServerKind::pipewire, wakes, driver) && ok;
  return ok ? 0 : 1;
}
