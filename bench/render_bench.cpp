// Rendering all 52 sounds: interpretation on the virtual clock plus
// synthesis, as the render tool does for --all. Reports seconds of audio
// made per second of run time.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <filesystem>
#include <string>

#include "control/render.h"
#include "platform/audio_file.h"

namespace {

const std::string keys = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

// With files, each pass writes the 52 files into a new directory, as
// --all does into an empty one.
void all_sounds(benchmark::State& state, bool to_files) {
  double audio_seconds = 0;
  for (auto _ : state) {
    std::filesystem::path dir;
    if (to_files) {
      char name[] = "/tmp/blorft-render-bench-XXXXXX";
      dir = mkdtemp(name);
    }
    for (char key : keys) {
      RenderedTail run = render_command_tail(std::string(1, key), 43200.0f);
      std::vector<std::int16_t> samples = render_samples(run, 48000);
      audio_seconds += static_cast<double>(samples.size()) / 48000.0;
      if (to_files) write_audio_file(dir / (sound_file_stem(key) + ".wav"), samples, 48000);
      benchmark::DoNotOptimize(samples.data());
    }
    if (to_files) {
      state.PauseTiming();
      std::filesystem::remove_all(dir);
      state.ResumeTiming();
    }
  }
  state.counters["audio_s_per_s"] = benchmark::Counter(audio_seconds, benchmark::Counter::kIsRate);
}

void BM_RenderAllSounds(benchmark::State& state) { all_sounds(state, false); }
void BM_RenderAllSoundsToFiles(benchmark::State& state) { all_sounds(state, true); }

BENCHMARK(BM_RenderAllSounds)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RenderAllSoundsToFiles)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
