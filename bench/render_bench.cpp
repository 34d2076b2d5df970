// Rendering all 52 sounds: interpretation on the virtual clock plus
// synthesis, as the render tool does for --all; and the example tunes of
// the manual page as music strings, in both voices. Reports seconds of
// audio made per second of run time.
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

// The manual page's three example tunes.
const char* const tunes[] = {
    "T150L4O3 EEFG GFED CCDE E.D8D2 EEFG GFED CCDE D.C8C2",
    "T180O2L8MS B-B-B- >F4. D8 F2 P8 ML <B- >DF B-2.",
    "T100L16O3 ED#ED#E<B>DC <A8P16 CEA B8P16 EG#B >C8P16 <E >ED#ED#E<B>DC <A8P16 CEA B8P16 E>C<B A4",
};

// One tune from its string to its samples at 48 kHz: argument 0 the tune,
// argument 1 the voice (0 square, 1 speaker).
void BM_RenderTune(benchmark::State& state) {
  const Voice voice = state.range(1) == 0 ? Voice::square : Voice::speaker;
  double audio_seconds = 0;
  for (auto _ : state) {
    RenderedMusic music = render_music_strings({tunes[state.range(0)]});
    std::vector<std::int16_t> samples = render_samples(music.run, 48000, voice);
    audio_seconds += static_cast<double>(samples.size()) / 48000.0;
    benchmark::DoNotOptimize(samples.data());
  }
  state.counters["audio_s_per_s"] = benchmark::Counter(audio_seconds, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RenderTune)->ArgsProduct({{0, 1, 2}, {0, 1}})->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
