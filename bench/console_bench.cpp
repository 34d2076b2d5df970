// The console's own costs: drawing a full menu-sized screen into the
// terminal's byte stream, and decoding a burst of typed keys.
#include <benchmark/benchmark.h>

#include <string>

#include "console/text_console.h"
#include "platform/terminal/key_decoder.h"
#include "platform/terminal/terminal_screen.h"

namespace {

// A cleared screen and 21 framed lines of 76 characters, as the menu draws.
void BM_FramedScreen(benchmark::State& state) {
  std::string bytes;
  const std::string line = "\xba" + std::string(74, 'x') + "\xba";
  std::size_t sent = 0;
  for (auto _ : state) {
    console_setup_detached();
    bytes.clear();
    terminal_screen_capture(&bytes, 25, 80, state.range(0) != 0);
    clear_screen();
    set_foreground(15);
    place_cursor(2, 1);
    for (int i = 0; i < 21; ++i) print_line(line);
    sent = bytes.size();
    benchmark::DoNotOptimize(bytes.data());
  }
  terminal_screen_close();
  state.counters["bytes_per_screen"] = static_cast<double>(sent);
}
BENCHMARK(BM_FramedScreen)->Arg(0)->Arg(1);

void BM_DecodeKeys(benchmark::State& state) {
  std::string burst;
  for (int i = 0; i < 100; ++i) burst += "a\x1b[21~\x1bOA\xc3\xa9\x1b[1;5D\x1b" "b";
  std::size_t keys = 0;
  for (auto _ : state) {
    KeyDecoder decoder;
    decoder_feed(decoder, burst, 0);
    keys = decoder_take(decoder, 0).size();
    benchmark::DoNotOptimize(keys);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(burst.size()));
  state.counters["keys_per_burst"] = static_cast<double>(keys);
}
BENCHMARK(BM_DecodeKeys);

}  // namespace

BENCHMARK_MAIN();
