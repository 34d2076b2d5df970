// The 23 tone patterns: counted loops that compute a frequency and a
// duration for every tone and hand each to sound_tone (or to a
// target that lists them).
//
// Integer counters are 16-bit. A real counter is a single that is rounded
// to single precision after every step, so the rounding accumulates as the
// sounds require (pattern n has 28 passes, not 29). Frequencies are worked
// out from the single values in extended precision and rounded to a 16-bit
// integer, ties to even.
#include "sounds/tone_patterns.h"

#include <cstdint>
#include <cstring>

#include "console/numeric.h"
#include "tone/tone_queue.h"

namespace {

// Where the tones go: sound_tone, unless the tones are only being listed.
ToneTarget tone = sound_tone;

// A counted loop: the test before every pass, the step added after it.
template <typename Pass>
void integer_loop(std::int16_t start, std::int16_t limit, std::int16_t step, Pass pass) {
  for (std::int16_t i = start; step > 0 ? i <= limit : i >= limit; i = static_cast<std::int16_t>(i + step))
    pass(i);
}

template <typename Pass>
void real_loop(float start, float limit, float step, Pass pass) {
  // float + float is the exact sum rounded to single.
  for (float x = start; step > 0 ? x <= limit : x >= limit; x = x + step) pass(x);
}

// The frequency of an integer product, exact 16-bit arithmetic.
std::int16_t times(int a, int b) { return static_cast<std::int16_t>(a * b); }

// 16-bit frequency of a real expression.
std::int16_t hz(Extended value) { return round_to_int16(value); }

Extended fourth_power_plus_120(float x) { return power(x, 4.0L) + 120.0L; }

}  // namespace

bool is_pattern_key(char key) { return key != '\0' && std::strchr("NOPQRSTUVWYklmnpsuvwxyz", key) != nullptr; }

void play_tone_pattern(char key) { list_tone_pattern(key, sound_tone); }

void list_tone_pattern(char key, ToneTarget target) {
  tone = target;
  switch (key) {
    case 'N':  // Chang: a fall and a rise, four times over
      integer_loop(1, 4, 1, [](std::int16_t) {
        integer_loop(2000, 50, -400, [](std::int16_t f) { tone(f, 0.2f); });
        integer_loop(800, 2000, 400, [](std::int16_t f) { tone(f, 0.2f); });
      });
      break;
    case 'O':  // Oh!: up, then down
      integer_loop(800, 2000, 100, [](std::int16_t f) { tone(f, 0.2f); });
      integer_loop(2000, 50, -100, [](std::int16_t f) { tone(f, 0.2f); });
      break;
    case 'P':  // Space 1
      integer_loop(1000, 40, -20, [](std::int16_t f) { tone(f, 0.2f); });
      break;
    case 'Q':  // Space 2
    case 'k':  // the sweep in front of Kazango's music
      integer_loop(10000, 500, -500, [](std::int16_t f) { tone(f, 0.2f); });
      break;
    case 'R':  // Gurgle: sums of squares
      integer_loop(10, 50, 10, [](std::int16_t i) {
        integer_loop(50, 10, -10, [i](std::int16_t j) {
          tone(hz(power(i, 2.0L) + power(j, 2.0L)), 0.1f);
        });
      });
      break;
    case 'S':  // Spectre
      real_loop(1.0f, 30.0f, 0.4f, [](float x) { tone(hz(50.0L * sine(x) + 2000.0L), 0.2f); });
      break;
    case 'T':  // Grup 1
      integer_loop(10, 50, 10, [](std::int16_t i) {
        integer_loop(50, 10, -10, [i](std::int16_t j) { tone(times(i, j), 0.1f); });
      });
      break;
    case 'U':  // Grup 2
      integer_loop(30, 70, 10, [](std::int16_t i) {
        integer_loop(70, 30, -10, [i](std::int16_t j) { tone(times(i, j), 0.1f); });
      });
      break;
    case 'V':  // Chirp
      integer_loop(30, 60, 10, [](std::int16_t i) {
        integer_loop(60, 30, -10, [i](std::int16_t j) { tone(times(i, j), 0.2f); });
      });
      break;
    case 'W':  // Waver
      real_loop(1.0f, 30.0f, 0.7f, [](float x) { tone(hz(30.0L * sine(x) + 600.0L), 0.2f); });
      break;
    case 'Y':  // Blurp: 40 random frequencies from 450 to 1849 Hz
      integer_loop(1, 40, 1, [](std::int16_t) {
        float r = random_single();
        tone(hz(floor_real(static_cast<Extended>(r) * 1400.0L) + 450.0L), 0.1f);
      });
      break;
    case 'l':  // Who 1
      real_loop(10.2f, 8.2f, -0.2f, [](float x) {
        tone(hz(25.0L * tangent(x) + 900.0L), 0.8f);
        tone(hz(50.0L * sine(x) + 1000.0L), 0.4f);
      });
      break;
    case 'm':  // Who 2
      real_loop(10.2f, 8.2f, -0.2f, [](float x) {
        tone(hz(10.0L * tangent(x) + 360.0L), 0.8f);
        tone(hz(20.0L * sine(x) + 400.0L), 0.4f);
      });
      break;
    case 'n':  // Mew
      real_loop(10.8f, 8.0f, -0.1f, [](float x) { tone(hz(25.0L * tangent(x) + 1250.0L), 0.4f); });
      break;
    case 'p':  // Phone 1
      real_loop(1.0f, 10.0f, 1.0f, [](float) {
        tone(1195, 0.4f);
        tone(2571, 0.4f);
      });
      break;
    case 's':  // Siren
      real_loop(1.0f, 3.0f, 1.0f, [](float) {
        tone(550, 9.0f);
        tone(400, 9.0f);
      });
      break;
    case 'u':  // Zhoup: rising fourth powers, each followed by a silent tone
      real_loop(3.0f, 9.0f, 0.2f, [](float x) {
        tone(hz(fourth_power_plus_120(x)), 0.1f);
        tone(0, 0.1f);
      });
      break;
    case 'v':  // Vrowr: the same falling
      real_loop(9.0f, 3.0f, -0.1f, [](float x) {
        tone(hz(fourth_power_plus_120(x)), 0.1f);
        tone(0, 0.1f);
      });
      break;
    case 'w':  // Zhou
      integer_loop(40, 15, -1, [](std::int16_t i) {
        for (int factor : {90, 80, 70, 60, 50}) tone(times(factor, i), 0.1f);
      });
      break;
    case 'x':  // Art
      integer_loop(1, 10, 1, [](std::int16_t i) {
        tone(static_cast<std::int16_t>(1195 - 50 * i), 0.3f);
        tone(static_cast<std::int16_t>(1195 + 50 * i), 0.3f);
      });
      break;
    case 'y':  // Coo
      integer_loop(0, 150, 10, [](std::int16_t i) {
        tone(static_cast<std::int16_t>(1295 - i), 0.4f);
        tone(static_cast<std::int16_t>(1095 + i), 0.4f);
      });
      break;
    case 'z':  // Blorft
      integer_loop(1, 20, 1, [](std::int16_t i) {
        for (int factor : {50, 100, 150}) tone(times(factor, i), 0.1f);
      });
      break;
    default:
      break;
  }
  tone = sound_tone;
}
