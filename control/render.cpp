#include "control/render.h"

#include <algorithm>
#include <cctype>

#include "console/keyboard.h"
#include "console/numeric.h"
#include "control/startup.h"
#include "sounds/catalogue.h"
#include "sounds/music_strings.h"
#include "tone/music.h"
#include "tone/square_synth.h"
#include "tone/virtual_clock.h"

namespace {

class TakenRecords final : public Speaker {
 public:
  explicit TakenRecords(RenderedTail& run) : run_(run) {}
  void record_started(std::uint64_t period, const ToneRecord& record) override {
    run_.records.push_back({period, record});
    run_.end_period = period + record.periods;
  }
  void speaker_off(std::uint64_t) override {}

 private:
  RenderedTail& run_;
};

// There is no keyboard here: a key is always waiting, so every "*" ends
// after its first random sound.
class KeyAlwaysWaiting final : public KeySource {
 public:
  std::string poll() override { return " "; }
  void wait() override {}
};

}  // namespace

void start_run_afresh(float clock_reading) {
  tone_output_reset();
  music_state() = MusicState{};
  set_random_state(generator_start_state);
  seed_random(static_cast<double>(clock_reading));
  store_music_strings();
}

RenderedTail render_command_tail(const std::string& command_tail, float clock_reading) {
  RenderedTail run;
  TakenRecords speaker(run);
  VirtualClock clock(&speaker);
  KeyAlwaysWaiting keys;
  set_tone_clock(&clock);
  set_key_source(&keys);
  start_run_afresh(clock_reading);
  std::size_t first = command_tail.find_first_not_of(' ');
  if (first != std::string::npos) play_command_tail(command_tail.substr(first));
  clock.run_until_idle();
  set_key_source(nullptr);
  set_tone_clock(nullptr);
  return run;
}

std::string record_lines(const RenderedTail& run) {
  std::string text;
  for (const TakenRecord& taken : run.records) {
    text += std::to_string(taken.start) + ' ' + std::to_string(taken.record.kind) + ' ' +
            std::to_string(taken.record.periods) + ' ' + std::to_string(taken.record.divisor) + '\n';
  }
  return text;
}

std::string sound_file_stem(char key) {
  std::string stem(1, key);
  stem += '-';
  bool dash = false;
  for (unsigned char c : sound_name(key)) {
    if (std::isalnum(c)) {
      if (dash && stem.back() != '-') stem += '-';
      stem += static_cast<char>(std::tolower(c));
      dash = false;
    } else {
      dash = true;
    }
  }
  return stem;
}

namespace {

// The synthesizer with every change of the run, sample 0 at the start of
// period 1, where the first record begins.
SquareSynth synth_of(const RenderedTail& run, int rate) {
  SquareSynth synth(rate);
  synth.set_delay_cycles(-static_cast<std::int64_t>(cycles_per_period));
  for (const TakenRecord& taken : run.records) synth.record_started(taken.start, taken.record);
  synth.speaker_off(run.end_period);
  return synth;
}

}  // namespace

std::int64_t rendered_frames(const RenderedTail& run, int rate) {
  if (run.records.empty()) return 0;
  // On until the final stop has settled, so that the file ends at 0.
  return synth_of(run, rate).settled_sample(static_cast<std::int64_t>(run.end_period * cycles_per_period)) + 1;
}

std::vector<std::int16_t> render_samples(const RenderedTail& run, int rate) {
  const std::int64_t frames = rendered_frames(run, rate);
  if (frames <= 0) return {};
  std::vector<std::int16_t> samples(static_cast<std::size_t>(frames));
  SquareSynth synth = synth_of(run, rate);
  constexpr std::int64_t chunk = 1 << 20;
  for (std::int64_t done = 0; done < frames; done += chunk)
    synth.render(samples.data() + done, static_cast<int>(std::min(chunk, frames - done)));
  return samples;
}
