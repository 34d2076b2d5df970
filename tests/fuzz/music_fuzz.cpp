// Any bytes as a music string, played in background mode on a virtual
// clock that drains the queue. Every input must end with its records
// played or with error 5, 6, 7 or 13; anything else aborts.
//
// Build (clang 15 or later, which has std::source_location with libstdc++):
//   clang++-16 -std=c++20 -fsanitize=fuzzer,address -I. tests/fuzz/music_fuzz.cpp \
//     tone/music.cpp tone/program_variables.cpp tone/tone_queue.cpp tone/virtual_clock.cpp \
//     console/failure.cpp console/numeric.cpp

#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "console/failure.h"
#include "tone/music.h"
#include "tone/program_variables.h"
#include "tone/virtual_clock.h"
#include "tone/tone_queue.h"

namespace {

struct RunEnded : std::runtime_error {
  RunEnded() : std::runtime_error("run ended") {}
};

// Counts what is played, and checks that every record is one the
// interpreter can make.
class CheckingSpeaker final : public Speaker {
 public:
  std::uint64_t records = 0;
  void record_started(std::uint64_t, const ToneRecord& record) override {
    if (record.periods == 0 || record.kind > 1) std::abort();
    if (record.kind == 0 && record.divisor != silent_divisor) std::abort();
    ++records;
  }
  void speaker_off(std::uint64_t) override {}
};

CheckingSpeaker speaker;
VirtualClock clock{&speaker};

// Variables for the inputs to name; they are numbered 0 to 5 in this order,
// so references such as 03 00 00 and 02 04 00 are easy to come by.
std::string self_text;
std::string short_tune = "T200L16CDE";
std::string empty_text;
std::int16_t integer_value = 37;
float single_value = 2.5f;
double double_value = 3.0e9;

void set_up() {
  set_process_exit([](int) { throw RunEnded(); });
  TerminationHooks hooks;
  hooks.write_report = [](const std::string&) {};
  set_termination_hooks(hooks);
  set_tone_clock(&clock);
  self_text = "AX" + variable_reference(self_text);
  variable_reference(short_tune);
  variable_reference(empty_text);
  variable_reference(integer_value);
  variable_reference(single_value);
  variable_reference(double_value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static bool ready = (set_up(), true);
  (void)ready;
  tone_output_reset();
  set_playback_mode(PlaybackMode::background);
  music_state() = MusicState{};
  std::string text(reinterpret_cast<const char*>(data), size);
  try {
    play_music(text);
  } catch (const RunEnded&) {
    int code = failure_code();
    if (code != 5 && code != 6 && code != 7 && code != 13) std::abort();
    return 0;
  }
  if (music_state().pending_gap) std::abort();
  clock.run_until_idle();
  if (tone_output_state().waiting_records != 0) std::abort();
  return 0;
}
