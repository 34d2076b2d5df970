// The real-time output as the program installs it, through the audio
// library's file driver: the device goes to sleep after a few seconds of
// silence and wakes for the next sound, which is heard from its first
// sample.
#include "platform/audio_output.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "console/failure.h"
#include "platform/realtime_clock.h"
#include "tone/square_synth.h"
#include "tone/tone_clock.h"
#include "tone/tone_queue.h"

namespace {

using Clock = std::chrono::steady_clock;

std::vector<std::int16_t> read_samples(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::int16_t> x(bytes.size() / 2);
  std::copy(bytes.data(), bytes.data() + x.size() * 2, reinterpret_cast<char*>(x.data()));
  return x;
}

// Sleeps in steps until `done` or `limit` has passed.
template <typename F>
bool wait_for(F done, std::chrono::milliseconds limit) {
  const Clock::time_point give_up = Clock::now() + limit;
  while (!done()) {
    if (Clock::now() >= give_up) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

TEST(AudioOutput, TheDeviceSleepsThroughSilenceAndTheNextSoundIsHeardFromItsStart) {
  char dir_template[] = "/tmp/blorft-output-XXXXXX";
  ASSERT_NE(mkdtemp(dir_template), nullptr);
  const std::string dir = dir_template;
  const std::string samples = dir + "/samples.raw";
  setenv("SDL_AUDIODRIVER", "disk", 1);
  setenv("SDL_DISKAUDIOFILE", samples.c_str(), 1);

  tone_output_reset();
  start_audio_output();
  auto* realtime = dynamic_cast<RealtimeClock*>(&tone_clock());
  ASSERT_NE(realtime, nullptr);
  ASSERT_TRUE(wait_for([&] { return realtime->device_attached(); }, std::chrono::milliseconds(3000)));

  sound_tone(1000, 2.0f);
  while (tone_output_state().active) realtime->wait_for_timer();
  // Asleep within seconds of silence, and no sooner than the tail has played.
  const Clock::time_point silent = Clock::now();
  ASSERT_TRUE(wait_for([&] { return !realtime->device_attached(); }, std::chrono::milliseconds(12000)));
  const double slept_after = std::chrono::duration<double>(Clock::now() - silent).count();
  EXPECT_GT(slept_after, 1.0);
  EXPECT_LT(slept_after, 10.0);

  // The file driver starts its file afresh when the device opens again: what
  // it holds from here on is the waking device's.
  sound_tone(500, 4.0f);   // 132 periods
  sound_tone(1500, 4.0f);  // 132 periods
  while (tone_output_state().active) realtime->wait_for_timer();
  EXPECT_TRUE(realtime->device_attached());
  termination_hooks().close_audio();

  const std::vector<std::int16_t> x = read_samples(samples);
  std::size_t onset = 0;
  while (onset < x.size() && x[onset] == 0) ++onset;
  ASSERT_LT(onset, x.size()) << "nothing was heard after the device woke";
  std::size_t end = x.size();
  while (end > onset && x[end - 1] == 0) --end;
  const double rate = 48000.0;
  const double record = 132 * 2048.0 * rate / 1193180.0;
  EXPECT_NEAR(static_cast<double>(end - onset), 2 * record, 0.001 * rate + SquareSynth::step_half_width);
  // Both records at their pitches, the first from its start.
  auto pitch = [&](double from, double to) {
    int count = 0;
    for (auto i = static_cast<std::size_t>(from) + 1; i < static_cast<std::size_t>(to); ++i)
      if ((x[i - 1] < 0) != (x[i] < 0)) ++count;
    return count / 2.0 / ((to - from) / rate);
  };
  EXPECT_NEAR(pitch(onset + 0.05 * record, onset + 0.95 * record), 1193180.0 / 2386, 10.0);
  EXPECT_NEAR(pitch(onset + 1.05 * record, onset + 1.95 * record), 1193180.0 / 795, 20.0);
  std::system(("rm -rf " + dir).c_str());
}

}  // namespace
