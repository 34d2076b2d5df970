// Rendering all 52 sounds: interpretation on the virtual clock plus
// synthesis, as the render tool does for --all. Reports seconds of audio
// made per second of run time.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "control/render.h"
#include "platform/audio_file.h"

namespace {

const std::string keys = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

void all_sounds(benchmark::State& state, bool to_files) {
  double audio_seconds = 0;
  for (auto _ : state) {
    for (char key : keys) {
      RenderedTail run = render_command_tail(std::string(1, key), 43200.0f);
      std::vector<std::int16_t> samples = render_samples(run, 48000);
      audio_seconds += static_cast<double>(samples.size()) / 48000.0;
      if (to_files) write_audio_file("/tmp/blorft-render-bench.wav", samples, 48000);
      benchmark::DoNotOptimize(samples.data());
    }
  }
  state.counters["audio_s_per_s"] = benchmark::Counter(audio_seconds, benchmark::Counter::kIsRate);
  std::remove("/tmp/blorft-render-bench.wav");
}

void BM_RenderAllSounds(benchmark::State& state) { all_sounds(state, false); }
void BM_RenderAllSoundsToFiles(benchmark::State& state) { all_sounds(state, true); }

BENCHMARK(BM_RenderAllSounds)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RenderAllSoundsToFiles)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
