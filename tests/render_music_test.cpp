// The render tool with music strings: strings played in turn from one
// music state, the line that says where a string went wrong, the speaker
// voice in files and on the device, and strings heard at once (--play)
// ended by a key on a terminal or simply played without one.
#include "control/render.h"

#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

#include "control/render_options.h"
#include "tests/program_on_pty.h"
#include "tests/temporary_folder.h"
#include "tone/speaker_filter.h"

namespace {

struct ToolRun {
  int status = -1;
  std::string out, err;
};

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The tool through the shell, as a user types it: standard output and
// standard error apart.
ToolRun run_tool(const std::string& arguments, const std::filesystem::path& dir, const std::string& environment = "") {
  const std::filesystem::path err = dir / "stderr.txt";
  const std::string command =
      environment + " " + BLORFT_RENDER_BINARY + " " + arguments + " 2>" + err.string() + " </dev/null";
  ToolRun run;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return run;
  char buffer[4096];
  for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) run.out.append(buffer, n);
  const int status = pclose(pipe);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.err = read_file(err);
  std::filesystem::remove(err);
  return run;
}

std::vector<double> read_samples(const std::filesystem::path& path, int& rate) {
  SF_INFO info{};
  SNDFILE* sound = sf_open(path.c_str(), SFM_READ, &info);
  if (!sound) return {};
  rate = info.samplerate;
  std::vector<double> samples(static_cast<std::size_t>(info.frames));
  sf_read_double(sound, samples.data(), info.frames);
  sf_close(sound);
  return samples;
}

// The amplitude of the component at `hz` over samples [from, to).
double amplitude_at(const std::vector<double>& x, double hz, int rate, std::size_t from, std::size_t to) {
  double re = 0, im = 0;
  for (std::size_t n = from; n < to; ++n) {
    re += x[n] * std::sin(2 * std::numbers::pi * hz * static_cast<double>(n) / rate);
    im += x[n] * std::cos(2 * std::numbers::pi * hz * static_cast<double>(n) / rate);
  }
  return 2 * std::hypot(re, im) / static_cast<double>(to - from);
}

std::size_t first_sound(const std::vector<double>& x) {
  std::size_t n = 0;
  while (n < x.size() && x[n] == 0.0) ++n;
  return n;
}

class RenderMusicTest : public TemporaryFolderTest {
 protected:
  RenderMusicTest() : TemporaryFolderTest("blorft-music-test") {}
};

TEST_F(RenderMusicTest, StringsShareOneMusicStateAndTheTuneReadsBack) {
  // Two strings in turn play as the one string they make together: the
  // second goes on at the first one's tempo, length and octave.
  const std::string file = (dir / "tune.flac").string();
  const ToolRun two = run_tool("--records -o " + file + " --music T200L8O3CEG\\>C P8\\<GEC", dir);
  ASSERT_EQ(two.status, 0) << two.err;
  EXPECT_EQ(two.err, "");
  const RenderedMusic one = render_music_strings({"T200L8O3CEG>CP8<GEC"});
  ASSERT_FALSE(one.fault);
  EXPECT_EQ(two.out, record_lines(one.run));
  // 4 notes with their gaps, a rest, 3 notes with their gaps.
  EXPECT_EQ(std::count(two.out.begin(), two.out.end(), '\n'), 15);
  // The file holds the whole run and ends on 0; its first note is C of
  // octave 3 (523 Hz), the fifth sound G of octave 3 (784 Hz).
  int rate = 0;
  const std::vector<double> samples = read_samples(file, rate);
  ASSERT_EQ(rate, 48000);
  EXPECT_EQ(static_cast<std::int64_t>(samples.size()), rendered_frames(one.run, 48000));
  EXPECT_EQ(samples.back(), 0.0);
  const auto start_of = [&](std::size_t record) {
    return static_cast<std::size_t>((one.run.records[record].start - 1) * 2048.0 / 1193180.0 * rate);
  };
  const std::size_t note = static_cast<std::size_t>(0.05 * rate);
  const std::size_t c = start_of(0) + 200, g = start_of(9) + 200;
  EXPECT_GT(amplitude_at(samples, 523, rate, c, c + note), 10 * amplitude_at(samples, 659, rate, c, c + note));
  EXPECT_GT(amplitude_at(samples, 784, rate, g, g + note), 10 * amplitude_at(samples, 659, rate, g, g + note));
}

TEST_F(RenderMusicTest, ARefusedStringIsNamedWithItsErrorAndPlaceAndNothingIsWritten) {
  // One line on standard error, status 2, nothing on standard output (the
  // records of the strings before it neither), no file and no part of one.
  struct Case {
    std::string strings;  // as the shell gets them
    std::string line;
  } cases[] = {
      {"T120L4CDE,FG", "Illegal function call at byte 10 of \"T120L4CDE,FG\": T120L4CDE[,]FG"},
      {"CDE T120L4CT", "Illegal function call at byte 9 of \"T120L4CT\" (music string 2) (its end): T120L4CT[]"},
      {"O7", "Illegal function call at byte 2 of \"O7\": O[7]"},
      {"\"C D E#\"", "Illegal function call at byte 6 of \"C D E#\": C D E[#]"},
      {"L16CDEFGABCDEFGAB\\>CDEFGMQ", "Illegal function call at byte 25 of \"L16CDEFGABCDEFGAB>CDEFGMQ\": "
                                      "...EFGAB>CDEFGM[Q]"},
      {"C12345D", "Illegal function call at byte 6 of \"C12345D\": C1234[5]D"},
      // A long string is named by its length: the line quotes only the
      // bytes around the fault.
      {std::string(3000, 'C') + "," + std::string(3000, 'D'),
       "Illegal function call at byte 3001 of a string of 6001 bytes: ...CCCCCCCCCCCC[,]DDDDDDDDDDDD..."},
      // A variable reference names no variable here, and a type that is
      // no string is the other error.
      {"\"$(printf 'X\\003\\001\\001')\"", "Illegal function call at byte 2 of \"X\\x03\\x01\\x01\": X[\\x03]\\x01\\x01"},
      {"\"$(printf 'CX\\002\\001\\001')\"", "Type mismatch at byte 3 of \"CX\\x02\\x01\\x01\": CX[\\x02]\\x01\\x01"},
  };
  const std::filesystem::path file = dir / "never.wav";
  for (const Case& c : cases) {
    const ToolRun run = run_tool("--records -o " + file.string() + " --music " + c.strings, dir);
    EXPECT_EQ(run.status, 2) << c.strings;
    EXPECT_EQ(run.err, "blorft-render: " + c.line + "\n") << c.strings;
    EXPECT_EQ(run.out, "") << c.strings;
    EXPECT_TRUE(std::filesystem::is_empty(dir)) << c.strings;
  }
  // A file that had the name stays as it was.
  std::ofstream(file) << "the earlier file";
  EXPECT_EQ(run_tool("-o " + file.string() + " --music CDE, ", dir).status, 2);
  EXPECT_EQ(read_file(file), "the earlier file");
}

TEST_F(RenderMusicTest, TheSpeakerVoiceInAFile) {
  // C of octave 0 (65 Hz) and B of octave 6 (7902 Hz), each half a second,
  // and the C of octave 4 between (1047 Hz): the same records in both
  // voices and the same first sample; the speaker takes the low tone's
  // fundamental down as its high-pass does and the high one's as its
  // low-pass does, and leaves the middle; its file rings on a little
  // longer and ends at rest.
  const std::string tune = "--music T120L2MLO0CO4CO6B";
  const std::filesystem::path square = dir / "square.wav", speaker = dir / "speaker.wav";
  const ToolRun plain = run_tool("--records -o " + square.string() + " " + tune, dir);
  const ToolRun boxed = run_tool("--records --voice speaker -o " + speaker.string() + " " + tune, dir);
  ASSERT_EQ(plain.status, 0);
  ASSERT_EQ(boxed.status, 0);
  EXPECT_EQ(plain.out, boxed.out);
  int rate = 0;
  const std::vector<double> x = read_samples(square, rate), y = read_samples(speaker, rate);
  ASSERT_FALSE(x.empty());
  EXPECT_EQ(static_cast<std::int64_t>(y.size() - x.size()), SpeakerFilter::settling_samples(rate));
  EXPECT_EQ(first_sound(x), first_sound(y));
  EXPECT_EQ(y.back(), 0.0);
  // The last 5 ms have all but died away (within a 16-bit step).
  for (std::size_t n = y.size() - static_cast<std::size_t>(rate / 200); n < y.size(); ++n)
    ASSERT_LE(std::abs(y[n]), 1.0 / 32767) << n;
  // Legato half notes at 120, 600 periods each, back to back; each
  // measured over its middle at its own pitch.
  std::istringstream lines(plain.out);
  std::vector<double> pitch;
  for (long start, kind, periods, divisor; lines >> start >> kind >> periods >> divisor;) pitch.push_back(1193180.0 / divisor);
  ASSERT_EQ(pitch.size(), 3u);
  const double note = 600 * 2048.0 / 1193180.0 * rate;
  const auto change_db = [&](std::size_t index) {
    const std::size_t from = first_sound(x) + static_cast<std::size_t>((index + 0.2) * note);
    const std::size_t to = from + static_cast<std::size_t>(0.6 * note);
    return 20 * std::log10(amplitude_at(y, pitch[index], rate, from, to) / amplitude_at(x, pitch[index], rate, from, to));
  };
  const double low = change_db(0), middle = change_db(1), high = change_db(2);
  EXPECT_LT(low, -14.0);
  EXPECT_GT(low, -18.0);
  EXPECT_NEAR(middle, 0.0, 0.5);
  EXPECT_LT(high, -8.0);
  EXPECT_GT(high, -13.0);
}

TEST_F(RenderMusicTest, PlayedAtOnceWithoutATerminalInEitherVoice) {
  // Through the audio library's file driver, which writes what the device
  // plays: the tune is heard paced as it is long (a quarter note at 120 is
  // 300 periods, 0.51 s), and in the speaker voice its low tone loses its
  // fundamental there too. Nothing is printed.
  double fundamental[2] = {0, 0};
  const char* voices[] = {"square", "speaker"};
  for (int v = 0; v < 2; ++v) {
    const std::filesystem::path raw = dir / "played.raw";
    const auto began = std::chrono::steady_clock::now();
    const ToolRun run = run_tool(std::string("--play --voice ") + voices[v] + " --music T120L4MLO0C", dir,
                                 "SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=" + raw.string());
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    ASSERT_EQ(run.status, 0) << voices[v];
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "");
    EXPECT_GE(seconds, 0.5) << voices[v];
    const std::string bytes = read_file(raw);
    std::vector<double> x(bytes.size() / 2);
    for (std::size_t n = 0; n < x.size(); ++n) {
      std::int16_t value;
      std::memcpy(&value, bytes.data() + 2 * n, 2);
      x[n] = value / 32768.0;
    }
    const std::size_t onset = first_sound(x);
    ASSERT_LT(onset + 20000, x.size()) << voices[v] << ": nothing sounded";
    fundamental[v] = amplitude_at(x, 1193180.0 / 18356, 48000, onset + 4000, onset + 20000);
    std::filesystem::remove(raw);
  }
  EXPECT_LT(20 * std::log10(fundamental[1] / fundamental[0]), -14.0);
}

TEST(RenderMusicOnATerminal, AKeyEndsThePlayingAndTheTerminalIsGivenBack) {
  // Seven whole notes at tempo 60, 28 s: a key ends them at once, and
  // nothing is said on standard error.
  ProgramOnPty run;
  RunSetup setup;
  setup.program = BLORFT_RENDER_BINARY;
  setup.arguments = {"--play", "--voice", "speaker", "--music", "T60L1O3CDEFGAB"};
  run.start(setup);
  ASSERT_TRUE(run.run_until([&] { return run.raw(); }));
  const long long typed = pty_now_ms();
  run.type("x");
  ASSERT_TRUE(run.ended(10000));
  EXPECT_LT(pty_now_ms() - typed, 5000);
  run.expect_clean_end();
  run.expect_no_input_left();
}

TEST(RenderMusicOnATerminal, NoAudioDeviceIsSaidAtOnceWithStatusOne) {
  // Seven whole notes at tempo 32, 52 s, which are not played out in
  // silence: one line names the tool and the audio library's reason, the
  // status is 1 and the terminal is given back.
  ProgramOnPty run;
  RunSetup setup;
  setup.program = BLORFT_RENDER_BINARY;
  setup.arguments = {"--play", "--music", "T32L1O3CDEFGAB"};
  setup.audio_driver = "none-such";
  run.start(setup);
  ASSERT_TRUE(run.ended());
  EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 1) << "status " << run.status;
  expect_one_line(run.standard_error, "blorft-render: no audio device (", "); nothing can be heard\n", "none-such");
  run.standard_error.clear();
  run.status = 0;  // the rest as after a clean end
  run.expect_clean_end();
}

TEST(RenderOptions, WhatGoesTogether) {
  // The music options' own rules; a problem is named, a good line has none.
  struct Case {
    std::vector<const char*> arguments;
    bool good;
  } cases[] = {
      {{"--music", "CDE", "-o", "x.wav"}, true},
      {{"--play", "--music", "CDE"}, true},
      {{"--records", "--voice", "speaker", "--music", "CDE"}, true},
      {{"--music", "-o", "x.wav"}, false},            // no string
      {{"--play", "AbZ"}, false},                     // keys are blorft's to play
      {{"--voice", "horn", "--music", "C", "--records"}, false},
      {{"--voice"}, false},
      {{"--all", "dir", "--music", "C"}, false},
      {{"--music", "C"}, false},                      // nothing to do with it
  };
  for (const Case& c : cases) {
    std::vector<char*> argv{const_cast<char*>("blorft-render")};
    for (const char* a : c.arguments) argv.push_back(const_cast<char*>(a));
    const ReadOptions read = read_render_options(static_cast<int>(argv.size()), argv.data());
    EXPECT_EQ(read.problem.empty(), c.good) << c.arguments.size() << " " << c.arguments[0] << ": " << read.problem;
  }
}

TEST(RenderOptions, ValuesAreTakenExactlyAndAnEmptyNameIsNamed) {
  struct Case {
    std::vector<const char*> arguments;
    std::string problem;
  } cases[] = {
      {{"--rate", " 8000", "--records", "A"}, "the rate must be 8000 to 192000 Hz: \" 8000\""},
      {{"--rate", "8000 ", "--records", "A"}, "the rate must be 8000 to 192000 Hz: \"8000 \""},
      {{"--rate", "+8000", "--records", "A"}, "the rate must be 8000 to 192000 Hz: \"+8000\""},
      {{"--rate", "", "--records", "A"}, "the rate must be 8000 to 192000 Hz: \"\""},
      {{"--rate", "8000", "--records", "A"}, ""},
      {{"-o", "", "A"}, "-o was given an empty name"},
      {{"--output", "", "A"}, "--output was given an empty name"},
      {{"--all", ""}, "--all was given an empty name"},
      {{"-o"}, "-o needs a value"},
  };
  for (const Case& c : cases) {
    std::vector<char*> argv{const_cast<char*>("blorft-render")};
    for (const char* a : c.arguments) argv.push_back(const_cast<char*>(a));
    const ReadOptions read = read_render_options(static_cast<int>(argv.size()), argv.data());
    EXPECT_EQ(read.problem, c.problem) << c.arguments[0] << " '" << c.arguments[1 % c.arguments.size()] << "'";
  }
}

}  // namespace
