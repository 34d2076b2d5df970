// The real-time clock: the real timer thread, without a device (monotonic
// pacing) and against a simulated device that pulls buffers from the same
// callback as the sound device does. The checks are about order, periods
// and sample positions; wall-clock time only bounds from below, since a
// loaded machine can make everything later but never earlier.
#include "platform/realtime_clock.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <new>
#include <thread>
#include <vector>

#include "tests/allocation_counter.h"
#include "tests/realtime_allowed.h"
#include "tests/test_support.h"
#include "tone/voice.h"

// Allocations (tests/allocation_counter.h) and locks taken on a thread
// while it counts them: the simulated device counts those of its pulls.
// The build links this test with every call of the system's mutex lock
// going through the wrappers below (the linker's --wrap), so that a lock
// taken anywhere in the code under test, whichever kind of mutex it is, is
// counted.
namespace {
std::atomic<std::uint64_t> locks_counted{0};
}  // namespace

extern "C" {
int __real_pthread_mutex_lock(pthread_mutex_t* mutex);
int __real_pthread_mutex_trylock(pthread_mutex_t* mutex);
int __wrap_pthread_mutex_lock(pthread_mutex_t* mutex) {
  if (counting_allocations) locks_counted.fetch_add(1, std::memory_order_relaxed);
  return __real_pthread_mutex_lock(mutex);
}
int __wrap_pthread_mutex_trylock(pthread_mutex_t* mutex) {
  if (counting_allocations) locks_counted.fetch_add(1, std::memory_order_relaxed);
  return __real_pthread_mutex_trylock(mutex);
}
}

namespace {

using Clock = std::chrono::steady_clock;
constexpr double period_seconds = 2048.0 / 1193180.0;

// A tone output on a fresh real-time clock whose speaker changes are also
// recorded.
class RealtimeToneTest : public ::testing::Test {
 protected:
  RecordingSpeaker observed;
  std::unique_ptr<RealtimeClock> clock = std::make_unique<RealtimeClock>();
  void SetUp() override {
    watch_run_end();
    clock->set_observer(&observed);
    set_tone_clock(clock.get());
    tone_output_reset();
  }
  void TearDown() override {
    stop_output();
    set_tone_clock(nullptr);
  }
  void play_out() {
    while (tone_output_state().active) clock->wait_for_timer();
  }
};

// A sound device of its own thread that pulls `frames` frames at a time at
// `pace` times the rate it declares, and keeps everything it pulled. With a
// `stall`, it pulls `stall_after` times and then nothing for that long: once
// at its start, as a sound server slow to start a new stream, or later, as
// one that hangs for a while.
struct DeviceStart {
  bool for_waiting_sound = false;  // opened for a sound that has begun
  int burst = 1;                   // pulls at once as it starts, as some servers take
  int lost_frames = 0;             // its first frames may go unheard, as some servers leave them out
};

class SimulatedDevice {
 public:
  SimulatedDevice(RealtimeClock& clock, int rate, int frames, double pace = 1.0,
                  std::chrono::milliseconds stall = std::chrono::milliseconds(0), int stall_after = 1,
                  DeviceStart start = {})
      : clock_(clock), frames_(frames) {
    samples_.reserve(static_cast<std::size_t>(rate) * 30);
    clock.prepare_device(rate, frames, start.for_waiting_sound);
    clock.attach_device(rate, frames, start.lost_frames);
    thread_ = std::thread([this, rate, pace, stall, stall_after, start] {
      std::vector<std::int16_t> buffer(frames_);
      auto due = Clock::now();
      for (int pulls = 1; !stop_; ++pulls) {
        counting_allocations = true;
        clock_.pull(buffer.data(), frames_);
        counting_allocations = false;
        if (samples_.size() + frames_ <= samples_.capacity())
          samples_.insert(samples_.end(), buffer.begin(), buffer.end());
        due += std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(frames_ / (rate * pace)));
        if (pulls == stall_after) due += stall;
        if (pulls >= start.burst) std::this_thread::sleep_until(due);
      }
    });
  }
  ~SimulatedDevice() { stop(); }
  // Stops pulling; afterwards the samples may be read.
  const std::vector<std::int16_t>& stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    return samples_;
  }
  // Sleeps until the device has pulled `frame`.
  void wait_until_pulled(double frame) {
    while (static_cast<double>(clock_.frames_pulled()) < frame) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }

 private:
  RealtimeClock& clock_;
  int frames_;
  std::vector<std::int16_t> samples_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Zero crossings of the square wave, in (fractional) frames: only where the
// samples go from one side's level to the other's, not the small ringing
// around silence of a band-limited start or stop.
std::vector<double> crossings(const std::vector<std::int16_t>& x) {
  const double level = 2000.0;  // the wave's level is about 6,900
  std::vector<double> at;
  int side = 0;
  double zero = 0.0;  // the last sign change
  for (std::size_t i = 1; i < x.size(); ++i) {
    double a = x[i - 1], b = x[i];
    if ((a < 0 && b >= 0) || (a > 0 && b <= 0)) zero = i - 1 + a / (a - b);
    const int now = b > level ? 1 : b < -level ? -1 : 0;
    if (now == 0 || now == side) continue;
    if (side != 0) at.push_back(zero);
    side = now;
  }
  return at;
}

bool back_to_back(const std::vector<PlayedRecord>& played) {
  for (std::size_t i = 1; i < played.size(); ++i)
    if (played[i].period != played[i - 1].period + played[i - 1].record.periods) return false;
  return true;
}

TEST_F(RealtimeToneTest, ThreePeriodTonesThroughADeviceJoinWithoutAGap) {
  // Foreground mode, tones of 2 time units (3 periods) alternating between
  // divisors 512 and 1024: every edge of the wave falls on a multiple of 256
  // cycles from the first record's start, so the samples show to the cycle
  // whether each record begins exactly where the one before ended.
  const int rate = 48000, records = 40;
  SimulatedDevice device(*clock, rate, 1024);
  // A run that the machine disturbed (the program woken too late to keep
  // the queue filled, or the timer side later than the lead) proves nothing
  // about the device path; it is played again, a few times at most.
  const int attempts = 10;
  int attempt = 0;
  double quiet_from = 0.0;  // where the samples of this run begin to matter
  for (; attempt < attempts; ++attempt) {
    if (attempt > 0) {
      quiet_from = clock->sample_of_period(observed.offs.back()) + 400;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    observed.played.clear();
    observed.offs.clear();
    std::uint64_t late_before = clock->late_changes();
    for (int r = 0; r < records; ++r) sound_tone(r % 2 ? 1165 : 2330, 2.0f / 22.0f);
    play_out();
    ASSERT_EQ(observed.played.size(), static_cast<std::size_t>(records));
    if (back_to_back(observed.played) && clock->late_changes() == late_before) break;
  }
  ASSERT_LT(attempt, attempts) << "the queue ran dry or changes came late in every run";
  RecordProperty("attempts", attempt + 1);
  for (const PlayedRecord& p : observed.played) ASSERT_EQ(p.record.periods, 3);
  EXPECT_EQ(observed.played[0].record.divisor, 512);
  EXPECT_EQ(observed.played[1].record.divisor, 1024);

  const std::uint64_t first = observed.played[0].period;
  const double origin = clock->sample_of_period(first);
  const double end = clock->sample_of_period(first + 3 * records);
  device.wait_until_pulled(end + 2048);
  const std::vector<std::int16_t>& x = device.stop();

  std::vector<double> expected;
  for (int r = 0; r < records; ++r) {
    int half = r % 2 ? 512 : 256;
    for (int c = half; c <= 6144; c += half) expected.push_back(r * 6144.0 + c);
  }
  expected.pop_back();  // where the last record ends the wave stops, it does not turn
  std::vector<double> found;
  for (double s : crossings(x)) {
    double cycles = (s - origin) * 1193180.0 / rate;
    if (cycles > 1.0 && cycles < records * 6144.0 + 128.0) found.push_back(cycles);
  }
  ASSERT_EQ(found.size(), expected.size());
  for (std::size_t i = 0; i < found.size(); ++i) ASSERT_NEAR(found[i], expected[i], 8.0) << "edge " << i;
  // Silence before the first record and after the last one, but for the
  // spread of the band-limited start and stop.
  for (auto i = static_cast<std::size_t>(quiet_from); i + SquareSynth::step_half_width < static_cast<std::size_t>(origin); ++i)
    ASSERT_EQ(x[i], 0) << "frame " << i;
  for (std::size_t i = static_cast<std::size_t>(end) + 200; i < x.size(); ++i) ASSERT_EQ(x[i], 0) << "frame " << i;
}

// Tones whose every record boundary falls on an edge of the square wave
// (their periods of 2048 cycles are whole numbers of half-cycles), so that
// the samples show to the cycle where each record begins and ends.
struct EdgeTone {
  std::int16_t frequency;
  int units;
};

// Where the edges of `tones` fall, in cycles from the first one's start.
std::vector<double> edges_of(const std::vector<EdgeTone>& tones) {
  std::vector<double> at;
  double start = 0.0;
  for (const EdgeTone& t : tones) {
    const double half = divisor_for_frequency(t.frequency) / 2.0;
    const double length = periods_for_units(static_cast<std::uint32_t>(t.units)) * 2048.0;
    for (double c = half; c <= length; c += half) at.push_back(start + c);
    start += length;
  }
  at.pop_back();  // where the last record ends the wave stops, it does not turn
  return at;
}

// Plays `tones` in foreground mode through `device` (a run the machine
// disturbed, with the queue run dry or a change come late, is played again,
// a few times at most) and checks every edge of the samples heard.
void expect_edges_heard(RealtimeClock& clock, RecordingSpeaker& observed, SimulatedDevice& device,
                        const std::vector<EdgeTone>& tones, int rate) {
  const int attempts = 10;
  int attempt = 0;
  for (; attempt < attempts; ++attempt) {
    if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    observed.played.clear();
    observed.offs.clear();
    const std::uint64_t late_before = clock.late_changes();
    for (const EdgeTone& t : tones) sound_tone(t.frequency, static_cast<float>(t.units / 22.0));
    while (tone_output_state().active) clock.wait_for_timer();
    ASSERT_EQ(observed.played.size(), tones.size());
    if (back_to_back(observed.played) && clock.late_changes() == late_before) break;
  }
  ASSERT_LT(attempt, attempts) << "the queue ran dry or changes came late in every run";
  const std::uint64_t first = observed.played[0].period;
  const std::uint64_t last = observed.offs.back();
  const double origin = clock.sample_of_period(first);
  device.wait_until_pulled(clock.sample_of_period(last) + 2048);
  const std::vector<std::int16_t>& x = device.stop();

  const std::vector<double> expected = edges_of(tones);
  std::vector<double> found;
  for (double s : crossings(x)) {
    double cycles = (s - origin) * 1193180.0 / rate;
    if (cycles > 1.0 && cycles < expected.back() + 128.0) found.push_back(cycles);
  }
  ASSERT_EQ(found.size(), expected.size());
  for (std::size_t i = 0; i < found.size(); ++i) ASSERT_NEAR(found[i], expected[i], 8.0) << "edge " << i;
}

// A speaker that holds the timer side up for `stall` when it takes the
// records numbered in `stall_at`, as a thread the machine runs late: the
// periods that were due meanwhile then come in one burst.
class StallingSpeaker final : public Speaker {
 public:
  StallingSpeaker(RecordingSpeaker& into, std::vector<std::size_t> stall_at, std::chrono::milliseconds stall)
      : into_(into), stall_at_(std::move(stall_at)), stall_(stall) {}
  void record_started(std::uint64_t period, const ToneRecord& record) override {
    into_.record_started(period, record);
    if (std::find(stall_at_.begin(), stall_at_.end(), into_.played.size() - 1) != stall_at_.end())
      std::this_thread::sleep_for(stall_);
  }
  void speaker_off(std::uint64_t period) override { into_.speaker_off(period); }

 private:
  RecordingSpeaker& into_;
  std::vector<std::size_t> stall_at_;
  std::chrono::milliseconds stall_;
};

TEST_F(RealtimeToneTest, ATimerSideRunningLateLetsTheProgramKeepTheQueueFilled) {
  // Tones of 3 periods in foreground mode keep at most two records ahead.
  // Held up for 12 ms (7 periods), the timer side must not run through the
  // records the program had queued and let the output go idle before the
  // program, woken in the burst, has appended the next one: on time it
  // would have had a period for that.
  StallingSpeaker stalling(observed, {6, 15, 24}, std::chrono::milliseconds(12));
  clock->set_observer(&stalling);
  const int records = 32;
  for (int r = 0; r < records; ++r) sound_tone(r % 2 ? 1165 : 2330, 2.0f / 22.0f);
  play_out();
  ASSERT_EQ(observed.played.size(), static_cast<std::size_t>(records));
  EXPECT_TRUE(back_to_back(observed.played));
  EXPECT_EQ(observed.offs.size(), 1u) << "the output went idle in the middle";
  clock->set_observer(&observed);
}

TEST_F(RealtimeToneTest, ASoundFromSilenceOfShortRecordsIsHeardBackToBack) {
  // From silence the time base moves ahead so that the first record sounds
  // at the device's next pull, and the timer side runs the periods it
  // skipped at once: a burst of up to a lead's worth of periods, through
  // which the program, two records ahead, must keep the queue filled. Each
  // sound starts at another moment within the device's buffer.
  SimulatedDevice device(*clock, 48000, 1024);
  device.wait_until_pulled(48000);  // a second to settle the time base
  const std::uint64_t late_before = clock->late_changes();
  for (int i = 0; i < 8; ++i) {
    SCOPED_TRACE(i);
    std::this_thread::sleep_for(std::chrono::microseconds(60000 + 2730 * i));
    observed.played.clear();
    observed.offs.clear();
    for (int r = 0; r < 24; ++r) sound_tone(r % 2 ? 1165 : 2330, 2.0f / 22.0f);
    play_out();
    ASSERT_EQ(observed.played.size(), 24u);
    EXPECT_TRUE(back_to_back(observed.played));
    EXPECT_EQ(observed.offs.size(), 1u) << "the output went idle in the middle";
  }
  device.stop();
  EXPECT_EQ(clock->late_changes(), late_before);
}

TEST_F(RealtimeToneTest, ARestBeforeTheOutputRestartsKeepsItsLength) {
  // A tone, then a rest that ends the queue; the output goes idle and the
  // program starts the next tone at once. The rest is still ahead of what
  // the device has played: the next tone must not move up to the device's
  // next pull and cut into it, however silent it is.
  SimulatedDevice device(*clock, 48000, 512);
  device.wait_until_pulled(48000);
  append_note(1000, 20);  // 30 periods
  append_note(0, 11);     // a rest of 16 periods
  start_output();
  play_out();
  sound_tone(2000, 1.0f);  // 33 periods
  play_out();
  ASSERT_EQ(observed.played.size(), 3u);
  device.wait_until_pulled(clock->sample_of_period(observed.offs.back()) + 2048);
  const std::vector<std::int16_t>& x = device.stop();
  const double frames_per_period = 2048.0 * 48000 / 1193180;

  std::size_t first = 0;
  while (first < x.size() && std::abs(x[first]) < 3000) ++first;
  std::size_t end = first;  // the end of the first tone
  while (end + 1 < x.size() && (std::abs(x[end]) > 3000 || std::abs(x[end + 1]) > 3000)) ++end;
  std::size_t second = end + 1;
  while (second < x.size() && std::abs(x[second]) < 3000) ++second;
  ASSERT_LT(second, x.size()) << "the second tone was not heard";
  const double rest = static_cast<double>(observed.played[2].period - observed.played[1].period) * frames_per_period;
  EXPECT_NEAR(static_cast<double>(end - first), 30 * frames_per_period, 3.0);
  EXPECT_NEAR(static_cast<double>(second - end), rest, 3.0) << "the rest of " << rest / frames_per_period
                                                             << " periods was heard for "
                                                             << (second - end) / frames_per_period;
}

TEST_F(RealtimeToneTest, ADeviceWhoseClockIsFivePercentOffHearsEveryRecordAtItsLength) {
  // Long records (297 periods, about 0.51 s, through which the timer thread
  // sleeps) and short ones (6 periods), played on a device that pulls 5 %
  // faster or slower than the rate it declares: the time base follows its
  // clock, so no record comes late or leaves a gap.
  std::vector<EdgeTone> tones;
  for (int i = 0; i < 4; ++i) tones.push_back({static_cast<std::int16_t>(i % 2 ? 2330 : 1165), 198});
  for (int i = 0; i < 16; ++i) tones.push_back({static_cast<std::int16_t>(i % 2 ? 4660 : 2330), 4});
  for (double pace : {1.05, 0.95}) {
    SCOPED_TRACE(pace);
    SimulatedDevice device(*clock, 48000, 256, pace);
    expect_edges_heard(*clock, observed, device, tones, 48000);
    if (HasFatalFailure()) return;
    // Back at rest for the next device.
    clock->detach_device();
  }
}

TEST_F(RealtimeToneTest, TheTimeBaseFollowsTheDevicesClock) {
  // A device whose clock runs 5% fast: the timer side keeps pace with it,
  // staying its lead ahead of what the device has pulled.
  SimulatedDevice device(*clock, 48000, 512, 1.05);
  append_note(440, 65535);
  start_output();
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  double ahead = clock->sample_of_period(clock->now_period()) - static_cast<double>(clock->frames_pulled());
  stop_output();
  device.stop();
  // Left on the monotonic clock it would trail the device by some 3,600 frames.
  EXPECT_GT(ahead, -2.0 * 512);
  EXPECT_LT(ahead, clock->lead_frames() + 2.0 * 512);
}

TEST_F(RealtimeToneTest, ADeviceThatComesLateHearsTheSoundFromItsStart) {
  // Two records sound before the device is there; it plays them whole,
  // later by the time it took to come, and is back at its ordinary lead
  // once the output has fallen silent.
  append_note(1000, 40);  // 60 periods
  append_note(500, 40);
  start_output();
  std::this_thread::sleep_for(std::chrono::milliseconds(60));
  ASSERT_TRUE(tone_output_state().active);
  SimulatedDevice device(*clock, 48000, 512);
  play_out();
  ASSERT_EQ(observed.played.size(), 2u);
  std::this_thread::sleep_for(std::chrono::milliseconds(150));  // silence
  sound_tone(2000, 4.0f);
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  const double ahead = clock->sample_of_period(clock->now_period()) - static_cast<double>(clock->frames_pulled());
  play_out();
  device.wait_until_pulled(clock->sample_of_period(observed.offs.back()) + 1024);
  const std::vector<std::int16_t>& x = device.stop();

  EXPECT_GT(ahead, -512.0);
  EXPECT_LT(ahead, clock->lead_frames() + 2.0 * 512);
  // The first sound: both records whole, at their pitches, one after the other.
  std::size_t onset = 0;
  while (onset < x.size() && x[onset] == 0) ++onset;
  const double record = 60 * 2048.0 * 48000 / 1193180;
  ASSERT_LT(onset + 2 * record, x.size());
  auto pitch = [&](double from, double to) {
    int count = 0;
    for (auto i = static_cast<std::size_t>(from) + 1; i < static_cast<std::size_t>(to); ++i)
      if ((x[i - 1] < 0) != (x[i] < 0)) ++count;
    return count / 2.0 / ((to - from) / 48000.0);
  };
  EXPECT_NEAR(pitch(onset + 0.1 * record, onset + 0.9 * record), 1193180.0 / 1193, 20.0);
  EXPECT_NEAR(pitch(onset + 1.1 * record, onset + 1.9 * record), 1193180.0 / 2386, 20.0);
  std::size_t end = onset;
  while (end + 1 < x.size() && (x[end] != 0 || x[end + 1] != 0)) ++end;
  EXPECT_GE(static_cast<double>(end - onset), 2 * record);
  EXPECT_LT(static_cast<double>(end - onset), 2 * record + 200);
}

TEST_F(RealtimeToneTest, ADeviceOpenedForAWaitingSoundHearsItFromItsFirstPull) {
  // A key's sound after the device slept: short records (3 periods, less
  // than a buffer) sound for some milliseconds before the device is open.
  // The first sample the device pulls is the sound's first, and every
  // record comes in time, also from a device that takes two buffers at
  // once as it starts. Records of 20 periods are counted down: the timer
  // side sleeps through most of each while the device opens. A device
  // whose first frames may go unheard (its server leaves them out) has
  // only silence there, and the sound whole right after them.
  struct Sound {
    int records;
    int periods;
  };
  struct Start {
    int burst;
    int lost_frames;
  };
  for (const Sound sound : {Sound{40, 3}, Sound{8, 20}})
  for (const Start start : {Start{1, 0}, Start{2, 0}, Start{1, 144}}) {
    SCOPED_TRACE(testing::Message() << sound.records << " records of " << sound.periods << " periods, burst "
                                    << start.burst << ", " << start.lost_frames << " frames lost");
    observed.played.clear();
    observed.offs.clear();
    const std::uint64_t late_before = clock->late_changes();
    // The device opens on a thread of its own, as the program goes on
    // queueing the sound.
    std::unique_ptr<SimulatedDevice> device;
    std::thread opener([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(6));
      device = std::make_unique<SimulatedDevice>(*clock, 48000, 512, 1.0, std::chrono::milliseconds(0), 1,
                                                 DeviceStart{true, start.burst, start.lost_frames});
    });
    // A tick holds 32 periods (a duration's periods are rounded).
    for (int r = 0; r < sound.records; ++r) sound_tone(r % 2 ? 1165 : 2330, static_cast<float>(sound.periods) / 32.0f);
    play_out();
    opener.join();
    device->wait_until_pulled(clock->sample_of_period(observed.offs.back()) + 1024);
    const std::vector<std::int16_t>& x = device->stop();
    clock->detach_device();
    ASSERT_EQ(observed.played.size(), static_cast<std::size_t>(sound.records));
    EXPECT_TRUE(back_to_back(observed.played));
    EXPECT_EQ(observed.offs.size(), 1u) << "the output went idle in the middle";
    EXPECT_EQ(clock->late_changes(), late_before);
    std::size_t onset = 0;
    while (onset < x.size() && std::abs(x[onset]) < 3000) ++onset;
    ASSERT_LT(onset, x.size());
    for (int i = 0; i < start.lost_frames; ++i) ASSERT_EQ(x[static_cast<std::size_t>(i)], 0) << "frame " << i;
    // The band-limited start is centred half a step in.
    EXPECT_LE(static_cast<double>(onset), start.lost_frames + SquareSynth::step_half_width + 2.0);
    std::size_t end = onset;
    while (end + 1 < x.size() && (std::abs(x[end]) > 3000 || std::abs(x[end + 1]) > 3000)) ++end;
    double periods = 0;
    for (const auto& played : observed.played) periods += played.record.periods;
    EXPECT_NEAR(periods / sound.records, sound.periods, 1.0);
    EXPECT_NEAR(static_cast<double>(end - onset), periods * 2048.0 * 48000 / 1193180, 3.0);
  }
}

TEST_F(RealtimeToneTest, APullTakesNoLockAndAllocatesNothing) {
  // Through a device that comes for a waiting sound, plays on, stalls for
  // longer than it may catch up (so it takes up the sound where the timer
  // side stands), and plays on again; through one that comes in the middle
  // of a sound (and catches it up), stalls for less (and takes the sound up
  // where the timer side stands as well) and plays on; and through one in
  // the speaker voice whose sound server drops 8 ms (which the sound
  // skips), with sounds that start from silence: no pull takes a lock or
  // allocates memory.
  struct Case {
    const char* what;
    DeviceStart start;
    std::chrono::milliseconds stall;
    int stall_after = 20;
    Voice voice = Voice::square;
    bool skips = false;  // the stall is a dropout that the sound skips
  };
  for (const Case& c : {Case{"for a waiting sound, a long stall", DeviceStart{true, 1}, std::chrono::milliseconds(700)},
                        Case{"in a sound, a short stall", DeviceStart{false, 1}, std::chrono::milliseconds(300)},
                        Case{"in the speaker voice, a dropout", DeviceStart{false, 1}, std::chrono::milliseconds(8), 120,
                             Voice::speaker, true}}) {
    SCOPED_TRACE(c.what);
    set_run_voice(c.voice);  // the voice of the synthesizer that the device's preparation makes
    observed.played.clear();
    observed.offs.clear();
    const std::uint64_t allocations_before = allocations_counted.load(), locks_before = locks_counted.load();
    const std::uint64_t dropouts_before = clock->dropouts();
    for (int r = 0; r < 3; ++r) sound_tone(r % 2 ? 1165 : 2330, 2.0f / 22.0f);
    if (!c.start.for_waiting_sound) sound_tone(1000, 2.0f);
    std::unique_ptr<SimulatedDevice> device;
    std::thread opener([&] {
      device = std::make_unique<SimulatedDevice>(*clock, 48000, 512, 1.0, c.stall, c.stall_after, c.start);
    });
    for (int r = 3; r < 40; ++r) sound_tone(r % 2 ? 1165 : 2330, 2.0f / 22.0f);
    sound_tone(1000, 30.0f);  // about 1.6 s, through the stall
    for (int r = 0; r < 40; ++r) sound_tone(r % 2 ? 1165 : 2330, 2.0f / 22.0f);
    play_out();
    opener.join();
    for (int i = 0; i < 3; ++i) {
      // Sounds from silence, which move up to the device's next pull.
      std::this_thread::sleep_for(std::chrono::milliseconds(120));
      sound_tone(2000, 1.0f);
      play_out();
    }
    device->wait_until_pulled(clock->sample_of_period(observed.offs.back()) + 1024);
    device->stop();
    clock->detach_device();
    EXPECT_GT(clock->frames_pulled(), 48000);
    set_run_voice(Voice::square);
    EXPECT_EQ(clock->dropouts() - dropouts_before, c.skips ? 1u : 0u);
    EXPECT_EQ(allocations_counted.load() - allocations_before, 0u);
    EXPECT_EQ(locks_counted.load() - locks_before, 0u);
  }
}

TEST_F(RealtimeToneTest, ADeviceThatTakesTwoBuffersAsItStartsHearsEveryRecordInTime) {
  // A sound begun before the device came (a command-line run at its start)
  // of records shorter than a buffer, through a device that pulls two
  // buffers at once as it starts: every change reaches the synthesizer
  // before the pull that renders it. Each attempt starts afresh, with a
  // new clock; a run that the machine disturbed (the timer side woken
  // later than the lead's margin) is played again, a few times at most.
  const int attempts = 10;
  int attempt = 0;
  for (; attempt < attempts; ++attempt) {
    if (attempt > 0) {
      stop_output();
      clock = std::make_unique<RealtimeClock>();
      clock->set_observer(&observed);
      set_tone_clock(clock.get());
      tone_output_reset();
      observed.played.clear();
      observed.offs.clear();
    }
    for (int r = 0; r < 3; ++r) sound_tone(r % 2 ? 1165 : 2330, 2.0f / 22.0f);
    std::this_thread::sleep_for(std::chrono::milliseconds(6));
    SimulatedDevice device(*clock, 48000, 512, 1.0, std::chrono::milliseconds(0), 1, DeviceStart{false, 2});
    for (int r = 3; r < 40; ++r) sound_tone(r % 2 ? 1165 : 2330, 2.0f / 22.0f);
    play_out();
    device.wait_until_pulled(clock->sample_of_period(observed.offs.back()) + 1024);
    device.stop();
    ASSERT_EQ(observed.played.size(), 40u);
    if (back_to_back(observed.played) && clock->late_changes() == 0) break;
  }
  EXPECT_LT(attempt, attempts) << "the queue ran dry or changes came late in every run";
  RecordProperty("attempts", attempt + 1);
}

TEST_F(RealtimeToneTest, ASoundFromSilenceStartsAtTheDevicesNextPull) {
  // A key's sound need not wait out the lead: from silence, its first record
  // sounds where the device's next pull begins (a pull that is under way
  // when the output starts may come first), whatever the moment within the
  // device's buffer; and it keeps its length. The record outlasts the pull,
  // so nothing else need be queued in time for it.
  const int buffer = 256;
  SimulatedDevice device(*clock, 48000, buffer);
  device.wait_until_pulled(48000);  // a second to settle the time base
  std::vector<std::int64_t> called;
  for (int i = 0; i < 8; ++i) {
    // A different moment within the device's buffer each time.
    std::this_thread::sleep_for(std::chrono::microseconds(200000 + 1370 * i));
    called.push_back(clock->frames_pulled());
    sound_tone(1000, 2.0f);  // 66 periods
    play_out();
  }
  device.wait_until_pulled(clock->sample_of_period(observed.offs.back()) + 2048);
  const std::vector<std::int16_t>& x = device.stop();
  const double record = 66 * 2048.0 * 48000 / 1193180;
  std::size_t from = 0;
  for (int i = 0; i < 8; ++i) {
    SCOPED_TRACE(i);
    std::size_t onset = static_cast<std::size_t>(called[i]);
    while (onset < x.size() && std::abs(x[onset]) < 3000) ++onset;
    ASSERT_LT(onset, x.size());
    ASSERT_GE(onset, from);
    // `called` is where the next pull would begin; the sound is at most
    // one pull later, exactly at a pull's beginning (its band-limited start
    // centred half a step in).
    const double later = static_cast<double>(onset) - called[i] - SquareSynth::step_half_width;
    EXPECT_TRUE(std::abs(later) <= 2.0 || std::abs(later - buffer) <= 2.0) << later << " frames after the next pull";
    std::size_t end = onset;
    while (end < x.size() && (std::abs(x[end]) > 3000 || std::abs(x[end + 1]) > 3000)) ++end;
    EXPECT_NEAR(static_cast<double>(end - onset), record, 3.0);
    from = end;
  }
}

TEST_F(RealtimeToneTest, TheWayOutWaitsForADeviceSlowToStartUntilTheSoundIsHeard) {
  // The device pulls its first buffer and then nothing for 1.5 s, while a
  // tone sounds and the run ends: the way out waits until the device has
  // played what sounded up to the stop, all of it, then returns.
  SimulatedDevice device(*clock, 48000, 256, 1.0, std::chrono::milliseconds(1500));
  sound_tone(1000, 10.0f);  // 330 periods, cut off by the stop
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  stop_output();
  ASSERT_EQ(observed.played.size(), 1u);
  ASSERT_EQ(observed.offs.size(), 1u);
  const Clock::time_point began = Clock::now();
  clock->drain(std::chrono::milliseconds(3000));
  const double waited = std::chrono::duration<double>(Clock::now() - began).count();
  const std::vector<std::int16_t>& x = device.stop();

  EXPECT_GT(waited, 1.0);
  EXPECT_LT(waited, 3.1);
  const double sounded = (observed.offs[0] - observed.played[0].period) * 2048.0 * 48000 / 1193180;
  std::size_t onset = 0;
  while (onset < x.size() && x[onset] == 0) ++onset;
  std::size_t end = x.size();
  while (end > onset && x[end - 1] == 0) --end;
  ASSERT_LT(onset, x.size()) << "nothing was heard";
  EXPECT_NEAR(static_cast<double>(end - onset), sounded, 0.001 * 48000 + SquareSynth::step_half_width);
}

TEST_F(RealtimeToneTest, AfterALongStallTheDeviceHearsTheToneWhereTheTimerSideStands) {
  // The device pulls for half a second, then hangs for 1.2 s while a long
  // tone sounds: when it comes back, the tone is heard again at once, and a
  // stop a little later silences it where the timer side stands, within
  // the lead, as for a device that never stalled.
  const int buffer = 256;
  SimulatedDevice device(*clock, 48000, buffer, 1.0, std::chrono::milliseconds(1200), 94);
  sound_tone(440, 60.0f);  // 1,980 periods, about 3.4 s
  device.wait_until_pulled(94 * buffer + 20 * buffer);
  const std::int64_t stopped_at = clock->frames_pulled();
  stop_output();
  device.wait_until_pulled(static_cast<double>(stopped_at + 60 * buffer));
  const std::vector<std::int16_t>& x = device.stop();
  int loud = 0;
  for (std::size_t i = 94 * buffer + 8 * buffer; i < 94 * buffer + 20 * buffer; ++i)
    if (std::abs(x[i]) > 3000) ++loud;
  EXPECT_GT(loud, 10 * buffer) << "the tone was not heard after the stall";
  const auto quiet_from = static_cast<std::size_t>(stopped_at + clock->lead_frames() + 2 * buffer);
  for (std::size_t i = quiet_from; i < static_cast<std::size_t>(stopped_at + 60 * buffer); ++i)
    ASSERT_EQ(x[i], 0) << "still sounding " << i - stopped_at << " frames after the stop";
}

TEST_F(RealtimeToneTest, AfterADropoutTheSoundIsBackInItsPlaceWithinFiftyMilliseconds) {
  // A low tone sounds while the device pulls; 1.5 s in, its sound server
  // plays 8 ms of silence for a buffer that came late, and from then on the
  // device pulls that much later. What it hears, its samples with the
  // silence put in, keeps every edge of the wave on the grid it had before
  // from 50 ms after the silence on: the dropout costs what it covered.
  const int rate = 48000, buffer = 512, before = 141;
  const std::chrono::milliseconds silence(8);
  SimulatedDevice device(*clock, rate, buffer, 1.0, silence, before);
  sound_tone(37, 80.0f);  // divisor 32,248, 2,640 periods (4.5 s)
  device.wait_until_pulled((before + 150) * buffer);
  std::vector<std::int16_t> heard = device.stop();
  const auto dropout_at = static_cast<std::size_t>(before * buffer);
  const auto silent_frames = static_cast<std::size_t>(silence.count() * rate / 1000);
  heard.insert(heard.begin() + static_cast<std::ptrdiff_t>(dropout_at), silent_frames, std::int16_t{0});

  // The edges' grid: half a period of 16,124 cycles, placed by the edges of
  // the half second before the dropout.
  const double half = 16124.0 * rate / 1193180.0;
  const std::vector<double> edges = crossings(heard);
  double phase = 0.0;
  int placing = 0;
  for (double e : edges)
    if (e > dropout_at - 0.5 * rate && e < dropout_at) {
      phase += std::remainder(e, half);
      ++placing;
    }
  ASSERT_GT(placing, 30);
  phase /= placing;
  const double back_from = static_cast<double>(dropout_at + silent_frames) + 0.05 * rate;
  int checked = 0;
  for (double e : edges)
    if (e >= back_from && e < dropout_at + 1.5 * rate) {
      EXPECT_NEAR(std::remainder(e - phase, half), 0.0, 12.0) << (e - back_from) / rate << " s after the dropout";
      ++checked;
    }
  EXPECT_GT(checked, 100);
  EXPECT_EQ(clock->dropouts(), 1u);
}

TEST_F(RealtimeToneTest, AWayOutWithNothingSoundedDoesNotWait) {
  SimulatedDevice device(*clock, 48000, 256);
  device.wait_until_pulled(2048);
  const Clock::time_point began = Clock::now();
  clock->drain(std::chrono::milliseconds(3000));
  EXPECT_LT(std::chrono::duration<double>(Clock::now() - began).count(), 0.05);
}

TEST_F(RealtimeToneTest, ADeviceLostWhilePlayingLeavesTheOutputPaced) {
  // The device stops pulling in the middle of a run of tones, as a device
  // that is unplugged: the timer side carries on by the monotonic clock,
  // the tones keep their periods and their order, and the run takes its
  // time (the periods, less at most the lead by which the first tone moved
  // up to meet the device's next pull, and nothing like a stall).
  auto device = std::make_unique<SimulatedDevice>(*clock, 48000, 512);
  const int tones = 16;
  const Clock::time_point began = Clock::now();
  for (int i = 0; i < tones; ++i) {
    if (i == 4) device->stop();  // about 0.1 s in
    sound_tone(static_cast<std::int16_t>(700 + 50 * i), 1.0f);  // 33 periods
  }
  play_out();
  const double elapsed = std::chrono::duration<double>(Clock::now() - began).count();
  ASSERT_EQ(observed.played.size(), static_cast<std::size_t>(tones));
  EXPECT_TRUE(back_to_back(observed.played));
  for (int i = 0; i < tones; ++i) EXPECT_EQ(observed.played[i].record.periods, 33);
  EXPECT_GE(elapsed, tones * 33 * period_seconds - clock->lead_frames() / 48000.0 - 0.002);
  EXPECT_LT(elapsed, 10.0);
  device.reset();
}

TEST_F(RealtimeToneTest, WithoutADeviceForegroundWaitsKeepTheirRules) {
  // Tones of 60 time units (90 periods): each call from the third on returns
  // only once the tone before the previous one is in its last period, and
  // the tones come out back to back, each for exactly its periods.
  const int tones = 6;
  std::vector<std::uint64_t> returned;
  const Clock::time_point began = Clock::now();
  for (int i = 0; i < tones; ++i) {
    sound_tone(static_cast<std::int16_t>(500 + 100 * i), 60.0f / 22.0f);
    returned.push_back(clock->now_period());
  }
  play_out();
  const double elapsed = std::chrono::duration<double>(Clock::now() - began).count();

  ASSERT_EQ(observed.played.size(), static_cast<std::size_t>(tones));
  EXPECT_TRUE(back_to_back(observed.played));
  for (int i = 0; i < tones; ++i) {
    EXPECT_EQ(observed.played[i].record.periods, 90);
    EXPECT_EQ(observed.played[i].record.divisor, divisor_for_frequency(static_cast<std::int16_t>(500 + 100 * i)));
  }
  for (int i = 2; i < tones; ++i) {
    EXPECT_GE(returned[i], observed.played[i - 2].period + 89) << "call " << i << " came back too early";
    EXPECT_LT(returned[i], observed.played[i - 1].period + 90) << "call " << i;
  }
  // The output went idle after the last period of the last tone.
  ASSERT_FALSE(observed.offs.empty());
  EXPECT_EQ(observed.offs.back(), observed.played.back().period + 90);
  // Paced by the clock: 540 periods take at least their time.
  EXPECT_GE(elapsed, tones * 90 * period_seconds - 0.002);
  // On an idle output a wait returns at once.
  clock->wait_for_timer();
  EXPECT_FALSE(output_busy());
}

TEST_F(RealtimeToneTest, WithoutADeviceBackgroundWaitsOnlyForRoom) {
  // 45 tones of one clock tick: 38 wait and one sounds before a call must
  // wait for room, which comes when the first record has played out.
  set_playback_mode(PlaybackMode::background);
  std::vector<std::uint64_t> returned;
  for (int i = 0; i < 45; ++i) {
    sound_tone(1000, 1.0f);
    returned.push_back(clock->now_period());
  }
  ASSERT_FALSE(observed.played.empty());
  const std::uint64_t first = observed.played[0].period;
  EXPECT_GE(returned[39], first + 33);
  EXPECT_GE(returned[44], first + 6 * 33);
  play_out();
  EXPECT_EQ(observed.played.size(), 45u);
  EXPECT_TRUE(back_to_back(observed.played));
}

TEST_F(RealtimeToneTest, StoppingInTheMiddleOfALongToneSilencesItWhereTimeStands) {
  // The timer thread sleeps through a long record; a stop still turns the
  // speaker off at the period where real time stands (periods count from
  // the clock's start), and a new tone follows from there.
  set_tone_clock(nullptr);
  const Clock::time_point before_start = Clock::now();
  clock = std::make_unique<RealtimeClock>();
  const Clock::time_point after_start = Clock::now();
  clock->set_observer(&observed);
  set_tone_clock(clock.get());

  sound_tone(440, 100.0f);  // 3,300 periods, about 5.7 s
  ASSERT_TRUE(tone_output_state().active);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const Clock::time_point stop_called = Clock::now();
  stop_output();
  const Clock::time_point stopped = Clock::now();
  ASSERT_EQ(observed.played.size(), 1u);
  ASSERT_EQ(observed.offs.size(), 1u);
  auto periods_between = [](Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double>(to - from).count() / period_seconds;
  };
  EXPECT_GE(static_cast<double>(observed.offs[0]), std::floor(periods_between(after_start, stop_called)));
  EXPECT_LE(static_cast<double>(observed.offs[0]), std::ceil(periods_between(before_start, stopped)) + 1);
  EXPECT_GT(observed.offs[0], observed.played[0].period + 2);
  EXPECT_EQ(tone_output_state().remaining_periods, 0);

  sound_tone(880, 1.0f);
  play_out();
  ASSERT_EQ(observed.played.size(), 2u);
  EXPECT_GE(observed.played[1].period, observed.offs[0]);
  EXPECT_EQ(observed.offs.back(), observed.played[1].period + 33);
}

TEST_F(RealtimeToneTest, TheTimerThreadRunsRealTimeWhereThatIsAllowed) {
  const bool allowed = realtime_scheduling_allowed();
  // The clock has run; where it could not have real time it runs as well.
  sound_tone(1000, 1.0f);
  play_out();
  EXPECT_EQ(clock->timer_thread_realtime(), allowed);
  int policy = -1;
  sched_param param{};
  ASSERT_EQ(pthread_getschedparam(pthread_self(), &policy, &param), 0);
  EXPECT_NE(policy, SCHED_FIFO) << "the program's own thread is left as it was";
}

TEST_F(RealtimeToneTest, ALongToneCountsDownToItsExactEnd) {
  // 400 periods in which the timer thread sleeps, then the next record
  // exactly at its end; the program waits in between without spinning.
  append_note(440, 267);  // 267 + 133 = 400 periods
  append_note(880, 2);
  append_note(660, 2);
  start_output();
  wait_foreground();
  ASSERT_FALSE(observed.played.empty());
  EXPECT_GE(clock->now_period(), observed.played[0].period + 399);
  play_out();
  ASSERT_EQ(observed.played.size(), 3u);
  EXPECT_EQ(observed.played[1].period, observed.played[0].period + 400);
  EXPECT_TRUE(back_to_back(observed.played));
}

}  // namespace
