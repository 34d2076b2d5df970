// The synthesizer against the sound it must make: pitch, aliasing, level,
// silence, starts and stops as band-limited steps, gaps of one period, and
// record boundaries at their exact sample positions.
#include "tone/square_synth.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <vector>

namespace {

constexpr double pi = std::numbers::pi;

ToneRecord note(std::uint16_t divisor, std::uint16_t periods = 65535) { return ToneRecord{1, periods, divisor}; }

struct TakenChange {
  std::uint64_t period;
  std::uint16_t divisor;
};

std::vector<float> render(SquareSynth& synth, int frames) {
  std::vector<float> out(frames);
  synth.render(out.data(), frames);
  return out;
}

// Amplitude of the component at `hz` in `x` (a Blackman-Harris windowed
// Goertzel filter, scaled so that a sine of amplitude a gives a).
double amplitude_at(const std::vector<float>& x, double hz, int rate) {
  const std::size_t n = x.size();
  double w = 2.0 * pi * hz / rate, re = 0.0, im = 0.0, window_sum = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    double u = 2.0 * pi * i / (n - 1);
    double window = 0.35875 - 0.48829 * std::cos(u) + 0.14128 * std::cos(2 * u) - 0.01168 * std::cos(3 * u);
    re += window * x[i] * std::cos(w * i);
    im -= window * x[i] * std::sin(w * i);
    window_sum += window;
  }
  return 2.0 * std::hypot(re, im) / window_sum;
}

double decibels(double ratio) { return 20.0 * std::log10(ratio); }

// Where harmonic k of f lands once sampled at `rate`.
double folded(double hz, int rate) {
  double f = std::fmod(hz, rate);
  return f > rate / 2.0 ? rate - f : f;
}

// The strongest alias of the first `harmonics` harmonics, relative to the
// fundamental, in dB; only aliases that do not fall onto a true harmonic
// (within 20 Hz) or near the fundamental count.
double worst_alias_db(const std::vector<float>& x, double f0, int rate, int harmonics) {
  double fundamental = amplitude_at(x, f0, rate);
  double worst = -400.0;
  for (int k = 2; k <= harmonics; ++k) {
    double hz = k * f0;
    if (hz < rate / 2.0) continue;  // a true harmonic, not an alias
    double at = folded(hz, rate);
    bool on_harmonic = false;
    for (int j = 1; j * f0 < rate / 2.0; ++j)
      if (std::abs(at - j * f0) < 20.0) on_harmonic = true;
    if (on_harmonic || at < 20.0) continue;
    worst = std::max(worst, decibels(amplitude_at(x, at, rate) / fundamental));
  }
  return worst;
}

struct ToneCase {
  int rate;
  std::uint16_t divisor;
};

class SteadyTone : public ::testing::TestWithParam<ToneCase> {};

TEST_P(SteadyTone, HasItsPitchLevelAndNoAudibleAlias) {
  const ToneCase c = GetParam();
  SquareSynth synth(c.rate);
  synth.record_started(0, note(c.divisor));
  std::vector<float> x = render(synth, c.rate);  // one second
  x.erase(x.begin(), x.begin() + c.rate / 10);   // the steady part

  const double f0 = static_cast<double>(timer_input_hz) / c.divisor;
  // A square wave of amplitude a has a fundamental of 4a / pi.
  EXPECT_NEAR(amplitude_at(x, f0, c.rate), 4.0 * SquareSynth::level / pi, 0.01);
  // The pitch is where it belongs: 25 Hz off, the filter sees much less.
  EXPECT_LT(amplitude_at(x, f0 + 25.0, c.rate), 0.01 * amplitude_at(x, f0, c.rate));
  double worst = worst_alias_db(x, f0, c.rate, 61);
  RecordProperty("worst_alias_db", std::to_string(worst));
  EXPECT_LT(worst, -60.0);

  // Peak about -12 dBFS (the edges overshoot a little; a high tone keeps
  // only its fundamental, 4a / pi).
  float peak = 0.0f;
  for (float v : x) peak = std::max(peak, std::abs(v));
  EXPECT_GT(decibels(peak), -13.0);
  EXPECT_LT(decibels(peak), -11.0);
}

INSTANTIATE_TEST_SUITE_P(Tones, SteadyTone,
                         ::testing::Values(ToneCase{48000, 151},    // 7,902 Hz
                                           ToneCase{48000, 1193},   // 1,000 Hz
                                           ToneCase{44100, 151},
                                           ToneCase{48000, 2711},   // 440 Hz
                                           ToneCase{22050, 301}));  // 3,964 Hz at a low rate

TEST(SquareSynth, TopTonesAboveHalfTheRateAreNearlySilent) {
  // Divisor 36 (33 kHz) sounds at 48 kHz only through its aliases, which the
  // step filter keeps far down.
  SquareSynth synth(48000);
  synth.record_started(0, note(36));
  std::vector<float> x = render(synth, 24000);
  float peak = 0.0f;
  for (std::size_t i = 2400; i < x.size(); ++i) peak = std::max(peak, std::abs(x[i]));
  EXPECT_LT(peak, SquareSynth::level * 0.01);
}

TEST(SquareSynth, SilentDivisorSpeakerOffAndNoChangeAreExactSilence) {
  SquareSynth quiet(48000);
  for (float v : render(quiet, 4000)) ASSERT_EQ(v, 0.0f);

  // Exact silence up to the first sample the start's step reaches, and
  // from the first sample the stop's step no longer reaches.
  SquareSynth synth(48000);
  synth.record_started(0, note(silent_divisor, 100));
  synth.record_started(100, note(1193, 100));
  synth.speaker_off(200);
  const int reached = static_cast<int>(std::floor(synth.sample_of_cycle(100 * 2048))) - SquareSynth::step_half_width;
  const int settled = static_cast<int>(synth.settled_sample(200 * 2048));
  std::vector<float> x = render(synth, settled - 1);
  EXPECT_FALSE(synth.at_rest()) << "the stop's step still reaches the next sample";
  const float last_reached = render(synth, 1)[0];
  EXPECT_TRUE(synth.at_rest());
  std::vector<float> after = render(synth, 48000 / 4);
  for (int i = 0; i <= reached; ++i) ASSERT_EQ(x[i], 0.0f) << "sample " << i;
  for (std::size_t i = 0; i < after.size(); ++i) ASSERT_EQ(after[i], 0.0f) << "sample " << settled + i;
  EXPECT_NE(x[reached + 1], 0.0f);
  EXPECT_NE(last_reached, 0.0f);
}

// The lowest peak of |x| over any `window` samples in [from, to).
double lowest_envelope(const std::vector<float>& x, int from, int to, int window) {
  double lowest = 1e300;
  for (int i = from; i + window <= to; ++i) {
    double peak = 0.0;
    for (int k = i; k < i + window; ++k) peak = std::max(peak, static_cast<double>(std::abs(x[k])));
    lowest = std::min(lowest, peak);
  }
  return lowest;
}

// Where x passes `threshold` between samples from and to (linearly
// between the two samples on either side), or minus infinity.
double passing(const std::vector<float>& x, double threshold, int from, int to) {
  for (int i = from; i < to; ++i) {
    double a = x[i] - threshold, b = x[i + 1] - threshold;
    if ((a < 0.0) != (b < 0.0)) return i + a / (a - b);
  }
  return -std::numeric_limits<double>::infinity();
}

struct StartStopCase {
  int rate;
  std::uint16_t divisor;
  std::uint64_t start, stop;  // periods
};

class StartAndStop : public ::testing::TestWithParam<StartStopCase> {};

TEST_P(StartAndStop, AreBandLimitedStepsAtTheirExactCycle) {
  // The speaker turns on and, in the middle of a half-period, off: the wave
  // steps from 0 to its level and back at the exact sub-sample time of
  // those cycles, rings no more than an edge of the same size, is at full
  // level in between and exactly 0 once the stop has gone through.
  const StartStopCase c = GetParam();
  SquareSynth synth(c.rate);
  synth.record_started(c.start, note(c.divisor, static_cast<std::uint16_t>(c.stop - c.start)));
  synth.speaker_off(c.stop);
  const std::int64_t settled = synth.settled_sample(static_cast<std::int64_t>(c.stop * 2048));
  std::vector<float> x = render(synth, static_cast<int>(settled) + 2000);
  const double on = synth.sample_of_cycle(static_cast<std::int64_t>(c.start * 2048));
  const double off = synth.sample_of_cycle(static_cast<std::int64_t>(c.stop * 2048));
  const double level = SquareSynth::level;
  const double cycles_per_sample = static_cast<double>(timer_input_hz) / c.rate;

  // Half-way up at the start and half-way down at the stop, on the side the
  // wave is on there (it starts high).
  const int a = static_cast<int>(on), b = static_cast<int>(off);
  EXPECT_NEAR((passing(x, level / 2, a - 3, a + 3) - on) * cycles_per_sample, 0.0, 3.0);
  const double side = x[b - 4] > 0.0f ? 1.0 : -1.0;
  EXPECT_NEAR((passing(x, side * level / 2, b - 3, b + 3) - off) * cycles_per_sample, 0.0, 3.0);

  // Full level from the first sample after the start to the last before the
  // stop: somewhere in every half-period.
  const int half_period = static_cast<int>(std::ceil(c.divisor / 2.0 / cycles_per_sample)) + 2;
  EXPECT_GT(lowest_envelope(x, a + 2, b - 1, half_period), 0.99 * level);

  // The stop is half the size of an edge, and so is its ringing. The
  // edges' overshoot shows in the tone's peak.
  double peak = 0.0, ringing = 0.0;
  for (int i = a + 2; i < b - 1; ++i) peak = std::max(peak, static_cast<double>(std::abs(x[i])));
  for (int i = b + 3; i < settled; ++i) ringing = std::max(ringing, static_cast<double>(std::abs(x[i])));
  EXPECT_GT(peak, level);
  EXPECT_LE(ringing, (peak - level) / 2 + 1e-4 * level);
  // It dies away under -40 dB within 16 samples, and settles on 0 exactly.
  for (int i = b + 16; i < settled; ++i) ASSERT_LT(std::abs(x[i]), 0.01 * level) << "sample " << i;
  for (std::size_t i = static_cast<std::size_t>(settled); i < x.size(); ++i) ASSERT_EQ(x[i], 0.0f) << "sample " << i;
}

INSTANTIATE_TEST_SUITE_P(Tones, StartAndStop,
                         ::testing::Values(StartStopCase{48000, 2711, 10, 328},   // stops high, 0.46 of a half-period in
                                           StartStopCase{48000, 2711, 10, 326},   // stops low, 0.44 in
                                           StartStopCase{44100, 2711, 10, 328},
                                           StartStopCase{44100, 1193, 3, 41},    // 0.46 in, low
                                           StartStopCase{22050, 4000, 7, 100}));  // a low tone at a low rate

struct GapCase {
  int rate;
  std::uint16_t divisor;
};

class OnePeriodGap : public ::testing::TestWithParam<GapCase> {};

TEST_P(OnePeriodGap, IsSilentInItsMiddleBetweenWholeNotes) {
  // A note of four periods, a gap record of one, a note of four: the gap is
  // a stop and a start 1.7 ms apart, silent in between, not a dip.
  const GapCase c = GetParam();
  SquareSynth synth(c.rate);
  const std::uint64_t first = 21;
  synth.record_started(first, note(c.divisor, 4));
  synth.record_started(first + 4, note(silent_divisor, 1));
  synth.record_started(first + 5, note(static_cast<std::uint16_t>(c.divisor - 60), 4));
  synth.speaker_off(first + 9);
  std::vector<float> x = render(synth, static_cast<int>(synth.sample_of_cycle((first + 12) * 2048)));
  auto at = [&](std::uint64_t period) { return synth.sample_of_cycle(static_cast<std::int64_t>(period * 2048)); };
  const double level = SquareSynth::level;

  // The samples below -40 dB around the gap's middle.
  const int middle = static_cast<int>((at(first + 4) + at(first + 5)) / 2);
  int from = middle, to = middle;
  while (from > 0 && std::abs(x[from - 1]) < 0.01 * level) --from;
  while (to < static_cast<int>(x.size()) && std::abs(x[to]) < 0.01 * level) ++to;
  const double silent_ms = (to - from) * 1000.0 / c.rate;
  RecordProperty("silent_ms", std::to_string(silent_ms));
  EXPECT_GE(silent_ms, 0.25);
  EXPECT_LT(from, middle);

  // Both notes at full level between their start and stop.
  const double cycles_per_sample = static_cast<double>(timer_input_hz) / c.rate;
  const int half_period = static_cast<int>(std::ceil(c.divisor / 2.0 / cycles_per_sample)) + 2;
  for (std::uint64_t start : {first, first + 5}) {
    const int a = static_cast<int>(at(start)) + 2, b = static_cast<int>(at(start + 4)) - 1;
    EXPECT_GT(lowest_envelope(x, a, b, half_period), 0.99 * level) << "note at period " << start;
  }
}

INSTANTIATE_TEST_SUITE_P(Fweet, OnePeriodGap,
                         ::testing::Values(GapCase{48000, 1075}, GapCase{48000, 487}, GapCase{44100, 1075},
                                           GapCase{44100, 487}, GapCase{48000, 2711}, GapCase{44100, 151}));

// Times of the upward and downward zero crossings of x, in samples.
std::vector<double> crossings(const std::vector<float>& x) {
  std::vector<double> at;
  for (std::size_t i = 1; i < x.size(); ++i)
    if ((x[i - 1] < 0.0f && x[i] >= 0.0f) || (x[i - 1] > 0.0f && x[i] <= 0.0f))
      if (x[i - 1] != x[i]) at.push_back(i - 1 + x[i - 1] / (x[i - 1] - x[i]));
  return at;
}

TEST(SquareSynth, PitchChangesAtTheExactBoundaryWithoutAPhaseJump) {
  // Records of three periods alternate between divisors 512 and 1024, so
  // the wave's edges fall on multiples of 256 cycles from the first record
  // on, exactly where they belong when every record starts where the one
  // before ended, each at its first cycle, with the phase carried over.
  const int rate = 48000;
  SquareSynth synth(rate);
  const std::uint64_t first = 1000;  // far from sample 0, so positions are not trivially small
  const int records = 40;
  for (int r = 0; r < records; ++r) synth.record_started(first + 3 * r, note(r % 2 ? 1024 : 512, 3));
  synth.speaker_off(first + 3 * records);
  std::vector<float> x = render(synth, static_cast<int>(synth.sample_of_cycle((first + 3 * records + 50) * 2048)));

  // Cycles after the first record's start, up to the stop at the end of
  // the last record (a step to 0, not an edge; its ringing is not counted).
  std::vector<double> expected;
  for (int r = 0; r < records; ++r) {
    int half = r % 2 ? 512 : 256;
    for (int c = half; c <= 6144; c += half)
      if (r * 6144 + c < records * 6144) expected.push_back(r * 6144.0 + c);
  }
  const double origin = static_cast<double>(first * 2048);
  std::vector<double> found;
  for (double s : crossings(x)) {
    double cycles = s * timer_input_hz / rate - origin;
    if (cycles > 1.0 && cycles < records * 6144.0 - 128.0) found.push_back(cycles);
  }
  ASSERT_EQ(found.size(), expected.size());
  for (std::size_t i = 0; i < found.size(); ++i) ASSERT_NEAR(found[i], expected[i], 3.0) << "edge " << i;
}

TEST(SquareSynth, PhaseCarriesOverIntoAFreshPitch) {
  // 1000 Hz for 10 periods, then 440 Hz: the first 440 Hz half-period takes
  // up where the 1000 Hz one left off, so the first crossing after the
  // boundary comes before a whole 440 Hz half-period has gone.
  const int rate = 48000;
  SquareSynth synth(rate);
  synth.record_started(0, note(1193, 10));
  synth.record_started(10, note(2711, 100));
  std::vector<float> x = render(synth, 4800);
  const double boundary = 10 * 2048.0;
  // Phase of the 1000 Hz wave at the boundary: 20480 / 1193 periods.
  double progress = std::fmod(boundary / (1193 / 2.0), 1.0);
  double expected = boundary + (1.0 - progress) * 2711 / 2.0;
  double next = 1e300;
  for (double s : crossings(x)) {
    double cycles = s * timer_input_hz / rate;
    if (cycles > boundary + 1.0) {
      next = cycles;
      break;
    }
  }
  EXPECT_NEAR(next, expected, 3.0);
}

TEST(SquareSynth, LongRunsKeepExactPositionsAndAllRatesAgree) {
  // Twenty minutes of one-period records: the position of the last record's
  // boundary is computed from its cycle count, not summed record by record.
  const int rate = 44100;
  SquareSynth synth(rate);
  const std::uint64_t last = 700000;  // about 20 minutes
  synth.set_delay_cycles(-static_cast<std::int64_t>(last - 20) * 2048);
  synth.record_started(last - 10, note(512, 10));  // 2330 Hz, edges on the period grid
  synth.record_started(last, note(1024, 10));
  synth.speaker_off(last + 10);
  std::vector<float> x = render(synth, static_cast<int>(synth.sample_of_cycle((last + 30) * 2048)));
  const double origin = static_cast<double>(last * 2048) + synth.delay_cycles();
  std::vector<double> found;
  for (double s : crossings(x)) {
    double cycles = s * timer_input_hz / rate - origin;
    if (cycles > -2048.0 && cycles < 20000.0) found.push_back(cycles);
  }
  // The boundary itself is an edge, then every 512 cycles of divisor 1024.
  ASSERT_FALSE(found.empty());
  auto boundary = std::min_element(found.begin(), found.end(), [](double a, double b) {
    return std::abs(a) < std::abs(b);
  });
  EXPECT_NEAR(*boundary, 0.0, 3.0);
  ASSERT_LT(boundary + 1, found.end());
  EXPECT_NEAR(*(boundary + 1), 512.0, 3.0);
  EXPECT_NEAR(*(boundary - 1), -256.0, 3.0);
}

TEST(SquareSynth, ChangesGivenInBurstsWhileItRendersSoundAsAllGivenAtOnce) {
  // Ten thousand records of one to three periods. One synthesizer gets
  // them all before it renders, the other in bursts of 2500 whenever
  // fewer than 1000 lie ahead of what it has rendered, as a device's
  // callback does, and renders in pieces of uneven size: the applied
  // changes it drops on the way, also when its storage is full, take
  // none that is still to come, and both make the same samples, to the
  // last bit: a silent wave is cleared of its rounding at the same sample
  // however far ahead the changes are known.
  const int rate = 48000;
  std::vector<TakenChange> changes;
  std::uint64_t period = 1;
  for (std::uint16_t i = 0; i < 10000; ++i) {
    const auto periods = static_cast<std::uint16_t>(1 + i % 3);
    changes.push_back(TakenChange{period, i % 7 == 6 ? silent_divisor : static_cast<std::uint16_t>(600 + i % 50)});
    period += periods;
  }
  SquareSynth whole(rate), pieces(rate);
  for (const TakenChange& c : changes) whole.record_started(c.period, note(c.divisor));
  whole.speaker_off(period);
  const int frames = static_cast<int>(whole.settled_sample(static_cast<std::int64_t>(period) * 2048)) + 1;
  const std::vector<float> expected = render(whole, frames);

  std::vector<float> got;
  std::size_t given = 0;
  for (int piece = 0; static_cast<int>(got.size()) < frames; ++piece) {
    const double rendered = static_cast<double>(got.size());
    std::size_t ahead = given;
    while (ahead > 0 && pieces.sample_of_cycle(static_cast<std::int64_t>(changes[ahead - 1].period) * 2048) > rendered)
      --ahead;
    if (given - ahead < 1000) {
      for (std::size_t end = std::min(given + 2500, changes.size()); given < end; ++given)
        pieces.record_started(changes[given].period, note(changes[given].divisor));
      if (given == changes.size()) pieces.speaker_off(period);
    }
    const int size = std::min(frames - static_cast<int>(got.size()), 97 + piece % 5 * 211);
    const std::vector<float> x = render(pieces, size);
    got.insert(got.end(), x.begin(), x.end());
  }
  ASSERT_EQ(given, changes.size());
  ASSERT_EQ(got.size(), expected.size());
  for (std::size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], expected[i]) << i;
  EXPECT_TRUE(pieces.at_rest());
}

TEST(SquareSynth, SixteenBitOutputMatchesTheFloatOutput) {
  SquareSynth a(48000), b(48000);
  a.record_started(3, note(1193, 50));
  b.record_started(3, note(1193, 50));
  std::vector<float> x = render(a, 3000);
  std::vector<std::int16_t> y(3000);
  b.render(y.data(), 3000);
  for (std::size_t i = 0; i < x.size(); ++i) ASSERT_NEAR(y[i], x[i] * 32767.0, 1.0) << i;
}

TEST(SquareSynth, ChangesThatComeLateStillPlayFromWhereTheWaveIs) {
  // A change stamped before what has been rendered sounds at once.
  SquareSynth synth(48000);
  render(synth, 4800);
  synth.record_started(10, note(1193));
  std::vector<float> x = render(synth, 4800);
  EXPECT_NE(x[10], 0.0f);
  float peak = 0.0f;
  for (std::size_t i = 200; i < x.size(); ++i) peak = std::max(peak, std::abs(x[i]));
  EXPECT_GT(peak, SquareSynth::level);
}

TEST(SquareSynth, ARestartTakesUpARecordBegunLongAgoAtTheFirstSample) {
  // A device takes up a synthesizer an hour into its stream, while a note
  // that began at the start of the hour sounds: the note is heard from the
  // first sample on, at its pitch, and nothing of what the synthesizer
  // played before the restart is left over.
  const int rate = 48000;
  SquareSynth synth(rate);
  synth.record_started(0, note(2386));
  render(synth, 1000);
  const std::int64_t first = std::int64_t{rate} * 3600;
  synth.restart(first, 777);
  EXPECT_EQ(synth.delay_cycles(), 777);
  synth.record_started(0, note(1193));  // 1000 Hz, begun an hour ago
  const std::vector<float> x = render(synth, 9600);
  // Its first edge within the first step's spread.
  std::size_t onset = 0;
  while (onset < x.size() && std::abs(x[onset]) < 0.5f * SquareSynth::level) ++onset;
  EXPECT_LE(onset, static_cast<std::size_t>(SquareSynth::step_half_width));
  const std::vector<float> steady(x.begin() + 4800, x.end());
  EXPECT_NEAR(amplitude_at(steady, 1193180.0 / 1193, rate), 4.0 / pi * SquareSynth::level, 0.02);
  EXPECT_LT(amplitude_at(steady, 1193180.0 / 2386, rate), 0.001);
  // Stopped, it comes to rest at exactly 0.
  synth.speaker_off(static_cast<std::uint64_t>((first + 9600) * 1193180 / rate / 2048) + 1);
  const std::vector<float> after = render(synth, 4800);
  EXPECT_EQ(after.back(), 0.0f);
  EXPECT_TRUE(synth.at_rest());
}

}  // namespace
