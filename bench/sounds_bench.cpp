// Time to interpret and queue each stored music string and each tone
// pattern on the virtual clock, the queue played out to its end (the timer
// side runs once per simulated period, so this includes its work).
#include <benchmark/benchmark.h>

#include <string>

#include "sounds/music_strings.h"
#include "sounds/tone_patterns.h"
#include "tone/music.h"
#include "tone/virtual_clock.h"
#include "tone/tone_queue.h"

namespace {

// Counts the records the timer side takes, so that nothing is optimised away.
class CountingSpeaker final : public Speaker {
 public:
  std::uint64_t records = 0;
  void record_started(std::uint64_t, const ToneRecord&) override { ++records; }
  void speaker_off(std::uint64_t) override {}
};

template <typename Play>
void run_sound(benchmark::State& state, Play play) {
  CountingSpeaker speaker;
  VirtualClock clock(&speaker);
  set_tone_clock(&clock);
  tone_output_reset();
  store_music_strings();
  std::uint64_t periods = 0;
  for (auto _ : state) {
    music_state() = MusicState{};
    const std::uint64_t start = clock.now_period();
    play();
    clock.run_until_idle();
    periods = clock.now_period() - start;
  }
  state.counters["records"] = benchmark::Counter(static_cast<double>(speaker.records), benchmark::Counter::kAvgIterations);
  state.counters["periods"] = static_cast<double>(periods);
  set_tone_clock(nullptr);
}

void stored_string(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  run_sound(state, [n] { play_stored_music(n, 1); });
}
BENCHMARK(stored_string)->DenseRange(1, music_string_count);

void tone_pattern(benchmark::State& state) {
  const char key = "NOPQRSTUVWYklmnpsuvwxyz"[state.range(0)];
  state.SetLabel(std::string(1, key));
  run_sound(state, [key] { play_tone_pattern(key); });
}
BENCHMARK(tone_pattern)->DenseRange(0, 22);

// All 29 strings and all 23 patterns one after the other.
void all_sounds(benchmark::State& state) {
  run_sound(state, [] {
    for (int n = 1; n <= music_string_count; ++n) play_stored_music(n, 1);
    for (char key : std::string("NOPQRSTUVWYklmnpsuvwxyz")) play_tone_pattern(key);
  });
}
BENCHMARK(all_sounds);

}  // namespace

BENCHMARK_MAIN();
