#include "tone/speaker_filter.h"

#include <cmath>
#include <initializer_list>
#include <numbers>
#include <vector>

namespace {

// The bilinear transform's prewarped corner: tan(pi f / rate).
double warped(double hz, int rate) { return std::tan(std::numbers::pi * hz / rate); }

}  // namespace

double SpeakerFilter::Section::process(double in) {
  const double out = b0 * in + s1;
  s1 = b1 * in - a1 * out + s2;
  s2 = b2 * in - a2 * out;
  return out;
}

SpeakerFilter::SpeakerFilter(int rate) : low_pass_used_(low_pass_hz < rate / 2.0) {
  // Third-order Butterworth high-pass: a first-order section and a
  // second-order one of Q 1 at the same corner.
  const double k = warped(high_pass_hz, rate);
  high_first_.b0 = 1 / (1 + k);
  high_first_.b1 = -high_first_.b0;
  high_first_.a1 = (k - 1) / (k + 1);
  const double q = 1.0;
  double norm = 1 / (1 + k / q + k * k);
  high_second_.b0 = norm;
  high_second_.b1 = -2 * norm;
  high_second_.b2 = norm;
  high_second_.a1 = 2 * (k * k - 1) * norm;
  high_second_.a2 = (1 - k / q + k * k) * norm;
  if (!low_pass_used_) return;
  // Second-order Butterworth low-pass: Q of 1/sqrt 2.
  const double w = warped(low_pass_hz, rate);
  const double low_q = std::numbers::sqrt2 / 2;
  norm = 1 / (1 + w / low_q + w * w);
  low_.b0 = w * w * norm;
  low_.b1 = 2 * low_.b0;
  low_.b2 = low_.b0;
  low_.a1 = 2 * (w * w - 1) * norm;
  low_.a2 = (1 - w / low_q + w * w) * norm;
}

double SpeakerFilter::process(double in) {
  const double high = high_second_.process(high_first_.process(in));
  return low_pass_used_ ? low_.process(high) : high;
}

void SpeakerFilter::reset() {
  for (Section* section : {&high_first_, &high_second_, &low_}) section->s1 = section->s2 = 0;
}

std::int64_t SpeakerFilter::settling_samples(int rate) {
  // The impulse response for a second, far longer than it lasts (its
  // slowest part falls by e in some 2.7 ms), summed in magnitude from the
  // end back.
  SpeakerFilter filter(rate);
  std::vector<double> response(static_cast<std::size_t>(rate));
  for (std::size_t n = 0; n < response.size(); ++n) response[n] = std::abs(filter.process(n == 0 ? 1.0 : 0.0));
  const double quarter_step = 0.25 / 32767;
  double tail = 0;
  for (std::size_t n = response.size(); n-- > 0;) {
    tail += response[n];
    if (tail >= quarter_step) return static_cast<std::int64_t>(n) + 1;
  }
  return 0;
}
