// A small speaker in its case, as a filter on the synthesizer's samples: a
// third-order high-pass at 120 Hz (the little cone moves no bass, and its
// case loses what it does move) and a second-order low-pass at 4.8 kHz (the
// cone's mass), both Butterworth responses made by the bilinear transform
// with their corners prewarped, so each is -3 dB exactly at its corner.
// Computed in double precision; it keeps no more than a few numbers, so it
// runs in the device callback with no allocation.
#pragma once

#include <cstdint>

class SpeakerFilter {
 public:
  static constexpr double high_pass_hz = 120.0;
  static constexpr double low_pass_hz = 4800.0;

  // At rates whose half does not reach above 4.8 kHz the low-pass is left
  // out: the rate itself cuts off lower.
  explicit SpeakerFilter(int rate);

  // The next output sample for the next input sample.
  double process(double in);
  // Back to silence: every stored value 0.
  void reset();

  // Samples of silence after which the output of any input within -1..1,
  // however it ended, stays below a quarter of a 16-bit step: the sum of
  // the impulse response's magnitudes from there on is that small.
  static std::int64_t settling_samples(int rate);

 private:
  // One section in transposed direct form II; a first-order one has
  // b2 = a2 = 0.
  struct Section {
    double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
    double s1 = 0, s2 = 0;
    double process(double in);
  };
  Section high_first_, high_second_, low_;
  bool low_pass_used_;
};
