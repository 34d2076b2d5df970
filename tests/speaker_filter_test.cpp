// The small speaker's filter measured as a speaker is: stepped sine tones
// through it, the level that comes out against the level that went in. Its
// corners (-3 dB), the slopes beyond them, the flat middle, and the ringing
// after the sound that dies away within the time it says.
#include "tone/speaker_filter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "tone/square_synth.h"

namespace {

// The gain in dB at `hz`: a sine of amplitude 0.5 for a second to settle,
// then half a second measured by its projection on the tone's own sine and
// cosine.
double gain_db(double hz, int rate) {
  SpeakerFilter filter(rate);
  const double w = 2 * std::numbers::pi * hz / rate;
  const int settle = rate, measured = rate / 2;
  double re = 0, im = 0;
  for (int n = 0; n < settle + measured; ++n) {
    const double out = filter.process(0.5 * std::sin(w * n));
    if (n < settle) continue;
    re += out * std::sin(w * n);
    im += out * std::cos(w * n);
  }
  const double amplitude = 2 * std::hypot(re, im) / measured;
  return 20 * std::log10(amplitude / 0.5);
}

// The frequency between `low` and `high` where the gain crosses -3 dB,
// found by halving the interval on a logarithmic scale; `rising` says
// which side passes.
double corner(double low, double high, bool rising, int rate) {
  for (int step = 0; step < 30; ++step) {
    const double mid = std::sqrt(low * high);
    const bool passes = gain_db(mid, rate) > -3.0;
    if (passes == rising) high = mid;
    else low = mid;
  }
  return std::sqrt(low * high);
}

TEST(SpeakerFilter, CornersWithinFivePercentAtTheCommonRates) {
  for (int rate : {44100, 48000, 96000}) {
    const double high_pass = corner(30, 1000, true, rate);
    const double low_pass = corner(1000, 15000, false, rate);
    EXPECT_NEAR(high_pass, 120.0, 6.0) << rate;
    EXPECT_NEAR(low_pass, 4800.0, 240.0) << rate;
    // Flat in between.
    EXPECT_NEAR(gain_db(1000, rate), 0.0, 0.3) << rate;
  }
}

TEST(SpeakerFilter, SlopesOfTheThirdAndSecondOrder) {
  // Below the high-pass corner: 18 dB an octave (third order). Far below
  // Nyquist the bilinear transform keeps the analogue slope.
  const double low_slope = gain_db(60, 48000) - gain_db(30, 48000);
  EXPECT_NEAR(low_slope, 18.0, 1.0);
  EXPECT_LT(gain_db(30, 48000), -33.0);
  // Above the low-pass corner: 12 dB an octave (second order), where the
  // rate is high enough that the octave lies far below its half.
  const double high_slope = gain_db(9600, 192000) - gain_db(19200, 192000);
  EXPECT_NEAR(high_slope, 12.0, 1.0);
  // At 48 kHz the same octave falls at least that fast: the transform's
  // zero at half the rate steepens it.
  EXPECT_GT(gain_db(9600, 48000) - gain_db(19200, 48000), 12.0);
}

TEST(SpeakerFilter, AtRatesThatCannotHoldTheLowPassCornerOnlyTheHighPassActs) {
  EXPECT_NEAR(gain_db(3500, 8000), 0.0, 0.3);
  EXPECT_NEAR(corner(30, 1000, true, 8000), 120.0, 6.0);
}

TEST(SpeakerFilter, RingingDiesAwayWithinItsSettlingTime) {
  // The worst a sound can leave behind: full scale held on one side, then
  // a low tone stopped at its edge. After the settling time the output is
  // below a quarter of a 16-bit step, and it rings no longer than some
  // tens of milliseconds.
  for (int rate : {8000, 48000, 192000}) {
    const std::int64_t settling = SpeakerFilter::settling_samples(rate);
    EXPECT_GT(settling, rate / 100) << rate;
    EXPECT_LT(settling, rate / 10) << rate;
    SpeakerFilter filter(rate);
    for (int n = 0; n < rate / 10; ++n) filter.process(1.0);
    for (int n = 0; n < rate / 10; ++n) filter.process((n / (rate / 130)) % 2 ? 1.0 : -1.0);
    double last = 0;
    for (std::int64_t n = 0; n <= settling; ++n) last = filter.process(0.0);
    EXPECT_LT(std::abs(last), 0.25 / 32767) << rate;
  }
}

TEST(SpeakerFilter, TheSynthesizerInTheSpeakerVoiceSoundsThroughIt) {
  // A low tone (65 Hz, C of octave 0) loses its fundamental as the filter
  // says, while the square voice keeps it; the speaker voice's changes sit
  // at the same samples (its first sound at the same sample).
  const int rate = 48000;
  const ToneRecord low{1, 2000, 18356};
  std::vector<float> square(rate), speaker(rate);
  SquareSynth plain(rate, Voice::square), filtered(rate, Voice::speaker);
  plain.record_started(0, low);
  filtered.record_started(0, low);
  plain.render(square.data(), rate);
  filtered.render(speaker.data(), rate);
  std::size_t first_square = 0, first_speaker = 0;
  while (square[first_square] == 0.0f) ++first_square;
  while (speaker[first_speaker] == 0.0f) ++first_speaker;
  EXPECT_EQ(first_square, first_speaker);
  const double hz = 1193180.0 / 18356;
  const auto fundamental = [&](const std::vector<float>& x) {
    double re = 0, im = 0;
    for (int n = rate / 2; n < rate; ++n) {
      re += x[n] * std::sin(2 * std::numbers::pi * hz * n / rate);
      im += x[n] * std::cos(2 * std::numbers::pi * hz * n / rate);
    }
    return std::hypot(re, im);
  };
  const double lost = 20 * std::log10(fundamental(speaker) / fundamental(square));
  EXPECT_NEAR(lost, gain_db(hz, rate), 0.2);
  EXPECT_LT(lost, -14.0);
}

}  // namespace
