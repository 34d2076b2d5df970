// The tone output's costs: synthesis per second of audio, the timer side
// per period, the processor time of the real-time clock while a program
// waits on a long tone and while short tones stream, and the key-to-sound
// latency through a device that pulls 512-frame buffers.
#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/realtime_clock.h"
#include "tone/square_synth.h"
#include "tone/virtual_clock.h"
#include "tone/tone_queue.h"

namespace {

using Clock = std::chrono::steady_clock;

double cpu_seconds(clockid_t which) {
  timespec t{};
  clock_gettime(which, &t);
  return static_cast<double>(t.tv_sec) + t.tv_nsec * 1e-9;
}

// One second of audio at 48 kHz of one divisor, a new record every
// `periods` periods (the pitch alternating with a near neighbour).
void BM_SynthesisPerSecondOfAudio(benchmark::State& state) {
  const auto divisor = static_cast<std::uint16_t>(state.range(0));
  const auto periods = static_cast<std::uint16_t>(state.range(1));
  const int rate = 48000;
  std::vector<std::int16_t> out(rate);
  for (auto _ : state) {
    SquareSynth synth(rate);
    for (std::uint64_t p = 0, i = 0; p < 583; p += periods, ++i)
      synth.record_started(p, ToneRecord{1, periods, static_cast<std::uint16_t>(divisor + (i & 1))});
    synth.render(out.data(), rate);
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["audio_s_per_s"] = benchmark::Counter(1.0, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_SynthesisPerSecondOfAudio)
    ->ArgNames({"divisor", "periods"})
    ->Args({1193, 33})
    ->Args({151, 33})
    ->Args({36, 33})
    ->Args({2711, 3})
    ->Unit(benchmark::kMicrosecond);

class CountingSpeaker final : public Speaker {
 public:
  std::uint64_t changes = 0;
  void record_started(std::uint64_t, const ToneRecord&) override { ++changes; }
  void speaker_off(std::uint64_t) override { ++changes; }
};

// The timer side for one period, with records of `periods` periods kept
// coming (so every `periods`-th period takes a record).
void BM_TimerSidePerPeriod(benchmark::State& state) {
  const auto units = static_cast<std::uint16_t>(state.range(0));
  CountingSpeaker speaker;
  VirtualClock clock(&speaker);
  set_tone_clock(&clock);
  tone_output_reset();
  set_playback_mode(PlaybackMode::background);
  std::uint64_t period = 0;
  for (auto _ : state) {
    if (tone_output_state().waiting_records < 4) {
      append_note(1000, units);
      start_output();
    }
    timer_period(++period);
  }
  stop_output();
  set_tone_clock(nullptr);
  benchmark::DoNotOptimize(speaker.changes);
}
BENCHMARK(BM_TimerSidePerPeriod)->ArgName("units")->Arg(2)->Arg(22)->Arg(65535);

// The real-time clock without a device while the program waits on one
// long tone: processor time of the waiting program thread and of the whole
// process (the timer thread included), per second waited.
void BM_WaitingOnALongTone(benchmark::State& state) {
  RealtimeClock clock;
  set_tone_clock(&clock);
  tone_output_reset();
  double program_cpu = 0.0, process_cpu = 0.0, waited = 0.0;
  for (auto _ : state) {
    sound_tone(440, 10.0f);  // 330 periods, about 0.57 s
    sound_tone(440, 10.0f);
    const double thread0 = cpu_seconds(CLOCK_THREAD_CPUTIME_ID), process0 = cpu_seconds(CLOCK_PROCESS_CPUTIME_ID);
    const Clock::time_point began = Clock::now();
    wait_foreground();  // until the first tone is in its last period
    waited += std::chrono::duration<double>(Clock::now() - began).count();
    program_cpu += cpu_seconds(CLOCK_THREAD_CPUTIME_ID) - thread0;
    process_cpu += cpu_seconds(CLOCK_PROCESS_CPUTIME_ID) - process0;
    stop_output();
  }
  set_tone_clock(nullptr);
  state.counters["program_cpu_us_per_s"] = program_cpu / waited * 1e6;
  state.counters["process_cpu_us_per_s"] = process_cpu / waited * 1e6;
}
BENCHMARK(BM_WaitingOnALongTone)->Iterations(4)->Unit(benchmark::kMillisecond)->UseRealTime();

// A device of its own thread pulling 512-frame buffers at 48 kHz.
class PullingDevice {
 public:
  explicit PullingDevice(RealtimeClock& clock) : clock_(clock) {
    clock.prepare_device(rate, frames);
    clock.attach_device(rate, frames);
    thread_ = std::thread([this] {
      std::int16_t buffer[frames];
      Clock::time_point due = Clock::now();
      while (!stop_) {
        pulled_at_[(clock_.frames_pulled() / frames) % history] = Clock::now();
        clock_.pull(buffer, frames);
        due += std::chrono::microseconds(1000000 * frames / rate);
        std::this_thread::sleep_until(due);
      }
    });
  }
  ~PullingDevice() {
    stop_ = true;
    thread_.join();
  }
  // When the buffer holding `frame` was pulled, once it has been.
  Clock::time_point pulled_at(double frame) {
    while (static_cast<double>(clock_.frames_pulled()) <= frame) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return pulled_at_[(static_cast<std::int64_t>(frame) / frames) % history];
  }
  static constexpr int rate = 48000;
  static constexpr int frames = 512;

 private:
  static constexpr int history = 4096;
  RealtimeClock& clock_;
  std::atomic<bool> stop_{false};
  Clock::time_point pulled_at_[history];
  std::thread thread_;
};

class FirstRecord final : public Speaker {
 public:
  std::atomic<std::uint64_t> period{0};
  void record_started(std::uint64_t p, const ToneRecord&) override {
    if (period == 0) period = p;
  }
  void speaker_off(std::uint64_t) override {}
};

// From `sound_tone` on an idle output to the moment the device pulls the
// tone's first sample, plus one buffer for the device to play it: the
// key-to-sound latency of a device with one buffer in flight.
void BM_KeyToSoundLatency(benchmark::State& state) {
  RealtimeClock clock;
  FirstRecord first;
  clock.set_observer(&first);
  set_tone_clock(&clock);
  tone_output_reset();
  PullingDevice device(clock);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  double total = 0.0, worst = 0.0;
  int count = 0;
  for (auto _ : state) {
    first.period = 0;
    const Clock::time_point key = Clock::now();
    sound_tone(1000, 1.0f);
    while (tone_output_state().active) clock.wait_for_timer();
    const double onset = clock.sample_of_period(first.period);
    const Clock::time_point pulled = device.pulled_at(onset);
    double latency = std::chrono::duration<double>(pulled - key).count() +
                     (onset - std::floor(onset / PullingDevice::frames) * PullingDevice::frames) / PullingDevice::rate +
                     static_cast<double>(PullingDevice::frames) / PullingDevice::rate;
    total += latency;
    worst = std::max(worst, latency);
    ++count;
    std::this_thread::sleep_for(std::chrono::milliseconds(37));  // a key at some other phase
  }
  stop_output();
  set_tone_clock(nullptr);
  state.counters["mean_latency_ms"] = total / count * 1e3;
  state.counters["worst_latency_ms"] = worst * 1e3;
  state.counters["lead_ms"] = 1e3 * clock.lead_frames() / PullingDevice::rate;
  state.counters["late_changes"] = static_cast<double>(clock.late_changes());
}
BENCHMARK(BM_KeyToSoundLatency)->Iterations(20)->Unit(benchmark::kMillisecond)->UseRealTime();

// Processor time of the whole process while 3-period tones stream through
// the real-time clock and a device, per second of playing.
void BM_StreamingShortTones(benchmark::State& state) {
  RealtimeClock clock;
  set_tone_clock(&clock);
  tone_output_reset();
  PullingDevice device(clock);
  double process_cpu = 0.0, played = 0.0;
  for (auto _ : state) {
    const double process0 = cpu_seconds(CLOCK_PROCESS_CPUTIME_ID);
    const Clock::time_point began = Clock::now();
    for (int i = 0; i < 200; ++i) sound_tone(i % 2 ? 1165 : 2330, 2.0f / 22.0f);
    while (tone_output_state().active) clock.wait_for_timer();
    played += std::chrono::duration<double>(Clock::now() - began).count();
    process_cpu += cpu_seconds(CLOCK_PROCESS_CPUTIME_ID) - process0;
  }
  set_tone_clock(nullptr);
  state.counters["process_cpu_us_per_s"] = process_cpu / played * 1e6;
  state.counters["late_changes"] = static_cast<double>(clock.late_changes());
}
BENCHMARK(BM_StreamingShortTones)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

// A device taking up a note that has sounded for a while (after a stall,
// or a device that came in the middle of it): the pull that restarts the
// synthesizer at the device's frame and renders one 512-frame buffer, for
// notes of 440 and 4,400 Hz begun 1.5 s, 3.7 s and 60 s before.
void BM_TakeOverOfAnOldNote(benchmark::State& state) {
  const int rate = 48000;
  const auto hz = static_cast<double>(state.range(0));
  const double age = static_cast<double>(state.range(1)) / 10.0;
  SquareSynth synth(rate);
  std::int16_t buffer[512];
  const auto first = static_cast<std::int64_t>(age * rate);
  const ToneRecord note{1, 65535, static_cast<std::uint16_t>(std::lround(timer_input_hz / hz))};
  for (auto _ : state) {
    synth.restart(first, 0);
    synth.record_started(0, note);
    synth.render(buffer, 512);
    benchmark::DoNotOptimize(buffer);
  }
}
BENCHMARK(BM_TakeOverOfAnOldNote)
    ->ArgNames({"hz", "age_tenths_s"})
    ->ArgsProduct({{440, 4400}, {15, 37, 600}})
    ->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
