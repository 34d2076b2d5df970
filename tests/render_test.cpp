// The render tool: records of a command tail on the virtual clock, the
// audio file it writes, and its command line.
#include "control/render.h"

#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <numbers>
#include <set>

#include "console/numeric.h"
#include "tests/sound_records.h"
#include "tone/square_synth.h"

namespace {

Records kinds_periods_divisors(const RenderedTail& run) {
  Records records;
  for (const TakenRecord& taken : run.records)
    records.push_back({taken.record.kind, taken.record.periods, taken.record.divisor});
  return records;
}

void expect_back_to_back(const RenderedTail& run) {
  ASSERT_FALSE(run.records.empty());
  EXPECT_EQ(run.records.front().start, 1u);
  for (std::size_t i = 1; i < run.records.size(); ++i)
    ASSERT_EQ(run.records[i].start, run.records[i - 1].start + run.records[i - 1].record.periods) << i;
  EXPECT_EQ(run.end_period, run.records.back().start + run.records.back().record.periods);
}

class RenderTest : public ::testing::Test {
 protected:
  void SetUp() override { watch_run_end(); }
};

TEST_F(RenderTest, RecordsOfKeysMatchTheirSoundsBackToBack) {
  // Each key from a fresh start, and a tail of several keys: the records
  // of the sounds one after the other, with no period between them.
  for (const char* key : {"A", "B", "N", "k", "o", "u"}) {
    RenderedTail run = render_command_tail(std::string(" ") + key, 0.0f);
    EXPECT_EQ(kinds_periods_divisors(run), golden_of(key)) << key;
    expect_back_to_back(run);
  }
  RenderedTail run = render_command_tail(" AH Z", 0.0f);
  Records expected = golden_of("A");
  Records hz = golden_of("HZ");  // Z takes the staccato that H leaves
  expected.insert(expected.end(), hz.begin(), hz.end());
  EXPECT_EQ(kinds_periods_divisors(run), expected);
  expect_back_to_back(run);
}

TEST_F(RenderTest, StarPlaysOneRandomSoundFromTheClockSeed) {
  // At noon the seeded state is 58E500h; its first number picks the key.
  set_random_state(327680);
  seed_random(43200.0);
  float r = random_single();
  int k = static_cast<int>(std::floor(static_cast<double>(r) * 52.0)) + 65;
  if (k > 90) k += 6;
  RenderedTail star = render_command_tail("*", clock_seconds_at(12, 0, 0, 0));
  RenderedTail direct = render_command_tail(std::string(1, static_cast<char>(k)), 0.0f);
  if (k == 'Y') GTEST_SKIP() << "the random key is itself random";
  EXPECT_EQ(kinds_periods_divisors(star), kinds_periods_divisors(direct)) << static_cast<char>(k);
}

TEST_F(RenderTest, NothingPlayableGivesNoRecordsAndNoSamples) {
  RenderedTail run = render_command_tail("  ?12 ", 0.0f);
  EXPECT_TRUE(run.records.empty());
  EXPECT_TRUE(render_samples(run, 48000).empty());
}

// Samples from the start of period 1 to the end of the last record.
double sound_length(std::uint64_t periods, int rate) {
  return static_cast<double>(periods) * 2048.0 / 1193180.0 * rate;
}

TEST_F(RenderTest, SampleCountFollowsThePeriodsAndTheFinalStepsSettling) {
  // The sound's own samples, then the 33 or 34 samples over which the final
  // stop's step goes through: the first at which it is exactly 0 is the last.
  RenderedTail run = render_command_tail("B", 0.0f);
  for (int rate : {48000, 44100, 8000}) {
    std::vector<std::int16_t> samples = render_samples(run, rate);
    double tail = static_cast<double>(samples.size()) - sound_length(run.end_period - 1, rate);
    EXPECT_GT(tail, SquareSynth::step_half_width + 1) << rate;
    EXPECT_LE(tail, SquareSynth::step_half_width + 2) << rate;
  }
}

TEST_F(RenderTest, EverySoundEndsInSilence) {
  // The 52 sounds as --all writes them: each ends on 0, not at full level,
  // however its last record ends; the sound itself is there up to its end.
  const std::string keys = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  for (int rate : {48000, 44100}) {
    for (char key : keys) {
      RenderedTail run = render_command_tail(std::string(1, key), clock_seconds_at(12, 0, 0, 0));
      std::vector<std::int16_t> samples = render_samples(run, rate);
      ASSERT_FALSE(samples.empty()) << key;
      EXPECT_EQ(samples.back(), 0) << key << " at " << rate;
      int peak = 0;
      for (std::int16_t v : samples) peak = std::max(peak, std::abs(static_cast<int>(v)));
      EXPECT_GT(peak, SquareSynth::level * 32767) << key << " at " << rate;
    }
  }
}

TEST(SoundFileNames, KeysAndNamesNeverCollide) {
  EXPECT_EQ(sound_file_stem('A'), "A-cuckoo");
  EXPECT_EQ(sound_file_stem('a'), "a-boingee-1");
  EXPECT_EQ(sound_file_stem('O'), "O-oh");
  EXPECT_EQ(sound_file_stem('i'), "i-bob-white");
  std::set<std::string> folded;
  for (char key : std::string("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz")) {
    std::string stem = sound_file_stem(key);
    for (char& c : stem) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_TRUE(folded.insert(stem).second) << stem;
  }
}

// The built tool, run as a user runs it.
struct ToolRun {
  int status;
  std::string out;
};
ToolRun run_tool(const std::string& arguments) {
  std::string command = std::string(BLORFT_RENDER_BINARY) + " " + arguments + " 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  ToolRun result{-1, ""};
  if (!pipe) return result;
  char buffer[4096];
  std::size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) result.out.append(buffer, n);
  int status = pclose(pipe);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

class RenderToolTest : public ::testing::Test {
 protected:
  std::filesystem::path dir;
  void SetUp() override {
    char name[] = "/tmp/blorft-render-test-XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    dir = name;
  }
  void TearDown() override { std::filesystem::remove_all(dir); }
};

TEST_F(RenderToolTest, WrittenWaveHasTheLengthAndPitchOfItsTone) {
  // Pattern p alternates 1195 Hz and 2571 Hz; its first record is 1195 Hz
  // (divisor 998) for 0.4 ticks: 9 time units, 13 periods.
  std::string file = (dir / "phone.wav").string();
  ToolRun run = run_tool("-o " + file + " --records p");
  ASSERT_EQ(run.status, 0);
  std::istringstream lines(run.out);
  std::uint64_t start, kind, periods, divisor, total = 0, first_periods = 0, first_divisor = 0;
  while (lines >> start >> kind >> periods >> divisor) {
    if (total == 0) first_periods = periods, first_divisor = divisor;
    total += periods;
  }
  ASSERT_GT(total, 0u);
  SF_INFO info{};
  SNDFILE* wave = sf_open(file.c_str(), SFM_READ, &info);
  ASSERT_NE(wave, nullptr);
  EXPECT_EQ(info.samplerate, 48000);
  EXPECT_EQ(info.channels, 1);
  // The records' length, and the settling of the final stop, which ends
  // the file on 0.
  double tail = static_cast<double>(info.frames) - sound_length(total, 48000);
  EXPECT_GT(tail, SquareSynth::step_half_width + 1);
  EXPECT_LE(tail, SquareSynth::step_half_width + 2);
  std::vector<double> samples(static_cast<std::size_t>(info.frames));
  sf_read_double(wave, samples.data(), info.frames);
  sf_close(wave);
  EXPECT_EQ(samples.back(), 0.0);
  // The first record's fundamental: a Goertzel filter over its samples, at
  // its own frequency and at neighbours a major third away.
  double f = 1193180.0 / static_cast<double>(first_divisor);
  std::size_t length = static_cast<std::size_t>(first_periods * 2048.0 / 1193180.0 * 48000.0) - 200;
  auto power_at = [&](double hz) {
    double w = 2 * std::numbers::pi * hz / 48000.0, c = 2 * std::cos(w), s1 = 0, s2 = 0;
    for (std::size_t i = 100; i < 100 + length; ++i) {
      double s0 = samples[i] + c * s1 - s2;
      s2 = s1;
      s1 = s0;
    }
    return s1 * s1 + s2 * s2 - c * s1 * s2;
  };
  EXPECT_GT(power_at(f), 100.0 * power_at(f * 1.25));
  EXPECT_GT(power_at(f), 100.0 * power_at(f / 1.25));
}

TEST_F(RenderToolTest, AllSoundsGoToNamedFiles) {
  ToolRun run = run_tool("--all " + dir.string() + " --clock 12:00:00.00 --rate 8000");
  ASSERT_EQ(run.status, 0);
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    EXPECT_EQ(entry.path().extension(), ".wav");
    EXPECT_GT(std::filesystem::file_size(entry.path()), 44u) << entry.path();
    ++files;
  }
  EXPECT_EQ(files, 52);
  EXPECT_TRUE(std::filesystem::exists(dir / "A-cuckoo.wav"));
  EXPECT_TRUE(std::filesystem::exists(dir / "z-blorft.wav"));
}

TEST_F(RenderToolTest, BadOptionsAndUnwritablePaths) {
  struct Case {
    std::string arguments;
    int status;
  } cases[] = {
      {"--bogus A", 2},
      {"-o", 2},
      {"--rate 12 -o x.wav A", 2},
      {"--rate abc --records A", 2},
      {"--clock 25:00:00.00 --records A", 2},
      {"-o sound.xyz A", 2},
      {"A", 2},  // nothing to do
      {"--help", 0},
      {"-o /nonexistent-dir/a.wav A", 1},
      {"--all /nonexistent-dir", 1},
  };
  for (const Case& c : cases) EXPECT_EQ(run_tool(c.arguments).status, c.status) << c.arguments;
  // A file that cannot be completed leaves nothing behind.
  std::filesystem::path locked = dir / "locked";
  std::filesystem::create_directory(locked);
  chmod(locked.c_str(), 0500);
  if (geteuid() != 0) {
    EXPECT_EQ(run_tool("-o " + (locked / "a.wav").string() + " A").status, 1);
  }
  chmod(locked.c_str(), 0700);
  EXPECT_TRUE(std::filesystem::is_empty(locked));
}

}  // namespace
