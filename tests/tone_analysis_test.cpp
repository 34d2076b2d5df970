// The analysis of recordings (tests/tone_analysis.h) on sounds whose faults
// are known: the synthesizer's own sound, placed anywhere in silence,
// passes; the same sound with a silence let in, a piece lost, its pitch
// off, a record later than the records say, or a gap filled in fails, and
// says where.
#include "tests/tone_analysis.h"

#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <string>
#include <vector>

#include "control/render.h"

namespace {

// Samples per second of each recording made here. The sample counts in the doctorings assume it:
// 48 samples are 1 ms.
constexpr int rate = 48000;

// Renders the command tail made of a space and `keys`, and pairs the records it gives with the
// period where the run ended. The tests build both the recording and the expectation from this one
// result.
PlayedSound played_of(const std::string& keys) {
  RenderedTail run = render_command_tail(" " + keys, 0.0f);
  return PlayedSound{run.records, {run.end_period}};
}

// The sound of `played` as a device would play it: `lead` samples of
// silence first and after.
std::vector<std::int16_t> heard_of(const PlayedSound& played, std::size_t lead = 7777) {
  // The silence on both sides makes the comparison find the sound by itself, since the first
  // sample of the sound is not the first of the recording.
  std::vector<std::int16_t> x(lead, 0);
  std::vector<std::int16_t> sound = reference_sound(played, rate);
  x.insert(x.end(), sound.begin(), sound.end());
  x.insert(x.end(), lead, 0);
  return x;
}

// Sample of period `period` in a recording made by heard_of.
double sample_at(const PlayedSound& played, std::uint64_t period, std::size_t lead = 7777) {
  // The periods are unsigned, so `period` must not lie before the first record, or the difference
  // wraps to a huge number. The result has a fraction, which the doctorings cut off when they cast
  // it to an index.
  return lead + static_cast<double>(period - played.records.front().start) * frames_per_period(rate);
}

// Looks for `words` as a part of a fault, so a test can name just the piece of the message that
// matters and leave out further digits.
bool any_fault_has(const Comparison& c, const std::string& words) {
  for (const std::string& f : c.faults)
    if (f.find(words) != std::string::npos) return true;
  return false;
}

TEST(ToneAnalysis, TheSynthesizersOwnSoundMatchesItsRecordsClosely) {
  for (const char* keys : {"N", "s", "H", "A", "k", "P"}) {
    SCOPED_TRACE(keys);
    const PlayedSound played = played_of(keys);
    const Comparison c = compare_with_records(heard_of(played), played, rate);
    EXPECT_TRUE(c.faults.empty()) << c.fault_lines();
    // Figures that could not be measured are NaN and are skipped below. This count keeps a run in
    // which no pitch was measured from passing with nothing checked.
    int pitched = 0;
    for (const ToneFigure& t : c.tones) {
      if (!std::isnan(t.pitch_error_percent)) {
        ++pitched;
        EXPECT_LT(std::abs(t.pitch_error_percent), 0.01) << "records " << t.first;
      }
      if (!std::isnan(t.start_error_ms)) {
        EXPECT_LT(std::abs(t.start_error_ms), 0.05) << "records " << t.first;
      }
      if (!std::isnan(t.length_error_ms)) {
        EXPECT_LT(std::abs(t.length_error_ms), 0.05) << "records " << t.first;
      }
    }
    EXPECT_GT(pitched, 0);
    // The total is checked as well as the single tones, because small errors of one sign in many
    // tones could each stay under their limit and still add up.
    EXPECT_NEAR(c.total_error_ms, 0.0, 0.05);
  }
}

TEST(ToneAnalysis, EveryShortToneAndEveryChangeOfPitchIsMeasured) {
  // N: 36 records of 6 periods from 400 to 2002 Hz; three times two in a
  // row of one pitch, each pair one tone.
  const PlayedSound played = played_of("N");
  ASSERT_EQ(played.records.size(), 36u);
  const Comparison c = compare_with_records(heard_of(played), played, rate);
  // 36 records less the three joins of equal pitch leave 33 tones. The count must hold before the
  // loop, which would say nothing about a tone missing from the list.
  ASSERT_EQ(c.tones.size(), 33u);
  for (const ToneFigure& t : c.tones) {
    EXPECT_FALSE(std::isnan(t.pitch_error_percent)) << "records " << t.first;
    EXPECT_FALSE(std::isnan(t.start_error_ms)) << "records " << t.first;
    EXPECT_FALSE(std::isnan(t.length_error_ms)) << "records " << t.first;
  }
}

// One way of spoiling a recording. `name` becomes part of the test's name, so it must be letters
// and digits alone and differ from the others; `what` is for failure messages. `doctor` is a plain
// function pointer, so its lambda can capture nothing and gets all it needs as arguments.
struct Doctoring {
  const char* name;
  const char* what;
  const char* keys;
  void (*doctor)(std::vector<std::int16_t>& x, const PlayedSound& played);
  const char* fault;  // words of the fault it must give
};

const Doctoring doctorings[] = {
    {"SilenceInALongTone", "a silence of 3 ms let in the middle of a tone", "s",
     [](std::vector<std::int16_t>& x, const PlayedSound& p) {
       // 144 samples are 3 ms, put in 100 periods after the start of record 2, away from a change
       // of pitch. What follows moves later and no sample is lost.
       x.insert(x.begin() + static_cast<std::ptrdiff_t>(sample_at(p, p.records[2].start + 100)), 144, 0);
     },
     "silence inside the sound"},
    {"SilenceBetweenShortTones", "silence of 0.5 ms between two short tones", "N",
     [](std::vector<std::int16_t>& x, const PlayedSound& p) {
       // 24 samples are 0.5 ms, put exactly where record 20 begins, so the silence falls on a
       // change of tone and not within one.
       x.insert(x.begin() + static_cast<std::ptrdiff_t>(sample_at(p, p.records[20].start)), 24, 0);
     },
     "silence inside the sound"},
    {"StartLost", "the first 40 ms lost", "A",
     [](std::vector<std::int16_t>& x, const PlayedSound& p) {
       const auto from = x.begin() + static_cast<std::ptrdiff_t>(sample_at(p, p.records[0].start));
       // 1920 samples are 40 ms. The expected words stop at -39.99 so that any further digit of
       // the measured figure still matches.
       x.erase(from, from + 1920);
     },
     "ends -39.99"},
    {"FirstRecordLost", "the first record lost whole", "N",
     [](std::vector<std::int16_t>& x, const PlayedSound& p) {
       const auto from = x.begin() + static_cast<std::ptrdiff_t>(sample_at(p, p.records[0].start));
       // Six periods are about 494.35 samples, cut to 494. The fault counts records from 0, so the
       // sound then begins with record 1, and the 10.299 ms it names is the length of record 0.
       x.erase(from, from + static_cast<std::ptrdiff_t>(6 * frames_per_period(rate)));
     },
     "the first 10.299 ms were not heard: the sound began with records 1-1"},
    {"PieceOfAToneLost", "2 ms lost inside a tone, the rest earlier by that", "s",
     [](std::vector<std::int16_t>& x, const PlayedSound& p) {
       const auto from = x.begin() + static_cast<std::ptrdiff_t>(sample_at(p, p.records[3].start + 50));
       // 96 samples are 2 ms, taken 50 periods into record 3, so the loss shows as that tone's
       // length being 2 ms short.
       x.erase(from, from + 96);
     },
     "heard -2.000 ms of that long"},
    {"ShortToneLonger", "one short tone 1.5 ms longer and the rest later", "N",
     [](std::vector<std::int16_t>& x, const PlayedSound& p) {
       // A copy of one of its own periods of 2 kHz (24 samples) three times over.
       const auto at = static_cast<std::ptrdiff_t>(sample_at(p, p.records[8].start + 3));
       // The cycle is copied out first, because inserting into `x` may move its storage. For the
       // same reason the loop takes x.begin() anew on each turn. Three cycles of 24 samples are 72
       // samples, or 1.5 ms, and whole cycles keep the wave nearly unbroken. Records 8 and 9 share
       // one pitch across two passes, so the fault names them as one tone of 12 periods.
       std::vector<std::int16_t> cycle(x.begin() + at, x.begin() + at + 24);
       for (int i = 0; i < 3; ++i) x.insert(x.begin() + at, cycle.begin(), cycle.end());
     },
     "records 8-9 (2002.0 Hz from 82.388 ms, 12 periods = 20.597 ms): heard +1.500 ms of that long"},
    {"PitchHigh", "the pitch 0.3 % high", "s",
     [](std::vector<std::int16_t>& x, const PlayedSound&) {
       // Reading the source 1.003 samples at a time raises the pitch by 0.3 % and shortens the
       // sound: y[1000] comes from x[1003]. The smaller size keeps x[j + 1] within the source even
       // for the last sample.
       std::vector<std::int16_t> y(x.size() * 1000 / 1003);
       for (std::size_t i = 0; i < y.size(); ++i) {
         const double at = i * 1.003;
         const auto j = static_cast<std::size_t>(at);
         y[i] = static_cast<std::int16_t>(std::lround(x[j] + (at - j) * (x[j + 1] - x[j])));
       }
       x = y;
     },
     "%"},
    {"GapSounding", "a 3-period gap sounding", "H",
     [](std::vector<std::int16_t>& x, const PlayedSound& p) {
       const auto at = static_cast<std::ptrdiff_t>(sample_at(p, p.records[5].start));
       // Three periods are about 247.2 samples, so 250 samples of the sound just before the gap
       // cover it whole. The source ends where the target begins, so the two do not overlap.
       std::copy(x.begin() + at - 250, x.begin() + at, x.begin() + at);
     },
     "no quiet between the sounds from"},
    {"SoundWhereNonePlayed", "a sound where the records have none", "H",
     [](std::vector<std::int16_t>& x, const PlayedSound&) {
       // In the silence after the sound.
       for (std::size_t i = 0; i < 480; ++i) x[x.size() - 5000 + i] = static_cast<std::int16_t>(i % 20 < 10 ? 3000 : -3000);
     },
     "where nothing was played"},
};

class DoctoredRecording : public ::testing::TestWithParam<Doctoring> {};

// Only the recording is doctored; `played` stays as rendered and is what the recording is held
// against. A fault of another kind is not enough: one must contain the expected words.
TEST_P(DoctoredRecording, IsFoundFaultyAtTheFault) {
  const Doctoring& d = GetParam();
  const PlayedSound played = played_of(d.keys);
  std::vector<std::int16_t> x = heard_of(played);
  d.doctor(x, played);
  const Comparison c = compare_with_records(x, played, rate);
  ASSERT_FALSE(c.faults.empty()) << d.what << ": " << c.summary();
  EXPECT_TRUE(any_fault_has(c, d.fault)) << d.what << ":\n" << c.fault_lines();
}

// googletest finds this by the type's namespace and prints the name in place of the raw bytes of
// the struct.
void PrintTo(const Doctoring& d, std::ostream* out) { *out << d.name; }
INSTANTIATE_TEST_SUITE_P(Recordings, DoctoredRecording, ::testing::ValuesIn(doctorings),
                         [](const ::testing::TestParamInfo<Doctoring>& info) { return std::string(info.param.name); });

TEST(ToneAnalysis, NothingHeardIsAFault) {
  const PlayedSound played = played_of("A");
  // One second of pure silence: the comparison has no start of sound to line up with the records
  // and must report that as a fault.
  const Comparison c = compare_with_records(std::vector<std::int16_t>(48000, 0), played, rate);
  EXPECT_TRUE(any_fault_has(c, "nothing was heard"));
}

}  // namespace
