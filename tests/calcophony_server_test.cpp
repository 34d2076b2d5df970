// A minute of Calcophony (random sounds until a key) through a private
// PulseAudio server, played in this process with the real output installed
// as the program installs it, and a speaker on the real-time clock that
// sees every record the timer side plays. The sounds are random, seeded
// from the time of day, so only the records seen tell what was played:
// the recording of the sink must hold each of them, every onset within
// 1 ms of where the records put it from the first one on, every tone at
// its pitch and for its periods, and the whole as long as the periods
// played.
//
// A run that the machine disturbed (a change came late to the device, or a
// thread of the test was woken later than half a device buffer lasts) and that
// shows faults of time or pitch is played again once; one that was not
// disturbed must pass.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "console/keyboard.h"
#include "console/numeric.h"
#include "control/startup.h"
#include "platform/audio_device.h"
#include "platform/audio_output.h"
#include "platform/realtime_clock.h"
#include "sounds/music_strings.h"
#include "tests/sound_server.h"
#include "tests/test_support.h"
#include "tests/tone_analysis.h"
#include "tests/wakeup_watch.h"
#include "tone/tone_clock.h"
#include "tone/tone_queue.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto run_length = std::chrono::seconds(60);
constexpr int attempts = 2;
// Half of the buffer the device is asked for, in seconds (5.3 ms).
constexpr double half_device_buffer = 0.5 * asked_audio_format.frames / asked_audio_format.rate;

// No key until `until`, then one: the key that stops Calcophony.
class KeyAt final : public KeySource {
 public:
  explicit KeyAt(Clock::time_point until) : until_(until) {}
  std::string poll() override { return Clock::now() >= until_ ? " " : ""; }
  void wait() override { std::this_thread::sleep_until(until_); }

 private:
  Clock::time_point until_;
};

PlayedSound played_of(const RecordingSpeaker& seen) {
  PlayedSound played;
  for (const PlayedRecord& p : seen.played) played.records.push_back({p.period, p.record});
  played.offs = seen.offs;
  return played;
}

TEST(CalcophonyThroughServer, AMinuteHeardAsThePeriodsPlayed) {
  if (!SoundServer::installed(ServerKind::pulseaudio)) GTEST_SKIP() << "PulseAudio is not installed";
  SoundServer server(ServerKind::pulseaudio);
  ASSERT_EQ(server.failure(), "");
  // The audio library finds the server through these when it starts.
  for (const auto& [name, value] : server.client_environment()) setenv(name.c_str(), value.c_str(), 1);

  // Start-up as the program's: the output, then the generator and the music.
  watch_run_end();
  tone_output_reset();
  start_audio_output();
  auto* clock = dynamic_cast<RealtimeClock*>(&tone_clock());
  ASSERT_NE(clock, nullptr);
  RecordingSpeaker seen;
  clock->set_observer(&seen);
  seed_random(static_cast<double>(clock_seconds()));
  store_music_strings();

  Comparison heard;
  PlayedSound played;
  int attempt = 0;
  std::uint64_t late_changes = 0;
  for (; attempt < attempts; ++attempt) {
    ASSERT_TRUE(server.start_recording());
    seen.played.clear();
    seen.offs.clear();
    const std::uint64_t late_before = clock->late_changes();
    WakeupWatch watch;
    KeyAt key(Clock::now() + run_length);
    set_key_source(&key);
    play_command_tail("*");
    stop_output();  // as the run's end does
    set_key_source(nullptr);
    watch.stop();
    late_changes = clock->late_changes() - late_before;
    // The device plays out what sounded; the recording takes it in.
    const std::vector<std::int16_t> samples = server.stop_recording(std::chrono::milliseconds(500));
    played = played_of(seen);
    ASSERT_GT(played.records.size(), 1000u);
    keep_recording(samples, played_lines(played), "Calcophony-" + std::to_string(attempt + 1));
    heard = compare_with_records(samples, played, SoundServer::rate);
    const double seconds =
        static_cast<double>(played.offs.back() - played.records.front().start) * cycles_per_period / timer_input_hz;
    std::printf("attempt %d: %zu records over %.3f s, the speaker off %zu times, %llu late changes, a wake-up "
                "%.2f ms late at most\n",
                attempt + 1, played.records.size(), seconds, played.offs.size(),
                static_cast<unsigned long long>(late_changes), watch.most_late() * 1000);
    // Disturbed: the timer side ran late (a change came too late to sound
    // at its sample), or the machine held an ordinary thread up for half a
    // device buffer (5.3 ms). Through PulseAudio the buffers go to the
    // server by the client library's thread, an ordinary one, with one
    // buffer of lead, and the server's own threads share the machine too:
    // a hold-up that long, with the server's, can run the stream dry.
    // Only faults of time and pitch can come from that.
    const bool disturbed = late_changes > 0 || watch.most_late() > half_device_buffer;
    if (heard.faults.size() == heard.silence_faults || !disturbed) break;
  }
  termination_hooks().close_audio();
  RecordProperty("attempts", std::min(attempt + 1, attempts));
  std::printf("Calcophony through PulseAudio: %s\n", heard.summary().c_str());
  EXPECT_TRUE(heard.faults.empty()) << (attempt == attempts ? "(every attempt disturbed)\n" : "")
                                    << late_changes << " changes came late\n"
                                    << heard.fault_lines(20);
}

}  // namespace
