// The count of slips and dropouts (tests/soak_faults.h) on sounds whose
// faults are known: the synthesizer's own sound of a few keys, and the
// same with a stretch of samples repeated or taken out (the sound after it
// later or earlier by that much), quiet put in place of sound or between
// it (the sound after it in its place, or late from there on), a gap cut
// short, and the run stopped in the middle of a sound.
#include "tests/soak_faults.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "control/render.h"

namespace {

constexpr int rate = 48000;
constexpr std::size_t lead = 9000;
// Long tones, gaps of 3 periods, short notes of changing pitch, gaps of one period.
const char* const keys = "sHNt";

PlayedSound played_of(const std::string& tail) {
  RenderedTail run = render_command_tail(tail, 0.0f);
  return PlayedSound{run.records, {run.end_period}};
}

std::vector<std::int16_t> heard_of(const PlayedSound& played) {
  std::vector<std::int16_t> x(lead, 0);
  for (std::int16_t v : reference_sound(played, rate)) x.push_back(static_cast<std::int16_t>(v * 0.6));
  x.insert(x.end(), lead, 0);
  return x;
}

// The sample in the middle of the first record of `periods` that sounds (or is silent).
std::size_t middle_of_first(const PlayedSound& played, int periods, bool sounding) {
  for (const TakenRecord& t : played.records)
    if (t.record.periods == periods && silent_record(t.record) != sounding)
      return lead + static_cast<std::size_t>((t.start - played.records.front().start + t.record.periods / 2.0) *
                                             frames_per_period(rate));
  ADD_FAILURE() << "no such record";
  return lead;
}

enum class Edit { none, repeat, remove, zeros_over, zeros_in, cut };
struct Case {
  const char* name;
  Edit edit;
  std::size_t samples;
  int periods;     // where: in the middle of the first record of so many periods,
  bool sounding;   // one that sounds, or a silent one
  std::size_t slips, dropouts;
  double slip_samples;  // the size of the slip, if there is one
  std::size_t shifted_dropouts = 0;  // dropouts after which the sound stays off its place
};
void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class SoakFaults : public ::testing::TestWithParam<Case> {};

TEST_P(SoakFaults, CountsWhatWasDoneToTheSound) {
  const Case& c = GetParam();
  const PlayedSound played = played_of(keys);
  std::vector<std::int16_t> x = heard_of(played);
  const std::size_t at = middle_of_first(played, c.periods, c.sounding);
  const auto where = x.begin() + static_cast<std::ptrdiff_t>(at);
  switch (c.edit) {
    case Edit::none: break;
    case Edit::repeat: {
      const std::vector<std::int16_t> before(where - static_cast<std::ptrdiff_t>(c.samples), where);
      x.insert(where, before.begin(), before.end());
      break;
    }
    case Edit::remove: x.erase(where, where + static_cast<std::ptrdiff_t>(c.samples)); break;
    case Edit::zeros_over: std::fill(where, where + static_cast<std::ptrdiff_t>(c.samples), 0); break;
    case Edit::zeros_in: x.insert(where, c.samples, 0); break;
    case Edit::cut: x.resize(x.size() - lead - 5000); break;
  }
  const SoakCount count = count_soak_faults(x, played, rate);
  ASSERT_EQ(count.problem, "");
  EXPECT_GT(count.boundaries, 100u);
  EXPECT_EQ(count.slips, c.slips) << soak_fault_lines(count, 10);
  EXPECT_EQ(count.dropouts, c.dropouts) << soak_fault_lines(count, 10);
  EXPECT_EQ(count.quiet_lost + count.extra_sounds, 0u) << soak_fault_lines(count, 10);
  EXPECT_EQ(count.shifted_dropouts, c.shifted_dropouts) << soak_fault_lines(count, 10);
  for (const SoakFault& f : count.faults) {
    if (f.kind != SoakFault::slip) continue;
    EXPECT_NEAR(f.samples, c.slip_samples, 0.5) << soak_fault_lines(count, 10);
    // Found at the first boundary after the edit, and it stays that far off.
    EXPECT_GT(f.at_ms, (at - lead) * 1000.0 / rate - 0.5);
    EXPECT_NEAR(count.last_ms, c.slip_samples * 1000.0 / rate, 0.02);
  }
  if (c.slips == 0) {
    EXPECT_EQ(count.off_place, 0u) << count.worst_ms;
  }
  std::printf("%zu boundaries, the worst %+.4f ms from its place\n", count.boundaries, count.worst_ms);
}

const Case cases[] = {
    {"AsPlayed", Edit::none, 0, 297, true, 0, 0, 0},
    {"PeriodGainedInATone", Edit::repeat, 82, 297, true, 1, 0, 82},
    {"PeriodLostInATone", Edit::remove, 82, 297, true, 1, 0, -82},
    {"PointTwoMillisecondsLate", Edit::repeat, 10, 297, true, 1, 0, 10},
    {"BelowATenthOfAMillisecondIsNoSlip", Edit::repeat, 4, 297, true, 0, 0, 0},
    {"QuietOverFiveMillisecondsOfATone", Edit::zeros_over, 240, 297, true, 0, 1, 0},
    {"QuietLetInLateAfterIt", Edit::zeros_in, 240, 297, true, 1, 1, 240, 1},
    // Longer than what is left of the note: the rest comes after the gap that follows it.
    {"QuietLetInAShortNote", Edit::zeros_in, 256, 4, true, 1, 1, 256, 1},
    {"GapCutShortByAPeriod", Edit::remove, 82, 3, false, 1, 0, -82},
    {"GapLongerBy256Samples", Edit::zeros_in, 256, 15, false, 1, 0, 256},
    {"StoppedInTheLastSound", Edit::cut, 0, 297, true, 0, 0, 0},
};
INSTANTIATE_TEST_SUITE_P(Edits, SoakFaults, ::testing::ValuesIn(cases),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
