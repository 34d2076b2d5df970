// End to end through a true audio device: the audio library's file driver,
// which plays in real time into a file of raw 16-bit samples.
// - The built program: what it sounds must be there, the first record of a
//   sound at its pitch and whole, before the device closes at the end of
//   the run; and nothing may reach standard output or error.
// - The device code itself (platform/audio_device.h): an opened device is
//   ready before its first pull and plays no more than one buffer of
//   silence before it, its thread pulls at real-time priority where that
//   is allowed, and once closed it pulls no more.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <pthread.h>
#include <sched.h>
#include <unistd.h>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/audio_device.h"
#include "tests/realtime_allowed.h"

namespace {

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string render_tool() {
  std::string binary = BLORFT_BINARY;
  return binary.substr(0, binary.rfind('/') + 1) + "blorft-render";
}

struct Record {
  long start, kind, periods, divisor;
};

// The records that a command tail plays, from the renderer on the virtual clock.
std::vector<Record> records_of(const std::string& keys, const std::string& dir) {
  const std::string list = dir + "/records.txt";
  std::string command = render_tool() + " --records " + keys + " >" + list + " 2>/dev/null";
  if (std::system(command.c_str()) != 0) return {};
  std::istringstream in(read_file(list));
  std::vector<Record> records;
  Record r{};
  while (in >> r.start >> r.kind >> r.periods >> r.divisor) records.push_back(r);
  return records;
}

TEST(AudioDevice, TheFileDriverHearsTheFirstRecordWholeAndNothingIsPrinted) {
  char dir_template[] = "/tmp/blorft-audio-XXXXXX";
  ASSERT_NE(mkdtemp(dir_template), nullptr);
  const std::string dir = dir_template;
  const std::vector<Record> records = records_of("A", dir);
  ASSERT_FALSE(records.empty());
  const Record first = records.front();
  ASSERT_NE(first.divisor, 18);

  const std::string samples = dir + "/samples.raw";
  std::string command = "SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=" + samples + " setsid -w " BLORFT_BINARY " A </dev/null >" +
                        dir + "/out.txt 2>" + dir + "/err.txt";
  ASSERT_EQ(std::system(command.c_str()), 0);
  EXPECT_EQ(read_file(dir + "/out.txt"), "");
  EXPECT_EQ(read_file(dir + "/err.txt"), "");

  const std::string bytes = read_file(samples);
  std::vector<std::int16_t> x(bytes.size() / 2);
  std::copy(bytes.data(), bytes.data() + x.size() * 2, reinterpret_cast<char*>(x.data()));
  std::size_t onset = 0;
  while (onset < x.size() && x[onset] == 0) ++onset;
  ASSERT_LT(onset, x.size()) << "nothing sounded";
  std::size_t end = x.size();
  while (end > onset && x[end - 1] == 0) --end;

  // The first record sounds whole: the device was not closed before.
  const double rate = 48000.0;
  const double record_frames = first.periods * 2048.0 * rate / 1193180.0;
  EXPECT_GE(static_cast<double>(end - onset), record_frames);
  // At its pitch: zero crossings over the record's middle.
  const auto from = onset + static_cast<std::size_t>(0.1 * record_frames);
  const auto to = onset + static_cast<std::size_t>(0.9 * record_frames);
  int crossings = 0;
  for (std::size_t i = from + 1; i < to; ++i)
    if ((x[i - 1] < 0) != (x[i] < 0)) ++crossings;
  const double hz = crossings / 2.0 / ((to - from) / rate);
  EXPECT_NEAR(hz, 1193180.0 / first.divisor, 0.02 * 1193180.0 / first.divisor);
  // About -12 dBFS at its peaks.
  int peak = 0;
  for (std::size_t i = onset; i < end; ++i) peak = std::max(peak, std::abs(static_cast<int>(x[i])));
  EXPECT_GT(20.0 * std::log10(peak / 32768.0), -13.5);
  EXPECT_LT(20.0 * std::log10(peak / 32768.0), -10.5);

  std::system(("rm -rf " + dir).c_str());
}

// The device code through the file driver: every pull writes frames that
// count up from 1, so that a silent frame anywhere before them shows.
class FileDevice : public ::testing::Test {
 protected:
  void SetUp() override {
    char dir_template[] = "/tmp/blorft-device-XXXXXX";
    ASSERT_NE(mkdtemp(dir_template), nullptr);
    dir_ = dir_template;
    samples_ = dir_ + "/samples.raw";
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", samples_.c_str(), 1);
  }
  void TearDown() override {
    end_audio();
    std::system(("rm -rf " + dir_).c_str());
  }
  static void pull(void* user, std::int16_t* mono, int frames) {
    auto* self = static_cast<FileDevice*>(user);
    sched_param param{};
    int policy = -1;
    pthread_getschedparam(pthread_self(), &policy, &param);
    std::lock_guard<std::mutex> hold(self->lock_);
    self->policies_.push_back(policy);
    self->priorities_.push_back(param.sched_priority);
    for (int i = 0; i < frames; ++i) mono[i] = static_cast<std::int16_t>(1 + self->frames_pulled_++ % 30000);
    self->pulled_.notify_all();
  }
  static void lost() {}
  // Notes what the device gave, and how much it had pulled by then.
  static void ready(void* user, const AudioFormat& obtained) {
    auto* self = static_cast<FileDevice*>(user);
    std::lock_guard<std::mutex> hold(self->lock_);
    self->readied_.push_back(obtained);
    self->pulled_when_ready_.push_back(self->frames_pulled_);
  }
  // Opens the device, lets it pull three buffers and closes it.
  AudioFormat play_three_buffers() {
    AudioFormat obtained;
    EXPECT_TRUE(open_audio_device(pull, lost, ready, this, &obtained)) << audio_device_failure();
    EXPECT_TRUE(wait_for_frames(3L * obtained.frames));
    close_audio_device();
    return obtained;
  }
  bool wait_for_frames(long frames) {
    std::unique_lock<std::mutex> hold(lock_);
    return pulled_.wait_for(hold, std::chrono::seconds(5), [&] { return frames_pulled_ >= frames; });
  }

  std::string dir_, samples_;
  std::mutex lock_;
  std::condition_variable pulled_;
  long frames_pulled_ = 0;
  std::vector<AudioFormat> readied_;
  std::vector<long> pulled_when_ready_;
  std::vector<int> policies_, priorities_;  // the pulling thread's, at each pull
};

TEST_F(FileDevice, ReadyBeforeItsFirstPullAndThenPullingWithAtMostABufferOfSilenceBefore) {
  const AudioFormat obtained = play_three_buffers();
  if (HasFailure()) return;
  {
    std::lock_guard<std::mutex> hold(lock_);
    ASSERT_EQ(readied_.size(), 1u);
    EXPECT_EQ(pulled_when_ready_[0], 0);
    EXPECT_EQ(readied_[0].rate, obtained.rate);
    EXPECT_EQ(readied_[0].channels, obtained.channels);
    EXPECT_EQ(readied_[0].frames, obtained.frames);
  }
  EXPECT_EQ(obtained.rate, asked_audio_format.rate);
  EXPECT_EQ(obtained.frames, asked_audio_format.frames);

  const std::string bytes = read_file(samples_);
  std::vector<std::int16_t> x(bytes.size() / 2);
  std::copy(bytes.data(), bytes.data() + x.size() * 2, reinterpret_cast<char*>(x.data()));
  // The audio library's thread may come around once before the device is
  // unpaused and play one buffer of silence, no more.
  const auto buffer = static_cast<std::size_t>(obtained.frames * obtained.channels);
  std::size_t lead = 0;
  while (lead < x.size() && x[lead] == 0) ++lead;
  EXPECT_LE(lead, buffer) << "silence before the first pull";
  ASSERT_GE(x.size(), lead + 3 * buffer);
  // From there every channel of every frame is the pulled frame in its order.
  for (std::size_t i = 0; i < 3 * buffer; ++i)
    ASSERT_EQ(x[lead + i], static_cast<std::int16_t>(1 + i / static_cast<std::size_t>(obtained.channels)))
        << "sample " << i << " after the silence";
}

TEST_F(FileDevice, ItsThreadPullsAtRealTimePriorityWhereThatIsAllowed) {
  const bool allowed = realtime_scheduling_allowed();
  play_three_buffers();
  if (HasFailure()) return;
  std::lock_guard<std::mutex> hold(lock_);
  ASSERT_GE(policies_.size(), 3u);
  // From its first pull on (it asks before pulling), at the timer thread's priority.
  for (std::size_t i = 0; i < policies_.size(); ++i) {
    SCOPED_TRACE(i);
    if (allowed) {
      EXPECT_EQ(policies_[i], SCHED_FIFO);
      EXPECT_EQ(priorities_[i], 4);
    } else {
      EXPECT_NE(policies_[i], SCHED_FIFO);
    }
  }
}

TEST_F(FileDevice, ClosedItPullsNoMoreAndItOpensAgainReadyAfresh) {
  AudioFormat obtained;
  ASSERT_TRUE(open_audio_device(pull, lost, ready, this, &obtained)) << audio_device_failure();
  ASSERT_TRUE(wait_for_frames(obtained.frames));
  close_audio_device();
  long at_close = 0;
  {
    std::lock_guard<std::mutex> hold(lock_);
    at_close = frames_pulled_;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(40));
  {
    std::lock_guard<std::mutex> hold(lock_);
    EXPECT_EQ(frames_pulled_, at_close);
  }
  ASSERT_TRUE(open_audio_device(pull, lost, ready, this, &obtained)) << audio_device_failure();
  EXPECT_TRUE(wait_for_frames(at_close + obtained.frames));
  close_audio_device();
  std::lock_guard<std::mutex> hold(lock_);
  ASSERT_EQ(readied_.size(), 2u);
  EXPECT_EQ(pulled_when_ready_[1], at_close);
}

}  // namespace
