/*
 * Checks the numeric routines against exact values where the result is fixed, and against ranges
 * or tolerances elsewhere. The generator's state outlives a call, so the fixture resets it before
 * each test and the stream checks reset it again before each new stream. Failures are compared by
 * number through error_of: 5 for arguments a function refuses, 6 for results that do not fit.
 */
#include "console/numeric.h"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>

#include "console/failure.h"
#include "tests/test_support.h"

namespace {

class NumericTest : public ::testing::Test {
 protected:
  void SetUp() override {
    watch_run_end();
    set_random_state(generator_start_state);
  }
};

TEST_F(NumericTest, GeneratorStreamsFromStartAndFromSeeds) {
  struct Case {
    bool reseed;
    double seed;
    // Numerators over 2^24. Each fits a float's 24 significant bits, so the division is exact and
    // EXPECT_EQ needs no tolerance.
    std::uint32_t expected[3];
  } cases[] = {
      {false, 0.0, {11837123, 8949370, 9722709}},
      {true, 0.0, {12820163, 6000250, 1792853}},
  };
  for (const Case& c : cases) {
    set_random_state(generator_start_state);
    if (c.reseed) seed_random(c.seed);
    for (std::uint32_t k : c.expected) EXPECT_EQ(random_single(), static_cast<float>(k) / 16777216.0f);
  }
  set_random_state(generator_start_state);
  seed_random(0.5);
  EXPECT_EQ(random_state(), 0x3FE000u);
  EXPECT_EQ(random_single(), 8650435.0f / 16777216.0f);
  set_random_state(generator_start_state);
  seed_random(43200.0);
  // The double 43200.0 begins with the 16-bit words 0x40E5 and 0x1800; their exclusive or is
  // 0x58E5, found here above the low byte.
  EXPECT_EQ(random_state(), 0x58E500u);
  EXPECT_EQ(random_single(), 9236419.0f / 16777216.0f);
}

TEST_F(NumericTest, SeedKeepsTheLowByte) {
  // Seeding replaces only the upper 16 of the 24 bits, so the same seed gives another stream if
  // the low byte differs.
  set_random_state(0x1234AB);
  seed_random(0.0);
  EXPECT_EQ(random_state(), 0x0000ABu);
}

TEST_F(NumericTest, RandomNeverReachesOne) {
  // 1.0 would need state 2^24; the largest value is 16777215 / 2^24.
  set_random_state(0);
  for (int i = 0; i < 100000; ++i) {
    float r = random_single();
    ASSERT_LT(r, 1.0f);
    ASSERT_GE(r, 0.0f);
    // With r below 1, r * 52 stays below 52, its floor is at most 51 and the sum at most 116; r =
    // 1 would give 117.
    ASSERT_LE(floor_real(static_cast<Extended>(r) * 52.0L) + 65, 116);
  }
}

TEST_F(NumericTest, ClockReadings) {
  EXPECT_EQ(clock_seconds_at(12, 0, 0, 50), 43200.5f);
  // Floats of this size are 1/128 apart, so 86399.99 becomes 86399 + 127/128, still below 86400.
  EXPECT_EQ(clock_seconds_at(23, 59, 59, 99), 86399.9921875f);
  EXPECT_EQ(clock_seconds_at(0, 0, 0, 0), 0.0f);
  float now = clock_seconds();
  EXPECT_GE(now, 0.0f);
  EXPECT_LT(now, 86400.0f);
}

TEST_F(NumericTest, RoundingToSixteenBits) {
  struct Case {
    Extended x;
    int expected;
  } cases[] = {{32767.4L, 32767}, {-32768.5L, -32768}, {0.5L, 0}, {1.5L, 2}, {2.5L, 2},
               {3.5L, 4},         {-2.5L, -2},         {-0.4L, 0}};
  for (const Case& c : cases) EXPECT_EQ(round_to_int16(c.x), c.expected) << static_cast<double>(c.x);
  // The tie goes to the even 32768, one too many, while -32768.5 above goes to -32768 and fits.
  // The range therefore applies to the rounded value.
  EXPECT_EQ(error_of([] { round_to_int16(32767.5L); }), 6);
  EXPECT_EQ(error_of([] { round_to_int16(-32769.0L); }), 6);
  EXPECT_EQ(error_of([] { round_to_int16(NAN); }), 6);
  EXPECT_EQ(error_of([] { round_to_int32(INFINITY); }), 6);
  EXPECT_EQ(round_to_int32(2147483647.4L), 2147483647);
}

TEST_F(NumericTest, FloorAndText) {
  EXPECT_EQ(floor_real(-0.5L), -1.0L);
  EXPECT_EQ(floor_real(3.0L), 3.0L);
  for (int d = 1; d <= 9; ++d) EXPECT_EQ(text_to_number(std::string(1, static_cast<char>('0' + d))), d);
  EXPECT_EQ(text_to_number(" \t\n7"), 7.0);
}

TEST_F(NumericTest, FunctionsAndTheirErrors) {
  EXPECT_NEAR(static_cast<double>(sine(1.0L)), std::sin(1.0), 1e-15);
  EXPECT_NEAR(static_cast<double>(tangent(10.2L)), std::tan(10.2), 1e-12);
  EXPECT_EQ(power(3.0L, 2.0L), 9.0L);
  EXPECT_EQ(error_of([] { sine(INFINITY); }), 5);
  EXPECT_EQ(error_of([] { sine(1e30L); }), 5);
  EXPECT_EQ(error_of([] { tangent(NAN); }), 5);
  EXPECT_EQ(error_of([] { power(-2.0L, 0.5L); }), 5);
  EXPECT_EQ(error_of([] { power(0.0L, -1.0L); }), 5);
  // The arguments are valid here, but 10 to the millionth exceeds even an extended number, hence 6
  // and not 5.
  EXPECT_EQ(error_of([] { power(10.0L, 1e6L); }), 6);
}

}  // namespace
