// Random numbers, the clock, and the real arithmetic of the system.
//
// Single-precision values are `float`; intermediate results are carried
// in `long double`, which has a 64-bit significand on x86-64.
#pragma once

#include <cstdint>
#include <string>

using Extended = long double;

// The generator: a 24-bit linear congruential state, this at start (50000h).
inline constexpr std::uint32_t generator_start_state = 327680;
float random_single();
void seed_random(double x);
std::uint32_t random_state();
void set_random_state(std::uint32_t state);

// Seconds since local midnight, hundredths truncated, rounded to single.
float clock_seconds();
// The same from a given time of day (also used to fix the time in tools).
float clock_seconds_at(int hours, int minutes, int seconds, int hundredths);

// Round to nearest, ties to even; error 6 outside -32768..32767.
std::int16_t round_to_int16(Extended x);
// Round to nearest, ties to even, to a signed 32-bit integer; error 6 when
// the value (an infinity or NaN included) does not fit.
std::int32_t round_to_int32(Extended x);
// Largest integral value not above x, kept in extended precision.
Extended floor_real(Extended x);
// The numeric value of a text; leading blanks, tabs and line feeds skipped.
double text_to_number(const std::string& text);

// sine, tangent (radians) and power, with the error rules of the system:
// domain errors, poles and total loss of significance are error 5, results
// too large error 6.
Extended sine(Extended x);
Extended tangent(Extended x);
Extended power(Extended base, Extended exponent);

// Rounds an extended value to single precision, to nearest, ties to even.
inline float to_single(Extended x) { return static_cast<float>(x); }
