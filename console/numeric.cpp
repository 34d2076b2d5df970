/*
 * Produces the random numbers, the time of day and the checked real arithmetic. One 24-bit state
 * carries the random sequence from draw to draw; the rest keeps no state here. Where an operand or
 * result can be out of bounds, tests around the library call send it to raise_error.
 */
#include "console/numeric.h"

#include <bit>
#include <cerrno>
#include <cfenv>
#include <cmath>
#include <cstdlib>
#include <ctime>

#include "console/failure.h"

namespace {
std::uint32_t generator_state = generator_start_state;

// Beyond this magnitude an argument of sine or tangent keeps no digit of
// its fraction of the period: a total loss of significance.
constexpr Extended trig_argument_limit = 9223372036854775808.0L;  // 2^63
}  // namespace

float random_single() {
  // Wrapping at 32 bits leaves the low 24 intact, so the mask gives the exact remainder. The start
  // state 327680 steps to 11837123, about 0.70555 after the division; 24 bits fit a float exactly,
  // so the result stays below 1.
  generator_state = (generator_state * 16598013u + 12820163u) & 0xFFFFFFu;
  return static_cast<float>(generator_state) / 16777216.0f;
}

void seed_random(double x) {
  std::uint64_t bits = std::bit_cast<std::uint64_t>(x);
  std::uint32_t w2 = static_cast<std::uint32_t>(bits >> 32) & 0xFFFFu;
  std::uint32_t w3 = static_cast<std::uint32_t>(bits >> 48) & 0xFFFFu;
  // The seed's two upper 16-bit words, xored, fill bits 8 to 23; the old low byte stays, so one
  // seed can start different sequences. Seed 1.0 on the start state gives 3FF000h.
  generator_state = (generator_state & 0xFFu) | ((w2 ^ w3) << 8);
}

std::uint32_t random_state() { return generator_state; }
void set_random_state(std::uint32_t state) { generator_state = state & 0xFFFFFFu; }

float clock_seconds_at(int hours, int minutes, int seconds, int hundredths) {
  std::int32_t n = ((60 * hours + minutes) * 60 + seconds) * 100 + hundredths;
  return to_single(static_cast<Extended>(n) / 100.0L);
}

float clock_seconds() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  tm local{};
  localtime_r(&now.tv_sec, &local);
  int hundredths = static_cast<int>(now.tv_nsec / 10000000);
  // A leap second reads as the last second of its minute.
  int seconds = local.tm_sec > 59 ? 59 : local.tm_sec;
  return clock_seconds_at(local.tm_hour, local.tm_min, seconds, hundredths);
}

std::int16_t round_to_int16(Extended x) {
  Extended r = std::nearbyint(x);
  // Tested after rounding, and negated so that a NaN fails too: 32767.5 becomes 32768 and is
  // refused, -32768.5 becomes -32768 and passes.
  if (!(r >= -32768.0L && r <= 32767.0L)) raise_error(errors::overflow);
  return static_cast<std::int16_t>(r);
}

std::int32_t round_to_int32(Extended x) {
  Extended r = std::nearbyint(x);
  if (!(r >= -2147483648.0L && r <= 2147483647.0L)) raise_error(errors::overflow);
  return static_cast<std::int32_t>(r);
}

Extended floor_real(Extended x) { return std::floor(x); }

double text_to_number(const std::string& text) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n')) ++i;
  const char* start = text.c_str() + i;
  char* end = nullptr;
  double value = std::strtod(start, &end);
  // Without a number at the start the result is 0; text behind a number is ignored.
  return end == start ? 0.0 : value;
}

Extended sine(Extended x) {
  if (!std::isfinite(x) || std::fabs(x) >= trig_argument_limit) raise_error(errors::illegal_function_call);
  return std::sin(x);
}

Extended tangent(Extended x) {
  if (!std::isfinite(x) || std::fabs(x) >= trig_argument_limit) raise_error(errors::illegal_function_call);
  Extended result = std::tan(x);
  if (!std::isfinite(result)) raise_error(errors::illegal_function_call);  // a pole
  return result;
}

Extended power(Extended base, Extended exponent) {
  if (std::isnan(base) || std::isnan(exponent)) raise_error(errors::illegal_function_call);
  if (base < 0 && std::trunc(exponent) != exponent) raise_error(errors::illegal_function_call);  // domain
  if (base == 0 && exponent < 0) raise_error(errors::illegal_function_call);                      // singularity
  Extended result = std::pow(base, exponent);
  // An infinite operand may give an infinite result; only finite operands make it an overflow.
  if (std::isinf(result) && std::isfinite(base) && std::isfinite(exponent)) raise_error(errors::overflow);
  if (std::isnan(result)) raise_error(errors::illegal_function_call);
  return result;
}
