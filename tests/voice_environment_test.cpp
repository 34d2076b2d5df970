// blorft's voice from BLORFT_VOICE: the names it takes, a value that names
// no voice (one line, status 1, nothing played or drawn, --help still
// answered), and the speaker voice heard through the audio library's file
// driver, which writes what the device plays, against the render tool's
// file in the same voice.
#include "control/voice_from_environment.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <numbers>
#include <string>
#include <vector>

#include <sndfile.h>

#include "tests/child_process.h"
#include "tests/sound_server.h"
#include "tests/temporary_folder.h"

namespace {

TEST(VoiceFromEnvironment, NamesTheTwoVoicesAndNothingElse) {
  struct Case {
    const char* value;
    std::optional<Voice> voice;
  };
  const Case cases[] = {{nullptr, Voice::square}, {"", Voice::square},        {"square", Voice::square},
                        {"speaker", Voice::speaker}, {"Speaker", std::nullopt}, {"speaker ", std::nullopt},
                        {"loud", std::nullopt}};
  for (const Case& c : cases) EXPECT_EQ(voice_from_value(c.value), c.voice) << (c.value ? c.value : "unset");
}

class VoiceOfBlorft : public TemporaryFolderTest {
 protected:
  VoiceOfBlorft() : TemporaryFolderTest("blorft-voice-test") {}
  struct Run {
    int status = -1;
    std::string out, err;
  };
  Run run(const std::vector<std::string>& arguments, const Environment& env) {
    std::vector<std::string> argv{BLORFT_BINARY};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    const std::string out = (dir / "out").string(), err = (dir / "err").string();
    ChildProcess program(argv, env, out, err);
    const std::optional<int> status = program.wait_for_exit(std::chrono::seconds(30));
    if (!status) program.stop(SIGKILL);
    return Run{status && WIFEXITED(*status) ? WEXITSTATUS(*status) : -1, read_text(out), read_text(err)};
  }
};

TEST_F(VoiceOfBlorft, AValueThatNamesNoVoiceIsRefusedWithOneLine) {
  const std::string samples = (dir / "samples.raw").string();
  const Run refused = run({"A"}, {{"BLORFT_VOICE", "loud"}, {"SDL_AUDIODRIVER", "disk"}, {"SDL_DISKAUDIOFILE", samples}});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.out, "");
  EXPECT_EQ(refused.err, "blorft: BLORFT_VOICE is square or speaker, not \"loud\"\n");
  EXPECT_FALSE(std::filesystem::exists(samples)) << "the sound device was opened";
  // The calls that only print still answer.
  const Run help = run({"--help"}, {{"BLORFT_VOICE", "loud"}});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("BLORFT_VOICE=speaker"), std::string::npos) << help.out;
}

// The amplitude of the component at `hz` in x[from, to).
double amplitude_at(const std::vector<std::int16_t>& x, double hz, std::size_t from, std::size_t to) {
  double re = 0, im = 0;
  for (std::size_t n = from; n < to; ++n) {
    const double phase = 2 * std::numbers::pi * hz * static_cast<double>(n) / SoundServer::rate;
    re += x[n] * std::sin(phase);
    im += x[n] * std::cos(phase);
  }
  return 2 * std::hypot(re, im) / static_cast<double>(to - from);
}

// The 25th harmonic (10 kHz) of the siren's first record (297 periods,
// 0.51 s, at divisor 2982: 400 Hz) against its fundamental, in dB, in the
// samples from the first one of sound on.
double harmonic_against_fundamental(const std::vector<std::int16_t>& x) {
  const double hz = 1193180.0 / 2982;
  std::size_t onset = 0;
  while (onset < x.size() && std::abs(x[onset]) < 1000) ++onset;
  if (onset + 20000 > x.size()) return NAN;
  return 20 * std::log10(amplitude_at(x, 25 * hz, onset + 2000, onset + 20000) /
                         amplitude_at(x, hz, onset + 2000, onset + 20000));
}

std::vector<std::int16_t> samples_of_file(const std::string& path) {
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  if (!file) return {};
  std::vector<std::int16_t> x(static_cast<std::size_t>(info.frames));
  x.resize(static_cast<std::size_t>(sf_read_short(file, x.data(), info.frames)));
  sf_close(file);
  return x;
}

TEST_F(VoiceOfBlorft, TheSpeakerVoiceIsTheRenderToolsSpeaker) {
  // What the device played (the audio library's file driver) in each voice
  // against the render tool's file of the same key in the same voice: the
  // speaker's low-pass takes the high harmonics down alike in both.
  double heard[2] = {0, 0};
  const char* voices[] = {"square", "speaker"};
  for (int v = 0; v < 2; ++v) {
    SCOPED_TRACE(voices[v]);
    const std::string samples = (dir / "samples.raw").string(), rendered = (dir / "rendered.wav").string();
    const Run played = run({"s"}, {{"BLORFT_VOICE", voices[v]}, {"SDL_AUDIODRIVER", "disk"}, {"SDL_DISKAUDIOFILE", samples}});
    ASSERT_EQ(played.status, 0);
    EXPECT_EQ(played.out, "");
    EXPECT_EQ(played.err, "");
    ChildProcess render({BLORFT_RENDER_BINARY, "--voice", voices[v], "-o", rendered, "s"}, {}, "/dev/null", "/dev/null");
    const std::optional<int> status = render.wait_for_exit(std::chrono::seconds(30));
    ASSERT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
    heard[v] = harmonic_against_fundamental(read_samples(samples));
    const double from_file = harmonic_against_fundamental(samples_of_file(rendered));
    ASSERT_FALSE(std::isnan(heard[v])) << "nothing sounded";
    // A pull held up by the machine may move a few edges a little.
    EXPECT_NEAR(heard[v], from_file, 2.5);
    std::printf("%s: heard %.2f dB, rendered %.2f dB\n", voices[v], heard[v], from_file);
    std::filesystem::remove(samples);
  }
  EXPECT_LT(heard[1] - heard[0], -6.0);
}

}  // namespace
