// The dropout watch on its own, fed pulls at chosen moments: what it says
// of a pull on time, of pulls that settle behind after a sound server ran
// dry, and of pulls that never settle.
#include "platform/dropout_watch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = DropoutWatch::Clock;

constexpr int rate = 48000;
constexpr double least = 24.0;  // half a millisecond of frames

struct Pull {
  std::chrono::microseconds at;
  double behind;
};

// What the watch said of each pull, in turn.
std::vector<std::optional<double>> watched(DropoutWatch& watch, const std::vector<Pull>& pulls) {
  const Clock::time_point start{};
  std::vector<std::optional<double>> said;
  for (const Pull& pull : pulls) said.push_back(watch.observe(start + pull.at, pull.behind, least, rate));
  return said;
}

// Pulls every 10 ms from `from`, each `behind` frames behind, `count` of them.
std::vector<Pull> every_10_ms(std::chrono::microseconds from, double behind, int count) {
  std::vector<Pull> pulls;
  for (int i = 0; i < count; ++i) pulls.push_back({from + i * 10ms, behind});
  return pulls;
}

TEST(DropoutWatch, PullsOnTimeAreFollowedAndSkipNothing) {
  DropoutWatch watch;
  for (const auto& said : watched(watch, every_10_ms(0us, least, 20))) {
    ASSERT_TRUE(said.has_value());
    EXPECT_EQ(*said, 0.0);
  }
}

TEST(DropoutWatch, PullsThatSettleBehindAreADropoutOfTheirAverage) {
  DropoutWatch watch;
  // A late pull, the server filling its buffer again with pulls at once
  // (the first early), then pulls 254 and 256 frames behind in turn.
  std::vector<Pull> pulls = {{0us, 300.0}, {1ms, -40.0}, {2ms, 500.0}};
  for (int i = 0; i < 4; ++i) pulls.push_back({25ms + i * 5ms, i % 2 ? 256.0 : 254.0});
  const auto said = watched(watch, pulls);
  // Not followed until 40 ms have passed with two settled pulls or more.
  for (std::size_t i = 0; i + 1 < said.size(); ++i) EXPECT_FALSE(said[i].has_value()) << "pull " << i;
  ASSERT_TRUE(said.back().has_value());
  EXPECT_DOUBLE_EQ(*said.back(), 255.0);
  // The watch is over: the next pull on time is followed at once.
  const auto next = watch.observe(Clock::time_point{} + 50ms, 0.0, least, rate);
  ASSERT_TRUE(next.has_value());
  EXPECT_EQ(*next, 0.0);
}

TEST(DropoutWatch, PullsThatNeverSettleSkipNothingAndTheWatchEnds) {
  DropoutWatch watch;
  // Behind by amounts 2 ms apart, pull after pull, for a quarter second.
  std::vector<Pull> pulls = {{0us, 300.0}};
  for (int i = 1; i <= 25; ++i) pulls.push_back({i * 10ms, i % 2 ? 100.0 : 196.0});
  const auto said = watched(watch, pulls);
  std::size_t decided = said.size();
  for (std::size_t i = 0; i < said.size(); ++i)
    if (said[i].has_value()) {
      decided = i;
      break;
    }
  ASSERT_LT(decided, said.size()) << "the watch never ended";
  EXPECT_GE(pulls[decided].at, 200ms) << "it gave up before its longest watch";
  EXPECT_EQ(*said[decided], 0.0);
}

TEST(DropoutWatch, PullsBackOnTimeWithinTheWatchSkipNothing) {
  DropoutWatch watch;
  std::vector<Pull> pulls = {{0us, 300.0}};
  for (int i = 1; i <= 5; ++i) pulls.push_back({i * 10ms, 0.0});
  const auto said = watched(watch, pulls);
  ASSERT_TRUE(said.back().has_value());
  EXPECT_EQ(*said.back(), 0.0);
}

TEST(DropoutWatch, AResetForgetsThePullWatched) {
  DropoutWatch watch;
  EXPECT_FALSE(watch.observe(Clock::time_point{}, 300.0, least, rate).has_value());
  watch.reset();
  const auto next = watch.observe(Clock::time_point{} + 1ms, 0.0, least, rate);
  ASSERT_TRUE(next.has_value());
  EXPECT_EQ(*next, 0.0);
}

}  // namespace
