/*
 * Plays a command tail or a list of music strings on a virtual clock, with a collecting speaker in
 * place of the sound device, so a run becomes a list of tone records with their starting periods.
 * That list is then turned into text lines, or into samples by a square-wave synthesizer, whole or
 * block by block. The clock, the key source and the way out of the process are shared by the whole
 * program, so a render installs its own and takes them down before it returns.
 */
#include "control/render.h"

#include <algorithm>
#include <cctype>

#include "console/failure.h"
#include "console/keyboard.h"
#include "console/numeric.h"
#include "control/startup.h"
#include "sounds/catalogue.h"
#include "sounds/music_strings.h"
#include "tone/music.h"
#include "tone/speaker_filter.h"
#include "tone/square_synth.h"
#include "tone/virtual_clock.h"

namespace {

class TakenRecords final : public Speaker {
 public:
  explicit TakenRecords(RenderedTail& run) : run_(run) {}
  void record_started(std::uint64_t period, const ToneRecord& record) override {
    run_.records.push_back({period, record});
    // Each record overwrites this, so the last one decides: a record of 10 periods starting in
    // period 1 leaves 11.
    run_.end_period = period + record.periods;
  }
  // The stop needs no record of its own: synth_of places it at end_period.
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
  // The generator goes back to its start state before it is seeded, so an earlier run in the same
  // process cannot influence the random sounds.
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
  // Only leading blanks go. A blank tail plays nothing and gives a run without records, where
  // run_command_tail would open the menu.
  std::size_t first = command_tail.find_first_not_of(' ');
  if (first != std::string::npos) play_command_tail(command_tail.substr(first));
  clock.run_until_idle();
  // Both pointers lead to locals of this function, so they are cleared before those go out of
  // scope.
  set_key_source(nullptr);
  set_tone_clock(nullptr);
  return run;
}

namespace {

// Thrown in place of ending the process when a music string is refused.
struct StringRefused {};

}  // namespace

RenderedMusic render_music_strings(const std::vector<std::string>& strings) {
  RenderedMusic result;
  TakenRecords speaker(result.run);
  VirtualClock clock(&speaker);
  set_tone_clock(&clock);
  start_run_afresh(0.0f);
  // The interpreter's error ends the run through the way out; here that
  // way out prints nothing and comes back as an exception.
  const TerminationHooks hooks = termination_hooks();
  TerminationHooks quiet = hooks;
  quiet.write_report = [](const std::string&) {};
  set_termination_hooks(quiet);
  // The exit handler throws instead of returning, which unwinds out of the interpreter to the
  // catch below.
  const ProcessExit process_exit = set_process_exit([](int) { throw StringRefused{}; });
  for (std::size_t i = 0; i < strings.size() && !result.fault; ++i) {
    try {
      play_music(strings[i]);
    } catch (const StringRefused&) {
      const char* at = music_fault_position();
      const char* text = strings[i].data();
      // The fault position counts only if it points into this string or just past its end;
      // otherwise the fault is placed at the end of the string.
      const bool inside = at != nullptr && at >= text && at <= text + strings[i].size();
      result.fault = MusicFault{failure_code(), i, inside ? static_cast<std::size_t>(at - text) : strings[i].size()};
    }
  }
  set_process_exit(process_exit);
  set_termination_hooks(hooks);
  // A refusal also discards what the earlier strings had already played.
  if (result.fault) result.run = RenderedTail{};
  else clock.run_until_idle();
  set_tone_clock(nullptr);
  return result;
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
  // A pending dash is written only when another letter or digit follows, so a run of other
  // characters gives one dash and a trailing run none. With key 'a', a name like "Boingee (1)"
  // would become "a-boingee-1".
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
SquareSynth synth_of(const RenderedTail& run, int rate, Voice voice) {
  SquareSynth synth(rate, voice);
  // Period 1 begins one period's cycles after cycle 0; the negative delay moves it to sample 0.
  synth.set_delay_cycles(-static_cast<std::int64_t>(cycles_per_period));
  for (const TakenRecord& taken : run.records) synth.record_started(taken.start, taken.record);
  synth.speaker_off(run.end_period);
  return synth;
}

}  // namespace

std::int64_t rendered_frames(const RenderedTail& run, int rate, Voice voice) {
  if (run.records.empty()) return 0;
  // On until the final stop has settled, and the speaker has stopped
  // ringing, so that the file ends at 0.
  const std::int64_t ringing = voice == Voice::speaker ? SpeakerFilter::settling_samples(rate) : 0;
  // A sample index counts from 0, so the count is one more: settling at index 99 means 100 frames
  // before any ringing is added.
  return synth_of(run, rate, voice).settled_sample(static_cast<std::int64_t>(run.end_period * cycles_per_period)) +
         1 + ringing;
}

// The frame count is worked out on a temporary synthesizer, so the one kept here has rendered
// nothing yet.
RunSamples::RunSamples(const RenderedTail& run, int rate, Voice voice)
    : frames_(rendered_frames(run, rate, voice)), synth_(synth_of(run, rate, voice)) {}

void RunSamples::render(std::int16_t* out, int count) {
  // The minimum is taken in 64 bits before narrowing. Once the run is used up the count is 0 and
  // the buffer is left untouched.
  count = static_cast<int>(std::min<std::int64_t>(count, remaining()));
  if (count <= 0) return;
  synth_.render(out, count);
  done_ += count;
}

std::vector<std::int16_t> render_samples(const RenderedTail& run, int rate, Voice voice) {
  RunSamples source(run, rate, voice);
  std::vector<std::int16_t> samples(static_cast<std::size_t>(std::max<std::int64_t>(source.frames(), 0)));
  // RunSamples::render takes an int count, so long runs go in pieces: 2,500,000 frames are made as
  // 1,048,576, 1,048,576 and 402,848.
  constexpr std::int64_t chunk = 1 << 20;
  for (std::int64_t done = 0; done < source.frames(); done += chunk)
    source.render(samples.data() + done, static_cast<int>(std::min(chunk, source.frames() - done)));
  return samples;
}
