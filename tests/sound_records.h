// Shared by the sound tests: the records a run of sounds plays, in the
// compact form of the golden table, and a fresh start for every test.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "console/numeric.h"
#include "sounds/catalogue.h"
#include "sounds/music_strings.h"
#include "tests/test_support.h"
#include "tone/music.h"

struct Record {
  int kind, periods, divisor;
  bool operator==(const Record&) const = default;
};
inline void PrintTo(const Record& r, std::ostream* out) {
  *out << r.kind << ':' << r.periods << ':' << r.divisor;
}
using Records = std::vector<Record>;

// "kind:periods:divisor" with "*n" for n equal records in a row.
inline std::string format_runs(const Records& records) {
  std::string text;
  for (std::size_t i = 0; i < records.size();) {
    std::size_t j = i;
    while (j < records.size() && records[j] == records[i]) ++j;
    if (!text.empty()) text += ' ';
    text += std::to_string(records[i].kind) + ':' + std::to_string(records[i].periods) + ':' +
            std::to_string(records[i].divisor);
    if (j - i > 1) text += '*' + std::to_string(j - i);
    i = j;
  }
  return text;
}

inline Records parse_runs(const std::string& text) {
  Records records;
  std::istringstream in(text);
  std::string run;
  while (in >> run) {
    Record r{};
    int count = 1;
    char sep1 = 0, sep2 = 0, star = 0;
    std::istringstream field(run);
    field >> r.kind >> sep1 >> r.periods >> sep2 >> r.divisor;
    if (field >> star) field >> count;
    records.insert(records.end(), count, r);
  }
  return records;
}

// The golden table: case name -> records, worked out by make_golden.py.
inline const std::map<std::string, Records>& golden() {
  static const std::map<std::string, Records> table = [] {
    std::map<std::string, Records> cases;
    std::ifstream in(BLORFT_SOURCE_DIR "/tests/golden/records.txt");
    std::string line;
    while (std::getline(in, line)) {
      std::size_t blank = line.find(' ');
      cases[line.substr(0, blank)] = parse_runs(line.substr(blank + 1));
    }
    return cases;
  }();
  return table;
}

inline Records golden_of(const std::string& name) {
  auto found = golden().find(name);
  EXPECT_NE(found, golden().end()) << "no golden case " << name;
  return found == golden().end() ? Records{} : found->second;
}

inline constexpr std::uint32_t generator_start = generator_start_state;

// A fresh run: an empty tone output on the virtual clock, MusicState and
// the generator as at program start, the music strings stored.
class SoundTest : public VirtualToneTest {
 protected:
  void SetUp() override {
    VirtualToneTest::SetUp();
    fresh_start();
  }
  // As at program start again, with nothing played.
  void fresh_start() {
    stop_output();
    tone_output_reset();
    speaker.played.clear();
    speaker.offs.clear();
    music_state() = MusicState{};
    set_random_state(generator_start);
    store_music_strings();
  }
  // Everything played so far, once the queue has played out.
  Records played() {
    clock.run_until_idle();
    Records records;
    for (const PlayedRecord& p : speaker.played)
      records.push_back({p.record.kind, p.record.periods, p.record.divisor});
    return records;
  }
  // Plays each key in turn and gives the records of them all.
  Records play_keys(const std::string& keys) {
    for (char key : keys) play_sound(std::string(1, key));
    return played();
  }
};
