// What a long render costs per record: the synthesizer given every record
// of a run at once, as the render tool gives it, and rendered in blocks of
// 4096 samples, as a file is written. The time per record should be the
// same from 10 k to 2 M records.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "tone/square_synth.h"

namespace {

// Argument 0: the number of records, each two timer periods long, the
// pitch alternating between two neighbours; at 8 kHz, so that 2 M records
// (1.9 hours) stay quick.
void BM_RenderManyRecords(benchmark::State& state) {
  const auto records = static_cast<std::uint64_t>(state.range(0));
  constexpr int rate = 8000;
  constexpr std::uint16_t periods = 2;
  constexpr int block = 4096;
  const std::int64_t frames = static_cast<std::int64_t>(
      static_cast<double>(records * periods * cycles_per_period) * rate / timer_input_hz) + block;
  std::vector<std::int16_t> out(block);
  for (auto _ : state) {
    SquareSynth synth(rate);
    for (std::uint64_t i = 0; i < records; ++i)
      synth.record_started(i * periods, ToneRecord{1, periods, static_cast<std::uint16_t>(1193 + (i & 1))});
    synth.speaker_off(records * periods);
    for (std::int64_t done = 0; done < frames; done += block) {
      synth.render(out.data(), block);
      benchmark::DoNotOptimize(out.data());
    }
  }
  state.counters["ns_per_record"] = benchmark::Counter(
      static_cast<double>(records) * 1e-9, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_RenderManyRecords)
    ->ArgName("records")
    ->Arg(10'000)
    ->Arg(100'000)
    ->Arg(300'000)
    ->Arg(1'000'000)
    ->Arg(2'000'000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
