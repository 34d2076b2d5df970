// The tones of the 23 patterns as they reach sound_tone: counts, exact
// frequencies where the single-precision counters decide them, durations,
// and the random pattern Y against the generator.
#include "sounds/tone_patterns.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <string>
#include <vector>

#include "console/numeric.h"
#include "tests/sound_records.h"

namespace {

struct Tone {
  std::int16_t frequency;
  float duration;
};
// Filled by the callback in tones_of, which captures nothing and so needs a place outside the
// function to write to.
std::vector<Tone> listed;

std::vector<Tone> tones_of(char key) {
  // Clearing first keeps the tones of an earlier call out. The caller gets a copy, so two results
  // can be held and compared though both passed through the same list.
  listed.clear();
  list_tone_pattern(key, [](std::int16_t frequency, float duration) { listed.push_back({frequency, duration}); });
  return listed;
}

std::vector<int> frequencies_of(char key) {
  std::vector<int> result;
  // Drops the durations but keeps the zeros, so in patterns with silent steps the tones stand at
  // the even places.
  for (const Tone& t : tones_of(key)) result.push_back(t.frequency);
  return result;
}

// The generator state whose next number is k / 2^24.
std::uint32_t state_before(std::uint32_t k) {
  // The generator steps by state * a + c modulo 2^24, so the state before k is (k - c) times the
  // inverse of a. The inverse exists because a is odd.
  const std::uint32_t a = 16598013, c = 12820163, mask = 0xFFFFFF;
  std::uint32_t inverse = a;  // Newton's iteration for a^-1 modulo 2^24
  // An odd number is its own inverse modulo 8, so the start is right in 3 bits. Each turn doubles
  // that, 3, 6, 12, 24, so three turns would do and five do no harm. Unsigned wrapping at 2^32
  // leaves the low 24 bits right.
  for (int i = 0; i < 5; ++i) inverse = (inverse * (2 - a * inverse)) & mask;
  return ((k - c) * inverse) & mask;
}

TEST(TonePatternsTest, CountsDurationsAndRanges) {
  struct Case {
    char key;
    std::size_t tones;
    std::vector<float> durations;  // cycled over the tones of a pass
    int lowest, highest;           // frequencies, 0 apart
  };
  // All 23 patterns, with both bounds inclusive. Two durations mean that they alternate: the 22
  // tones of l are 11 pairs of 0.8 and 0.4.
  const Case cases[] = {
      {'N', 36, {0.2f}, 400, 2000},     {'O', 33, {0.2f}, 100, 2000},   {'P', 49, {0.2f}, 40, 1000},
      {'Q', 20, {0.2f}, 500, 10000},    {'k', 20, {0.2f}, 500, 10000},  {'R', 25, {0.1f}, 200, 5000},
      {'S', 73, {0.2f}, 1950, 2050},    {'T', 25, {0.1f}, 100, 2500},   {'U', 25, {0.1f}, 900, 4900},
      {'V', 16, {0.2f}, 900, 3600},     {'W', 42, {0.2f}, 570, 630},    {'Y', 40, {0.1f}, 450, 1849},
      {'l', 22, {0.8f, 0.4f}, 831, 1047}, {'m', 22, {0.8f, 0.4f}, 332, 419}, {'n', 28, {0.4f}, 1150, 1376},
      {'p', 20, {0.4f}, 1195, 2571},    {'s', 6, {9.0f}, 400, 550},     {'u', 62, {0.1f}, 201, 6681},
      {'v', 122, {0.1f}, 201, 6681},    {'w', 130, {0.1f}, 750, 3600},  {'x', 20, {0.3f}, 695, 1695},
      {'y', 32, {0.4f}, 1095, 1295},    {'z', 60, {0.1f}, 50, 3000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("pattern ") + c.key);
    EXPECT_TRUE(is_pattern_key(c.key));
    const std::vector<Tone> tones = tones_of(c.key);
    // A wrong count ends the test here, at the first such pattern, before its tones are looked at.
    ASSERT_EQ(tones.size(), c.tones);
    for (std::size_t i = 0; i < tones.size(); ++i) {
      // Compared bit for bit, so a duration worked out in another precision or order fails even if
      // it differs in the last place alone.
      EXPECT_EQ(std::bit_cast<std::uint32_t>(tones[i].duration),
                std::bit_cast<std::uint32_t>(c.durations[i % c.durations.size()]));
      // In u and v each tone is followed by a step of frequency 0, which would fall below the
      // lowest bound. It is checked to be exactly 0 and kept out of the range check.
      if ((c.key == 'u' || c.key == 'v') && i % 2 == 1) {
        EXPECT_EQ(tones[i].frequency, 0);
        continue;
      }
      EXPECT_GE(tones[i].frequency, c.lowest);
      EXPECT_LE(tones[i].frequency, c.highest);
    }
  }
  for (char key : std::string("ABMXZaoqrt1 ")) EXPECT_FALSE(is_pattern_key(key)) << key;
  // Checked apart because the string above does not include its closing zero.
  EXPECT_FALSE(is_pattern_key('\0'));
}

TEST(TonePatternsTest, MewStopsAfterTwentyEightPasses) {
  // Its 29th counter value, 7.99999, is below the limit 8.0.
  EXPECT_EQ(frequencies_of('n'),
            (std::vector<int>{1376, 1332, 1310, 1296, 1287, 1280, 1274, 1270, 1266, 1263, 1260, 1257, 1254, 1252,
                              1249, 1247, 1244, 1242, 1239, 1236, 1232, 1228, 1223, 1217, 1209, 1198, 1181, 1150}));
}

TEST(TonePatternsTest, PowersFollowTheRoundedCounter) {
  const std::vector<int> rising = {201,  225,  254,  288,  329,  376,  431,  495,  568,  651,  745,
                                   851,  970,  1103, 1252, 1416, 1598, 1798, 2017, 2258, 2521, 2807,
                                   3119, 3456, 3821, 4216, 4641, 5099, 5590, 6117, 6681};
  std::vector<int> u;
  // Each of the 31 frequencies is followed by a 0, which makes the 62 steps counted for u in the
  // table above.
  for (int f : rising) u.insert(u.end(), {f, 0});
  EXPECT_EQ(frequencies_of('u'), u);  // pass 25 is 3821, not 3822

  const std::vector<int> v = frequencies_of('v');
  // v comes down over the same range in 61 passes, half the step of u. The size must hold before
  // the fixed places below are read.
  ASSERT_EQ(v.size(), 122u);
  EXPECT_EQ((std::vector<int>(v.begin(), v.begin() + 8)), (std::vector<int>{6681, 0, 6394, 0, 6117, 0, 5849, 0}));
  // With a 0 after each tone, pass 13 stands at index 24. Twelve half steps down from 6681 are six
  // full ones, which is the 3821 that u reaches in pass 25.
  EXPECT_EQ(v[24], 3821);  // pass 13
  EXPECT_EQ((std::vector<int>(v.end() - 4, v.end())), (std::vector<int>{212, 0, 201, 0}));

  const std::vector<int> r = frequencies_of('R');
  // The outer value rises while the inner one falls, so the first tone is 100 + 2500 = 2600. The
  // lowest, 200, comes at 10 and 10, and the highest, 5000, at 50 and 50.
  for (int i = 10, n = 0; i <= 50; i += 10)
    for (int j = 50; j >= 10; j -= 10, ++n) EXPECT_EQ(r[n], i * i + j * j);
}

TEST(TonePatternsTest, SineAndTangentWobbles) {
  const std::vector<int> s = frequencies_of('S');
  // For S and W the two ends are compared and the middle is left to the range check; a drift of
  // the counter would show most in the last values.
  EXPECT_EQ((std::vector<int>(s.begin(), s.begin() + 5)), (std::vector<int>{2042, 2049, 2049, 2040, 2026}));
  EXPECT_EQ((std::vector<int>(s.end() - 4, s.end())), (std::vector<int>{1984, 1967, 1955, 1950}));
  const std::vector<int> w = frequencies_of('W');
  EXPECT_EQ((std::vector<int>(w.begin(), w.begin() + 5)), (std::vector<int>{625, 630, 620, 601, 582}));
  EXPECT_EQ((std::vector<int>(w.end() - 4, w.end())), (std::vector<int>{619, 599, 580, 570}));
  // Two lines interleaved: the even places fall from 924 to 831 while the odd ones rise from 965
  // to 1047. The next list, for m, moves in the same way at about 0.4 of these frequencies.
  EXPECT_EQ(frequencies_of('l'), (std::vector<int>{924, 965, 916, 973, 910, 982, 904, 991, 899, 1001, 894,
                                                   1011, 889, 1021, 882, 1029, 873, 1037, 859, 1043, 831, 1047}));
  EXPECT_EQ(frequencies_of('m'), (std::vector<int>{370, 386, 366, 389, 364, 393, 362, 397, 360, 400, 358,
                                                   404, 355, 408, 353, 412, 349, 415, 344, 417, 332, 419}));
}

TEST(TonePatternsTest, SweepsAndFixedSteps) {
  std::vector<int> chang;
  // Nine tones a pass, from 2000 down to 400 and back, make 36 in four passes.
  for (int pass = 0; pass < 4; ++pass) chang.insert(chang.end(), {2000, 1600, 1200, 800, 400, 800, 1200, 1600, 2000});
  EXPECT_EQ(frequencies_of('N'), chang);  // 2000 twice between two passes

  std::vector<int> oh;
  for (int f = 800; f <= 2000; f += 100) oh.push_back(f);
  for (int f = 2000; f >= 100; f -= 100) oh.push_back(f);
  // 13 tones up and 20 down make 33.
  EXPECT_EQ(frequencies_of('O'), oh);  // 2000 twice where the loops meet

  const std::vector<int> coo = frequencies_of('y');
  // The middle frequency, 1195, comes twice in a row here, and the last two tones lie 50 to either
  // side of it.
  EXPECT_EQ(coo[20], 1195);
  EXPECT_EQ(coo[21], 1195);
  EXPECT_EQ((std::vector<int>(coo.end() - 2, coo.end())), (std::vector<int>{1145, 1245}));

  EXPECT_EQ(frequencies_of('Q'), frequencies_of('k'));
  const std::vector<int> art = frequencies_of('x');
  // Pairs around 1195 that widen: 50 below and above, then 100 below and above.
  EXPECT_EQ((std::vector<int>(art.begin(), art.begin() + 4)), (std::vector<int>{1145, 1245, 1095, 1295}));
  const std::vector<int> zhou = frequencies_of('w');
  // Groups of five are 9, 8, 7, 6 and 5 times a base that falls by 10: base 400 gives 3600 to 2000
  // and base 390 gives 3510 to 1950. The last base, 150, gives 1350 to 750, so 26 groups make 130
  // tones.
  EXPECT_EQ((std::vector<int>(zhou.begin(), zhou.begin() + 10)),
            (std::vector<int>{3600, 3200, 2800, 2400, 2000, 3510, 3120, 2730, 2340, 1950}));
  EXPECT_EQ((std::vector<int>(zhou.end() - 5, zhou.end())), (std::vector<int>{1350, 1200, 1050, 900, 750}));
  EXPECT_EQ(frequencies_of('s'), (std::vector<int>{550, 400, 550, 400, 550, 400}));
}

TEST(TonePatternsTest, BlurpDrawsFortyNumbers) {
  // Setting the start and then seeding fixes the state whatever tests ran before, so the 40
  // frequencies can be written out.
  set_random_state(generator_start);
  seed_random(43200.0);
  EXPECT_EQ(frequencies_of('Y'),
            (std::vector<int>{1220, 1169, 576,  1005, 531,  829,  768,  465, 999,  1837, 663,  775,  1828, 1415,
                              1679, 1622, 552,  1804, 1386, 1636, 664,  1356, 611, 865,  1408, 1383, 1106, 798,
                              504,  756,  750,  534,  1443, 646,  1710, 1708, 1511, 1229, 754,  1156}));
  // 40 draws on from the seeded state.
  std::uint32_t state = 0x58E500;
  for (int i = 0; i < 40; ++i) state = (state * 16598013u + 12820163u) & 0xFFFFFFu;
  // Shows that the pattern draws exactly one number per tone. It must come before the state is set
  // again below.
  EXPECT_EQ(random_state(), state);

  set_random_state(state_before(0));  // r = 0
  EXPECT_EQ(tones_of('Y').front().frequency, 450);
  // The largest r is 16777215 / 16777216, and it must give 1849 and not round up to 1850. Just the
  // first tone is checked, since the other 39 come from later draws.
  set_random_state(state_before(0xFFFFFF));  // the largest r below 1
  EXPECT_EQ(tones_of('Y').front().frequency, 1849);
}

}  // namespace
