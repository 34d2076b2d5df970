#include "tone/tone_queue.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "tests/test_support.h"

namespace {

class ToneQueueTest : public VirtualToneTest {
 protected:
  // Plays what is queued to the end and gives the records as played.
  std::vector<PlayedRecord> play_out() {
    clock.run_until_idle();
    return speaker.played;
  }
};

TEST_F(ToneQueueTest, DurationsBecomeTimeUnitsAndPeriods) {
  struct Case {
    std::int16_t frequency;
    float duration;
    std::uint16_t periods;
    std::uint16_t divisor;
  } cases[] = {
      {1000, 1.0f, 33, 1193},      // one clock tick: 22 units
      {0, 0.1f, 3, 18},            // a silent note of 2 units
      {1000, 0.25f, 9, 1193},      // 5.5 units round to 6
      {1000, 0.75f, 24, 1193},     // 16.5 units round to 16
      {37, 1.0f, 33, 32248},       // the lowest frequency accepted
      {32767, 1.0f, 33, 36},       // the highest
      {440, 65535.4f, 65535, 2711} // clipped to the longest record
  };
  for (const Case& c : cases) {
    tone_output_reset();
    speaker.played.clear();
    sound_tone(c.frequency, c.duration);
    std::vector<PlayedRecord> played = play_out();
    ASSERT_EQ(played.size(), 1u) << c.duration;
    EXPECT_EQ(played[0].record.kind, 1);
    EXPECT_EQ(played[0].record.periods, c.periods) << c.duration;
    EXPECT_EQ(played[0].record.divisor, c.divisor) << c.frequency;
  }
}

TEST_F(ToneQueueTest, RejectedTonesRaiseTheirErrorsAndQueueNothing) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    std::int16_t frequency;
    float duration;
    int error;
  } cases[] = {
      {20, 1.0f, 5},      {36, 1.0f, 5},     {-5, 1.0f, 5},     {1000, -0.0f, 5},
      {1000, -1.0f, 5},   {1000, 65535.5f, 5}, {1000, 3.0e9f, 6}, {1000, inf, 6},
      {1000, nan, 6},     {1000, -nan, 5},   {20, 0.02f, 0},    {20, 0.0f, 0},
  };
  for (const Case& c : cases) {
    tone_output_reset();
    EXPECT_EQ(error_of([&] { sound_tone(c.frequency, c.duration); }), c.error)
        << c.frequency << " " << c.duration;
    ToneOutputState state = tone_output_state();
    EXPECT_EQ(state.waiting_records, 0);
    EXPECT_FALSE(state.active);
  }
}

TEST_F(ToneQueueTest, ForegroundRunsTwoTonesAhead) {
  // The first two calls on an idle output return at once; each later call
  // returns when the tone before the previous one is in its last period.
  std::uint64_t returned[6];
  for (int i = 0; i < 6; ++i) {
    sound_tone(static_cast<std::int16_t>(500 + 100 * i), 1.0f);  // 33 periods each
    returned[i] = clock.now_period();
  }
  EXPECT_EQ(returned[0], 0u);
  EXPECT_EQ(returned[1], 0u);
  for (int i = 2; i < 6; ++i) EXPECT_EQ(returned[i], 33u * static_cast<std::uint64_t>(i - 1)) << i;
  std::vector<PlayedRecord> played = play_out();
  ASSERT_EQ(played.size(), 6u);
  // Back to back from the first timer period on, in order.
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(played[i].period, 1u + 33u * static_cast<std::uint64_t>(i));
    EXPECT_EQ(played[i].record.divisor, 1193180 / (500 + 100 * i));
  }
  // The output goes idle when the last record has sounded its periods.
  ASSERT_EQ(speaker.offs.size(), 1u);
  EXPECT_EQ(speaker.offs[0], 1u + 33u * 6u);
}

TEST_F(ToneQueueTest, BusyCountsNotesAndTheSoundingRecord) {
  // A gap record sounding in its last period with two notes waiting: busy.
  ASSERT_EQ(append_gap(1), AppendResult::appended);  // 1 period
  ASSERT_EQ(append_note(1000, 2), AppendResult::appended);
  ASSERT_EQ(append_note(1000, 2), AppendResult::appended);
  start_output();
  EXPECT_EQ(tone_output_state().waiting_notes, 2);
  clock.advance(1);  // the gap is taken and is in its only, last period
  EXPECT_EQ(tone_output_state().remaining_periods, 1);
  EXPECT_TRUE(output_busy());
  clock.advance(1);  // first note taken: 3 periods remain, one note waits
  EXPECT_TRUE(output_busy());
  clock.advance(2);  // its last period, one note waiting
  EXPECT_EQ(tone_output_state().remaining_periods, 1);
  EXPECT_EQ(tone_output_state().waiting_notes, 1);
  EXPECT_FALSE(output_busy());
  // Gap records are not waiting notes.
  stop_output();
  for (int i = 0; i < 5; ++i) ASSERT_EQ(append_gap(3), AppendResult::appended);
  EXPECT_EQ(tone_output_state().waiting_notes, 0);
  EXPECT_FALSE(output_busy());
}

TEST_F(ToneQueueTest, QueueHoldsThirtyEightRecords) {
  for (int i = 0; i < queue_capacity; ++i) ASSERT_EQ(append_note(1000, 1), AppendResult::appended);
  EXPECT_EQ(append_note(1000, 1), AppendResult::queue_full);
  EXPECT_EQ(append_gap(1), AppendResult::queue_full);
  EXPECT_EQ(append_note(20, 1), AppendResult::queue_full);  // full is looked at first
  EXPECT_EQ(tone_output_state().waiting_records, queue_capacity);
  stop_output();
  EXPECT_EQ(append_note(20, 1), AppendResult::bad_frequency);
  EXPECT_EQ(tone_output_state().waiting_records, 0);
}

TEST_F(ToneQueueTest, BackgroundWaitsOnlyForRoom) {
  set_playback_mode(PlaybackMode::background);
  for (int i = 0; i < queue_capacity; ++i) sound_tone(1000, 1.0f);
  EXPECT_EQ(clock.now_period(), 0u);  // no waiting while there is room
  // The first record has not been taken yet: 38 wait. The 39th waits until
  // the timer side takes one, at the first period.
  sound_tone(2000, 1.0f);
  EXPECT_EQ(clock.now_period(), 1u);
  sound_tone(2000, 1.0f);  // the next room comes when the first has sounded
  EXPECT_EQ(clock.now_period(), 34u);
  EXPECT_EQ(play_out().size(), 40u);
}

TEST_F(ToneQueueTest, ZeroDurationSilencesAtOnce) {
  for (int i = 0; i < 2; ++i) sound_tone(440, 1.0f);  // both return at once
  clock.advance(10);
  sound_tone(440, 0.0f);
  ToneOutputState state = tone_output_state();
  EXPECT_FALSE(state.active);
  EXPECT_EQ(state.waiting_records, 0);
  EXPECT_EQ(state.remaining_periods, 0);
  ASSERT_EQ(speaker.offs.size(), 1u);
  EXPECT_EQ(speaker.offs[0], 11u);  // right after the last period played
  // The queue starts afresh with the next tone.
  sound_tone(880, 1.0f);
  clock.run_until_idle();
  EXPECT_EQ(speaker.played.back().record.divisor, 1193180 / 880);
  EXPECT_EQ(speaker.played.back().period, 11u);
}

TEST_F(ToneQueueTest, EndingTheRunSilencesTheOutput) {
  sound_tone(440, 1.0f);
  sound_tone(440, 1.0f);
  EXPECT_EQ(error_of([] { end_program(); }), -1);
  EXPECT_FALSE(tone_output_state().active);
  EXPECT_EQ(tone_output_state().waiting_records, 0);
}

}  // namespace
