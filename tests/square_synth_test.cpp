// The synthesizer against the sound it must make: pitch, aliasing, level,
// silence, clean starts and stops, and record boundaries at their exact
// sample positions.
#include "tone/square_synth.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace {

constexpr double pi = 3.14159265358979323846;

ToneRecord note(std::uint16_t divisor, std::uint16_t periods = 65535) { return ToneRecord{1, periods, divisor}; }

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
  x.erase(x.begin(), x.begin() + c.rate / 10);   // past the ramp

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

  SquareSynth synth(48000);
  synth.record_started(0, note(silent_divisor, 100));
  synth.record_started(100, note(1193, 100));
  synth.speaker_off(200);
  std::vector<float> x = render(synth, 48000 / 2);
  const int start = static_cast<int>(std::ceil(synth.sample_of_cycle(100 * 2048)));
  const int off = static_cast<int>(std::ceil(synth.sample_of_cycle(200 * 2048)));
  for (int i = 0; i < start; ++i) ASSERT_EQ(x[i], 0.0f) << "sample " << i;
  for (std::size_t i = off + synth.ramp_frames(); i < x.size(); ++i) ASSERT_EQ(x[i], 0.0f) << "sample " << i;
  EXPECT_GT(std::abs(x[start + 200]), 0.8 * SquareSynth::level);
}

TEST(SquareSynth, StartsAndStopsThroughAShortRamp) {
  // No click: the level grows from nothing and falls to nothing over the
  // ramp, sample by sample, instead of jumping.
  SquareSynth synth(48000);
  synth.record_started(10, note(2711, 300));
  synth.speaker_off(310);
  std::vector<float> x = render(synth, 48000);
  const int ramp = synth.ramp_frames();
  const int start = static_cast<int>(std::ceil(synth.sample_of_cycle(10 * 2048)));
  const int off = static_cast<int>(std::ceil(synth.sample_of_cycle(310 * 2048)));
  const double top = SquareSynth::level * 1.2;  // with the edges' overshoot
  for (int i = 0; i < ramp; ++i) {
    ASSERT_LE(std::abs(x[start + i]), top * (i + 1) / ramp) << "rising, sample " << i;
    ASSERT_LE(std::abs(x[off + i]), top * (ramp - i) / ramp) << "falling, sample " << i;
  }
  // Between the ramps the tone is at full level.
  float peak = 0.0f;
  for (int i = start + ramp; i < off; ++i) peak = std::max(peak, std::abs(x[i]));
  EXPECT_GT(peak, SquareSynth::level);
}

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

  std::vector<double> expected;  // cycles after the first record's start
  for (int r = 0; r < records; ++r) {
    int half = r % 2 ? 512 : 256;
    for (int c = half; c <= 6144; c += half) expected.push_back(r * 6144.0 + c);
  }
  const double origin = static_cast<double>(first * 2048);
  std::vector<double> found;
  for (double s : crossings(x)) {
    double cycles = s * timer_input_hz / rate - origin;
    if (cycles > 1.0 && cycles < records * 6144.0 + 128.0) found.push_back(cycles);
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

}  // namespace
