// An hour of Calcophony on the virtual clock: F10, then no key until the
// clock has passed one hour, then a key that stops it, then Esc. Over the
// hour the heap does not grow, every record begins in the period in which
// the one before it ended, and the random stream is exactly the one the
// generator gives: one number for every random sound key, forty more for
// every Blurp (Y), checked against a replica of the generator kept here.
#include <gtest/gtest.h>
#include <malloc.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>

#include "console/keyboard.h"
#include "console/numeric.h"
#include "console/text_console.h"
#include "control/interactive_loop.h"
#include "control/menu_screen.h"
#include "sounds/music_strings.h"
#include "test_support.h"
#include "tone/music.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define BLORFT_SANITIZED_HEAP 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define BLORFT_SANITIZED_HEAP 1
#endif
#endif
#ifdef BLORFT_SANITIZED_HEAP
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace {

// 3600 s at 1,193,180 / 2048 periods a second.
constexpr std::uint64_t one_hour = 2097396;
// The heap is measured from here on, once every sound has played as well.
constexpr std::uint64_t warm_up = one_hour / 12;
constexpr std::uint32_t seed_state = 0x2A5F17;
constexpr int calcophony_echo_column = 44;
constexpr int echo_column = 55;

// Bytes of the heap in use (the sanitizers keep their own heap).
std::size_t heap_in_use() {
#ifdef BLORFT_SANITIZED_HEAP
  return __sanitizer_get_current_allocated_bytes();
#else
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
#endif
}

// The generator, written out again: a 24-bit state, state x FD43FDh +
// C39EC3h; a sound key is 65 + floor(52 r), past Z moved into the small
// letters.
struct ReplicaGenerator {
  std::uint32_t state;
  std::uint32_t next() {
    state = static_cast<std::uint32_t>((std::uint64_t{state} * 0xFD43FD + 0xC39EC3) & 0xFFFFFF);
    return state;
  }
  char next_key() {
    unsigned code = 65 + static_cast<unsigned>((std::uint64_t{next()} * 52) >> 24);
    if (code > 90) code += 6;
    return static_cast<char>(code);
  }
};

// Checks every record as the timer side takes it and counts it; keeps
// nothing, so that an hour of records costs no memory.
class CheckingSpeaker final : public Speaker {
 public:
  std::uint64_t records = 0, sounding_periods = 0, bad_records = 0, breaks = 0;
  std::uint64_t first_break = 0;  // period of the first record not back to back
  std::uint64_t next_start = 0;   // period in which the sounding record ends
  std::uint64_t offs = 0, last_off = 0;

  void record_started(std::uint64_t period, const ToneRecord& record) override {
    const bool silent = record.divisor == silent_divisor;
    if (record.periods == 0 || record.kind > 1 || (record.kind == 0 && !silent) ||
        (!silent && (record.divisor < timer_input_hz / 32767 || record.divisor > timer_input_hz / 37)))
      ++bad_records;
    if (records > 0 && period != next_start && breaks++ == 0) first_break = period;
    next_start = period + record.periods;
    ++records;
    sounding_periods += record.periods;
  }
  void speaker_off(std::uint64_t period) override {
    ++offs;
    last_off = period;
  }
};

// The user: F10, no key for an hour, a key, then Esc once the last sound has
// played. Every poll in Calcophony checks the key echoed by the pass before
// against the replica and keeps the replica in step with what that key drew.
class HourOfCalcophony final : public KeySource {
 public:
  explicit HourOfCalcophony(VirtualClock& clock) : clock_(clock) {}

  ReplicaGenerator replica{seed_state};
  std::uint64_t random_keys = 0, blurps = 0, wrong_echoes = 0;
  std::array<bool, 128> seen{};
  int kinds_seen = 0;
  std::size_t heap_at_warm_up = 0, heap_at_end = 0;
  std::uint64_t warm_up_period = 0;
  bool stopped = false, ended = false;

  std::string poll() override {
    if (++polls_ > 10'000'000) throw std::logic_error("the loop polls without end");
    switch (step_) {
      case Step::f10:
        step_ = Step::calcophony;
        return std::string{'\0', 'D'};
      case Step::calcophony:
        if (polls_in_calcophony_++ > 0) follow_previous_key(calcophony_echo_column);
        if (warm_up_period == 0 && clock_.now_period() >= warm_up && kinds_seen == 52) {
          warm_up_period = clock_.now_period();
          heap_at_warm_up = heap_in_use();
        }
        if (clock_.now_period() < one_hour) return "";
        heap_at_end = heap_in_use();
        step_ = Step::stopped;
        stopped = true;
        return "q";  // thrown away; the last random key plays once more
      case Step::stopped:
        // The key before is echoed behind the prompt and played again.
        if (static_cast<char>(screen_cell(24, echo_column).character) != last_key_) ++wrong_echoes;
        if (last_key_ == 'Y') replica_blurp();
        clock_.run_until_idle();
        step_ = Step::esc;
        ended = true;
        return "\x1B";
      case Step::esc:
        break;
    }
    throw std::logic_error("poll after Esc");
  }
  void wait() override { throw std::logic_error("the loop waits although a key is there"); }

 private:
  enum class Step { f10, calcophony, stopped, esc };

  void replica_blurp() {
    ++blurps;
    for (int i = 0; i < 40; ++i) replica.next();
  }
  void follow_previous_key(int column) {
    last_key_ = replica.next_key();
    ++random_keys;
    if (static_cast<char>(screen_cell(24, column).character) != last_key_) ++wrong_echoes;
    const auto k = static_cast<std::size_t>(last_key_);
    if (!seen[k]) {
      seen[k] = true;
      ++kinds_seen;
    }
    if (last_key_ == 'Y') replica_blurp();
  }

  VirtualClock& clock_;
  Step step_ = Step::f10;
  std::uint64_t polls_ = 0, polls_in_calcophony_ = 0;
  char last_key_ = 0;
};

TEST(SoakTest, AnHourOfCalcophonyRunsSteadyAndBackToBack) {
  watch_run_end();
  CheckingSpeaker speaker;
  VirtualClock clock{&speaker};
  set_tone_clock(&clock);
  tone_output_reset();
  store_music_strings();
  music_state() = MusicState{};
  set_random_state(seed_state);
  console_setup_detached();
  draw_menu_screen();
  current_key.clear();
  calcophony_on = false;
  random_run_count = 0;

  HourOfCalcophony user(clock);
  set_key_source(&user);
  EXPECT_THROW(run_interactive_loop(), RunEnded);
  set_key_source(nullptr);
  set_tone_clock(nullptr);

  EXPECT_EQ(failure_code(), 0);
  ASSERT_TRUE(user.ended) << "the loop did not reach the Esc";
  EXPECT_GE(clock.now_period(), one_hour);

  // The random stream.
  EXPECT_EQ(user.wrong_echoes, 0u);
  EXPECT_EQ(random_state(), user.replica.state);
  EXPECT_GT(user.random_keys, 500u);
  EXPECT_GT(user.blurps, 0u);

  // Back to back from the first record to the last, silence only at the end.
  EXPECT_EQ(speaker.bad_records, 0u);
  EXPECT_EQ(speaker.breaks, 0u) << "first record not back to back in period " << speaker.first_break;
  EXPECT_EQ(speaker.offs, 1u);
  EXPECT_EQ(speaker.last_off, speaker.next_start);
  EXPECT_GE(speaker.sounding_periods, one_hour);

  // The heap, from the warm-up (every one of the 52 sounds has played) to
  // the end of the hour.
  ASSERT_NE(user.warm_up_period, 0u) << "not every sound played within the hour";
  EXPECT_LE(user.heap_at_end, user.heap_at_warm_up)
      << "the heap grew by " << user.heap_at_end - user.heap_at_warm_up << " bytes";

  std::printf("soak: %llu periods (%.1f s), %llu records, %llu random sound keys, %llu Blurps, "
              "warm-up to period %llu, heap %zu bytes then %zu bytes\n",
              static_cast<unsigned long long>(clock.now_period()),
              static_cast<double>(clock.now_period()) * cycles_per_period / timer_input_hz,
              static_cast<unsigned long long>(speaker.records),
              static_cast<unsigned long long>(user.random_keys), static_cast<unsigned long long>(user.blurps),
              static_cast<unsigned long long>(user.warm_up_period), user.heap_at_warm_up, user.heap_at_end);
}

}  // namespace
