// The render tool: records of a command tail on the virtual clock, the
// audio file it writes, and its command line.
#include "control/render.h"

#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <set>
#include <vector>

#include "console/numeric.h"
#include "platform/audio_file.h"
#include "tests/sound_records.h"
#include "tests/temporary_folder.h"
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
  set_random_state(generator_start_state);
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

TEST_F(RenderTest, FrameCountsOfHoursOfSoundAndTheLimitsOfTheFormats) {
  // One note of 20 million periods (about 9.5 hours) at 192 kHz: more
  // frames than 32 bits count, and more than a WAV or AIFF file holds.
  RenderedTail run;
  run.records.push_back({1, ToneRecord{1, 65535, 1000}});
  run.end_period = 20'000'001;
  const std::int64_t frames = rendered_frames(run, 192000);
  EXPECT_GT(frames, std::int64_t{1} << 32);
  EXPECT_NEAR(static_cast<double>(frames), sound_length(run.end_period - 1, 192000), SquareSynth::step_half_width + 2);
  for (const char* name : {"x.wav", "x.aiff"}) {
    EXPECT_LT(audio_file_frame_limit(audio_file_format(name)), frames) << name;
    EXPECT_GT(audio_file_frame_limit(audio_file_format(name)), std::int64_t{1} << 30) << name;
  }
  for (const char* name : {"x.flac", "x.ogg"}) EXPECT_GT(audio_file_frame_limit(audio_file_format(name)), frames) << name;
}

TEST_F(RenderTest, ALongRunIsRenderedWholeToItsEnd) {
  // Three sirens at 192 kHz, some 1.7 million samples: the sound goes on
  // past the first million and the last sample is 0.
  RenderedTail run = render_command_tail(" sss", 0.0f);
  std::vector<std::int16_t> samples = render_samples(run, 192000);
  ASSERT_EQ(static_cast<std::int64_t>(samples.size()), rendered_frames(run, 192000));
  ASSERT_GT(samples.size(), 1'500'000u);
  EXPECT_EQ(samples.back(), 0);
  const auto loud = [&](std::size_t from) {
    return std::any_of(samples.begin() + static_cast<std::ptrdiff_t>(from),
                       samples.begin() + static_cast<std::ptrdiff_t>(from + 4000), [](std::int16_t v) { return std::abs(v) > 5000; });
  };
  EXPECT_TRUE(loud(1'100'000));
  EXPECT_TRUE(loud(1'400'000));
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
// A shell command line, as a user types it.
ToolRun run_shell(const std::string& command) {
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

// The arguments go through the shell, so they may redirect the output.
// With `errors`, standard error comes into `out` too.
ToolRun run_tool(const std::string& arguments, bool errors = false) {
  return run_shell(std::string(BLORFT_RENDER_BINARY) + " " + arguments + (errors ? " 2>&1" : " 2>/dev/null"));
}

class RenderToolTest : public TemporaryFolderTest {
 protected:
  RenderToolTest() : TemporaryFolderTest("blorft-render-test") {}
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
  // Into a directory that does not exist yet: it is made.
  const std::filesystem::path sounds = dir / "new" / "sounds";
  ToolRun run = run_tool("--all " + sounds.string() + " --clock 12:00:00.00 --rate 8000");
  ASSERT_EQ(run.status, 0);
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(sounds)) {
    EXPECT_EQ(entry.path().extension(), ".wav");
    EXPECT_GT(std::filesystem::file_size(entry.path()), 44u) << entry.path();
    ++files;
  }
  EXPECT_EQ(files, 52);
  EXPECT_TRUE(std::filesystem::exists(sounds / "A-cuckoo.wav"));
  EXPECT_TRUE(std::filesystem::exists(sounds / "z-blorft.wav"));
}

TEST_F(RenderToolTest, TheTailIsCutAt127BytesAsBlorftCutsIt) {
  // One blank and 126 keys count; the 127th key and those after it do not,
  // and the 126th does.
  std::string keys;
  while (keys.size() < 200) keys += "ABNkou";
  const std::string full = run_tool("--records " + keys).out;
  EXPECT_TRUE(full == run_tool("--records " + keys.substr(0, 126)).out);
  EXPECT_FALSE(full == run_tool("--records " + keys.substr(0, 125)).out);
}

TEST_F(RenderToolTest, ASymbolicLinkIsWrittenThrough) {
  // A link into another directory, and a link to a link: the file at the
  // end is written, the links stay.
  std::filesystem::create_directory(dir / "real");
  std::filesystem::create_symlink("real/a.wav", dir / "link.wav");
  std::filesystem::create_symlink(dir / "link.wav", dir / "link-of-link.wav");
  for (const char* name : {"link.wav", "link-of-link.wav"}) {
    ASSERT_EQ(run_tool("-o " + (dir / name).string() + " B").status, 0) << name;
    EXPECT_TRUE(std::filesystem::is_symlink(dir / name)) << name;
  }
  EXPECT_TRUE(std::filesystem::is_symlink(dir / "link.wav"));
  EXPECT_EQ(std::filesystem::read_symlink(dir / "link.wav"), "real/a.wav");
  SF_INFO info{};
  SNDFILE* wave = sf_open((dir / "real" / "a.wav").c_str(), SFM_READ, &info);
  ASSERT_NE(wave, nullptr);
  EXPECT_GT(info.frames, 0);
  sf_close(wave);
  // Nothing else was left beside the target.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir / "real"), std::filesystem::directory_iterator()), 1);
}

TEST_F(RenderToolTest, ALoopOfSymbolicLinksIsRefused) {
  // Two links that lead to each other, and one that leads to itself: no
  // file is at the end, so none is written and the links stay as they were.
  std::filesystem::create_symlink("loop-b.wav", dir / "loop-a.wav");
  std::filesystem::create_symlink("loop-a.wav", dir / "loop-b.wav");
  std::filesystem::create_symlink("self.wav", dir / "self.wav");
  for (const char* name : {"loop-a.wav", "self.wav"}) {
    ToolRun run = run_tool("-o " + (dir / name).string() + " B", true);
    EXPECT_EQ(run.status, 1) << name;
    EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 1) << run.out;
    EXPECT_NE(run.out.find(std::strerror(ELOOP)), std::string::npos) << run.out;
  }
  EXPECT_EQ(std::filesystem::read_symlink(dir / "loop-a.wav"), "loop-b.wav");
  EXPECT_EQ(std::filesystem::read_symlink(dir / "loop-b.wav"), "loop-a.wav");
  EXPECT_EQ(std::filesystem::read_symlink(dir / "self.wav"), "self.wav");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), std::filesystem::directory_iterator()), 3);
}

// The longest tail: one blank and 126 sirens, the longest sound, 385 s.
const std::string sirens(126, 's');

// The frames a file holds, read back to its end, or -1 when it cannot be opened.
std::int64_t frames_read_back(const std::string& path, int& rate) {
  SF_INFO info{};
  SNDFILE* sound = sf_open(path.c_str(), SFM_READ, &info);
  if (!sound) return -1;
  rate = info.samplerate;
  std::vector<short> block(1 << 16);
  std::int64_t frames = 0;
  for (sf_count_t got; (got = sf_read_short(sound, block.data(), static_cast<sf_count_t>(block.size()))) > 0;) frames += got;
  sf_close(sound);
  return frames;
}

TEST_F(RenderToolTest, LongSoundsReadBackWholeInEveryFormat) {
  // libsndfile is handed the samples a block at a time: given a whole sound
  // of 15 sirens or more in one call, its Vorbis encoder overflowed the
  // stack. The longest tail at the highest rate, some 74 million frames, as
  // Ogg; WAV, FLAC and AIFF, whose encoders never held a whole sound, with
  // 16 sirens at that rate, still thousands of blocks.
  struct Case {
    const char* name;
    std::size_t keys;
  } cases[] = {{"long.ogg", sirens.size()}, {"long.wav", 16}, {"long.flac", 16}, {"long.aiff", 16}};
  for (const Case& c : cases) {
    const std::string keys = sirens.substr(0, c.keys);
    const std::string file = (dir / c.name).string();
    ASSERT_EQ(run_tool("--clock 12:00:00.00 --rate 192000 -o " + file + " " + keys).status, 0) << c.name;
    int rate = 0;
    const std::int64_t expected = rendered_frames(render_command_tail(" " + keys, clock_seconds_at(12, 0, 0, 0)), 192000);
    EXPECT_EQ(frames_read_back(file, rate), expected) << c.name;
    EXPECT_EQ(rate, 192000) << c.name;
    std::filesystem::remove(file);
  }
}

TEST_F(RenderToolTest, LostStandardOutputLeavesNoFiles) {
  // What goes to standard output is out, and known to have gone, before the
  // first file is written; --all without --records prints nothing, so
  // nothing of it can be lost.
  const std::string sounds = (dir / "sounds").string(), single = (dir / "single.wav").string();
  struct Case {
    std::string arguments;
    int status;
    std::size_t files;
  } cases[] = {
      {"--all " + sounds + " --records >/dev/full", 1, 0},
      {"--all " + sounds + " --records >&-", 1, 0},
      {"-o " + single + " --records AbZ >/dev/full", 1, 0},
      {"--all " + sounds + " --rate 8000 >/dev/full", 0, 52},
  };
  for (const Case& c : cases) {
    // Standard error to the pipe, then standard output away.
    ToolRun run = run_shell(std::string(BLORFT_RENDER_BINARY) + " 2>&1 " + c.arguments);
    EXPECT_EQ(run.status, c.status) << c.arguments;
    if (c.status != 0) {
      EXPECT_NE(run.out.find("cannot write to standard output"), std::string::npos) << run.out;
    }
    std::size_t files = std::filesystem::exists(single);
    if (std::filesystem::exists(sounds))
      files += static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(sounds), std::filesystem::directory_iterator()));
    EXPECT_EQ(files, c.files) << c.arguments;
    std::filesystem::remove_all(sounds);
  }
}

TEST_F(RenderToolTest, FailuresSayWhyInTheLibrarysAndTheSystemsWords) {
  ToolRun run = run_tool("-o /nonexistent-dir/a.wav B", true);
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.out.find("No such file or directory"), std::string::npos) << run.out;
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define BLORFT_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define BLORFT_SANITIZED 1
#endif
#endif

TEST_F(RenderToolTest, LongSoundsTakeBoundedMemoryAndRunningOutIsAnErrorThatLeavesNothing) {
#ifdef BLORFT_SANITIZED
  GTEST_SKIP() << "the sanitizers' shadow memory does not fit under an address space limit";
#else
  // The sound is made and written a block at a time: in 100 MB of address
  // space, 126 sirens at 192 kHz (some 150 MB of samples) are written whole.
  const std::string limited = std::string("ulimit -v 100000; ") + BLORFT_RENDER_BINARY + " --clock 12:00:00.00 --rate 192000 -o ";
  const std::int64_t expected = rendered_frames(render_command_tail(" " + sirens, clock_seconds_at(12, 0, 0, 0)), 192000);
  for (const char* name : {"big.wav", "big.flac"}) {
    const std::string file = (dir / name).string();
    ToolRun run = run_shell(limited + file + " " + sirens + " 2>&1");
    EXPECT_EQ(run.status, 0) << name << ": " << run.out;
    int rate = 0;
    EXPECT_EQ(frames_read_back(file, rate), expected) << name;
    std::filesystem::remove(file);
  }
  // What grows with the input is its records: 15 strings of 43,000 notes
  // do not fit in 50 MB.
  std::string notes;
  for (int i = 0; i < 43000; ++i) notes += "C64";
  const std::string file = (dir / "big.wav").string();
  std::vector<const char*> argv{"blorft-render", "-o", file.c_str(), "--music"};
  for (int i = 0; i < 15; ++i) argv.push_back(notes.c_str());
  argv.push_back(nullptr);
  int errors[2];
  ASSERT_EQ(pipe(errors), 0);
  // Started directly: the strings are longer than a shell's command line.
  const pid_t pid = fork();
  if (pid == 0) {
    const rlimit space{.rlim_cur = 50'000'000, .rlim_max = 50'000'000};
    setrlimit(RLIMIT_AS, &space);
    dup2(errors[1], 2);
    execv(BLORFT_RENDER_BINARY, const_cast<char* const*>(argv.data()));
    _exit(127);
  }
  close(errors[1]);
  std::string said;
  char buffer[4096];
  for (ssize_t got; (got = read(errors[0], buffer, sizeof buffer)) > 0;) said.append(buffer, static_cast<std::size_t>(got));
  close(errors[0]);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
  EXPECT_NE(said.find("out of memory"), std::string::npos) << said.substr(0, 200);
  EXPECT_TRUE(std::filesystem::is_empty(dir));
#endif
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
      {"--clock 12:34:56.70 --records A", 0},
      {"--clock 12:34:56.7 --records A", 2},  // hundredths are two digits, never ".07" read from ".7"
      {"--clock 12:34:56.700 --records A", 2},
      {"--clock 1:34:56.70 --records A", 2},
      {"--clock 12:34:56,70 --records A", 2},
      {"-o sound.xyz A", 2},
      {"A", 2},  // nothing to do
      {"--help", 0},
      {"-o /nonexistent-dir/a.wav A", 1},
      {"--all " + (dir / "file" / "sounds").string(), 1},  // under a file
      {"--records AbZ >/dev/full", 1},                     // output lost
      {"--records AbZ >&-", 1},
      {"--help >/dev/full", 1},
  };
  std::ofstream(dir / "file") << "not a directory";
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
