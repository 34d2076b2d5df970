// End to end through real sound servers: the built program plays into a
// private PulseAudio or PipeWire server (tests/sound_server.h), whose sink
// is recorded, and the recording is held against the records that the
// same run plays on the virtual clock (tests/tone_analysis.h): every tone
// at its pitch, for its periods, back to back without silence between,
// every gap record silent, the first sound of the run heard from its first
// record on. Nothing may reach standard output or error. A server that
// goes away while the program plays, or is not there at all, leaves the
// run paced by its periods and ending normally, and one line on standard
// error says that nothing was heard, or that sounds after the device was
// lost were not. A server that starts after the program, or comes back
// after it was killed, is heard from the next sound on.
//
// A recording that the machine disturbed (a thread of the test woken late
// by more than the output's margin while it played) and that shows faults
// of time or pitch proves nothing about the program and is made again, a
// few times at most; a fault in a run that was not disturbed fails at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "console/numeric.h"
#include "control/render.h"
#include "control/startup.h"
#include "sounds/music_strings.h"
#include "tests/child_process.h"
#include "tests/program_on_pty.h"
#include "tests/sound_server.h"
#include "tests/tone_analysis.h"
#include "tests/wakeup_watch.h"
#include "tone/music.h"
#include "tone/virtual_clock.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
constexpr double period_seconds = 2048.0 / 1193180.0;
constexpr int attempts = 4;

// The records that a command-line run of `keys` plays, on the virtual
// clock: the run ends as the program does, with the output stopped once
// its last call returns, so the records still queued then are never played
// and the speaker goes off at the end of the period in which it stopped.
// With `played_out`, as in menu mode, the queue plays to its end first.
PlayedSound played_by_run(const std::string& keys, bool played_out = false) {
  PlayedSoundSpeaker speaker;
  VirtualClock clock(&speaker);
  set_tone_clock(&clock);
  start_run_afresh(0.0f);
  play_command_tail(keys);
  if (played_out) clock.run_until_idle();
  stop_output();
  set_tone_clock(nullptr);
  return speaker.played;
}

double seconds_of(const PlayedSound& played) {
  return static_cast<double>(played.offs.back() - played.records.front().start) * period_seconds;
}

// The built program playing `keys`, standard input from /dev/null.
class ProgramRun {
 public:
  ProgramRun(const Environment& env, const std::string& dir, const std::string& keys)
      : out_path_(dir + "/blorft.out"), err_path_(dir + "/blorft.err"), began_(Clock::now()),
        program_({BLORFT_BINARY, keys}, env, out_path_, err_path_) {}
  ChildProcess& program() { return program_; }
  // Waits for the end, at most `limit` (then kills it); true when it ended.
  bool finish(std::chrono::milliseconds limit) {
    std::optional<int> ended = program_.wait_for_exit(limit);
    seconds = std::chrono::duration<double>(Clock::now() - began_).count();
    if (!ended) program_.stop(SIGKILL);
    status = ended ? *ended : -1;
    out = read_text(out_path_);
    err = read_text(err_path_);
    return ended.has_value();
  }
  int status = -1;  // the wait status
  double seconds = 0.0;
  std::string out, err;

 private:
  std::string out_path_, err_path_;
  Clock::time_point began_;
  ChildProcess program_;
};

struct HeardCase {
  ServerKind server;
  const char* keys;
  const char* what;
};

std::string case_name_of(const HeardCase& c) {
  return std::string(c.server == ServerKind::pulseaudio ? "Pulse" : "PipeWire") + "_" + c.keys;
}
std::string case_name(const ::testing::TestParamInfo<HeardCase>& info) { return case_name_of(info.param); }
void PrintTo(const HeardCase& c, std::ostream* out) { *out << case_name_of(c); }

class HeardThroughServer : public ::testing::TestWithParam<HeardCase> {};

TEST_P(HeardThroughServer, EveryToneAtItsPitchForItsPeriodsAndNoGaps) {
  const HeardCase& c = GetParam();
  if (!SoundServer::installed(c.server)) GTEST_SKIP() << SoundServer::name(c.server) << " is not installed";
  SoundServer server(c.server);
  ASSERT_EQ(server.failure(), "");
  const PlayedSound played = played_by_run(c.keys);
  ASSERT_FALSE(played.records.empty());

  Comparison heard;
  int attempt = 0;
  for (; attempt < attempts; ++attempt) {
    ASSERT_TRUE(server.start_recording()) << read_text(server.dir() + "/parec.log");
    WakeupWatch watch;
    ProgramRun run(server.client_environment(), server.dir(), c.keys);
    ASSERT_TRUE(run.finish(std::chrono::milliseconds(static_cast<int>(seconds_of(played) * 1000) + 20000)))
        << "blorft " << c.keys << " did not end";
    watch.stop();
    const std::vector<std::int16_t> samples = server.stop_recording();
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "");
    keep_recording(samples, played_lines(played), case_name_of(c) + "-" + std::to_string(attempt + 1));
    heard = compare_with_records(samples, played, SoundServer::rate);
    std::printf("attempt %d: the run took %.3f s for %.3f s of records\n", attempt + 1, run.seconds, seconds_of(played));
    // Only faults of time and pitch can come from a disturbed machine.
    if (heard.faults.size() == heard.silence_faults || !watch.disturbed()) break;
    std::printf("attempt %d disturbed (a wake-up %.1f ms late): %s", attempt + 1, watch.most_late() * 1000,
                heard.fault_lines(3).c_str());
  }
  RecordProperty("attempts", std::min(attempt + 1, attempts));
  std::printf("%s %s (%s): %s\n%s", SoundServer::name(c.server), c.keys, c.what, heard.summary().c_str(),
              heard.table().c_str());
  EXPECT_TRUE(heard.faults.empty()) << (attempt == attempts ? "(every attempt disturbed)\n" : "")
                                    << heard.fault_lines();
}

const HeardCase heard_cases[] = {
    {ServerKind::pulseaudio, "N", "short records: tones of 6 periods"},
    {ServerKind::pulseaudio, "s", "long records: tones of 297 periods"},
    {ServerKind::pulseaudio, "H", "gap records of 3 periods"},
    {ServerKind::pulseaudio, "t", "gap records of one period, each heard as silence"},
    {ServerKind::pulseaudio, "A", "the first sound of a run, from its first record"},
    {ServerKind::pipewire, "N", "short records: tones of 6 periods"},
    {ServerKind::pipewire, "s", "long records: tones of 297 periods"},
    {ServerKind::pipewire, "H", "gap records of 3 periods"},
    {ServerKind::pipewire, "t", "gap records of one period, each heard as silence"},
};
INSTANTIATE_TEST_SUITE_P(Sounds, HeardThroughServer, ::testing::ValuesIn(heard_cases), case_name);

// The audio library's file driver writes what it pulls to a file, pulling
// a 512-frame buffer every 10 ms (6.7 % faster than the 48,000 frames a
// second it declares) or, with SDL_DISKAUDIODELAY=11, every 11 ms (3 %
// slower): a device whose clock is off, whose samples must still hold every
// record at its length, back to back.
struct FileDriverCase {
  const char* keys;
  const char* delay_ms;  // "" for the driver's own pace
};
std::string file_case_name(const ::testing::TestParamInfo<FileDriverCase>& info) {
  return std::string(info.param.keys) + "_" + (*info.param.delay_ms ? info.param.delay_ms : "own") + "ms";
}

class HeardThroughFileDriver : public ::testing::TestWithParam<FileDriverCase> {};

TEST_P(HeardThroughFileDriver, EveryToneAtItsPitchForItsPeriodsAndNoGaps) {
  const FileDriverCase& c = GetParam();
  char dir_template[] = "/tmp/blorft-file-driver-XXXXXX";
  ASSERT_NE(mkdtemp(dir_template), nullptr);
  const std::string dir = dir_template;
  const PlayedSound played = played_by_run(c.keys);
  ASSERT_FALSE(played.records.empty());
  Environment env{{"SDL_AUDIODRIVER", "disk"}, {"SDL_DISKAUDIOFILE", dir + "/samples.raw"}};
  if (*c.delay_ms) env["SDL_DISKAUDIODELAY"] = c.delay_ms;
  Comparison heard;
  int attempt = 0;
  for (; attempt < attempts; ++attempt) {
    WakeupWatch watch;
    ProgramRun run(env, dir, c.keys);
    ASSERT_TRUE(run.finish(std::chrono::milliseconds(static_cast<int>(seconds_of(played) * 1000) + 20000)))
        << "blorft " << c.keys << " did not end";
    watch.stop();
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "");
    heard = compare_with_records(read_samples(dir + "/samples.raw"), played, SoundServer::rate);
    if (heard.faults.size() == heard.silence_faults || !watch.disturbed()) break;
    std::printf("attempt %d disturbed (a wake-up %.1f ms late): %s", attempt + 1, watch.most_late() * 1000,
                heard.fault_lines(3).c_str());
  }
  std::printf("file driver %s, %s ms: %s\n", c.keys, *c.delay_ms ? c.delay_ms : "own", heard.summary().c_str());
  EXPECT_TRUE(heard.faults.empty()) << heard.fault_lines();
  std::filesystem::remove_all(dir);
}

const FileDriverCase file_driver_cases[] = {{"N", ""}, {"s", ""}, {"N", "11"}, {"s", "11"}};
INSTANTIATE_TEST_SUITE_P(Paces, HeardThroughFileDriver, ::testing::ValuesIn(file_driver_cases), file_case_name);

TEST(LostServer, KilledWhilePlayingTheRunStaysPacedAndEnds) {
  if (!SoundServer::installed(ServerKind::pulseaudio)) GTEST_SKIP() << "PulseAudio is not installed";
  SoundServer server(ServerKind::pulseaudio);
  ASSERT_EQ(server.failure(), "");
  const PlayedSound played = played_by_run("s");
  ASSERT_FALSE(played.records.empty());
  ASSERT_TRUE(server.start_recording());
  const std::size_t before = server.recorded_frames();
  ProgramRun run(server.client_environment(), server.dir(), "s");
  // Once the sound is heard, about a second into its three, the server goes.
  ASSERT_TRUE(SoundServer::wait_for([&] { return server.recorded_frames() > before + SoundServer::rate; }, 10s));
  ASSERT_TRUE(run.program().running()) << "blorft ended before the server was killed";
  const std::vector<std::int16_t> heard = server.stop_recording(0ms);
  ASSERT_EQ(kill(server.server_process().pid(), SIGKILL), 0);
  ASSERT_TRUE(server.server_process().wait_for_exit(5s));

  ASSERT_TRUE(run.finish(std::chrono::milliseconds(static_cast<int>(seconds_of(played) * 1000) + 10000)))
      << "blorft hung after its server was killed";
  EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << "wait status " << run.status;
  EXPECT_EQ(run.out, "");
  // One line says that what sounded after the loss was not heard.
  EXPECT_EQ(run.err, "blorft: the audio device was lost; sounds after that were not heard\n");
  // Paced by the periods to the end: the run takes the sound's time, not less.
  EXPECT_GE(run.seconds, seconds_of(played) - 0.005);
  // And the sound had been heard up to the kill.
  EXPECT_GT(plateau_level(heard), 1000.0);
}

TEST(LostServer, NoneAtAllPlaysSilentlyAndPaced) {
  char dir_template[] = "/tmp/blorft-noserver-XXXXXX";
  ASSERT_NE(mkdtemp(dir_template), nullptr);
  const std::string dir = dir_template;
  const PlayedSound played = played_by_run("l");
  ASSERT_FALSE(played.records.empty());
  std::filesystem::create_directories(dir + "/runtime");
  std::filesystem::create_directories(dir + "/home");
  const Environment env{{"SDL_AUDIODRIVER", "pulseaudio"},
                        {"PULSE_SERVER", "unix:" + dir + "/runtime/no-such-socket"},
                        {"XDG_RUNTIME_DIR", dir + "/runtime"},
                        {"HOME", dir + "/home"}};
  ProgramRun run(env, dir, "l");
  const bool ended = run.finish(std::chrono::milliseconds(static_cast<int>(seconds_of(played) * 1000) + 10000));
  // No server was started in its place.
  EXPECT_FALSE(std::filesystem::exists(dir + "/runtime/pulse/pid"));
  std::filesystem::remove_all(dir);
  ASSERT_TRUE(ended) << "blorft hung without a server";
  EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << "wait status " << run.status;
  EXPECT_EQ(run.out, "");
  // One line says that nothing was heard, with the audio library's reason.
  const std::string head = "blorft: no audio device (", tail = "); nothing was heard\n";
  EXPECT_EQ(run.err.rfind(head, 0), 0u) << run.err;
  ASSERT_GE(run.err.size(), head.size() + tail.size()) << run.err;
  EXPECT_EQ(run.err.substr(run.err.size() - tail.size()), tail) << run.err;
  EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
  // Paced by the periods: silent, and as long as the sound.
  EXPECT_GE(run.seconds, seconds_of(played) - 0.005);
}

// ---- a sink with no other client ----
//
// A null sink alone, as a sound server leaves it on a machine without a
// sound card, and nothing recording its monitor: PulseAudio's takes a new
// stream's first buffer and then sleeps out the rest of a block of up to
// 2 s before it pulls again (right after another stream has ended, nearly
// all of it). That is a slow sink, not a lost device: the run plays its
// sounds and says nothing.

struct AloneCase {
  ServerKind server;
};
std::string alone_case_name(const ::testing::TestParamInfo<AloneCase>& info) {
  return SoundServer::name(info.param.server);
}
void PrintTo(const AloneCase& c, std::ostream* out) { *out << SoundServer::name(c.server); }

class SinkAlone : public ::testing::TestWithParam<AloneCase> {};

TEST_P(SinkAlone, ACommandLineRunPlaysItsSoundsAndSaysNothing) {
  const ServerKind kind = GetParam().server;
  if (!SoundServer::installed(kind)) GTEST_SKIP() << SoundServer::name(kind) << " is not installed";
  SoundServer server(kind, true, SinkCompany::alone);
  ASSERT_EQ(server.failure(), "");
  const PlayedSound played = played_by_run("AB");
  ASSERT_FALSE(played.records.empty());
  for (int run_number = 0; run_number < 2; ++run_number) {
    SCOPED_TRACE(run_number);
    ASSERT_TRUE(server.play_silence()) << server.failure();
    ProgramRun run(server.client_environment(), server.dir(), "AB");
    ASSERT_TRUE(run.finish(std::chrono::milliseconds(static_cast<int>(seconds_of(played) * 1000) + 10000)));
    EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << "wait status " << run.status;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "");
    // Its sounds' time, later by at most the sink's block before the pulls
    // begin, and the sound's way out to the sink.
    EXPECT_GE(run.seconds, seconds_of(played) - 0.005);
    EXPECT_LT(run.seconds, seconds_of(played) + 2.5);
  }
}

TEST_P(SinkAlone, RandomSoundsUntilAKeySayNothing) {
  const ServerKind kind = GetParam().server;
  if (!SoundServer::installed(kind)) GTEST_SKIP() << SoundServer::name(kind) << " is not installed";
  SoundServer server(kind, true, SinkCompany::alone);
  ASSERT_EQ(server.failure(), "");
  ASSERT_TRUE(server.play_silence()) << server.failure();
  ProgramOnPty program;
  RunSetup setup;
  setup.arguments = {"*"};
  setup.environment = server.client_environment();
  program.start(setup);
  program.run_for(3000);
  program.type("x");
  ASSERT_TRUE(program.ended(10000)) << "blorft did not end after the key";
  EXPECT_TRUE(WIFEXITED(program.status) && WEXITSTATUS(program.status) == 0) << "wait status " << program.status;
  EXPECT_EQ(program.standard_error, "");
}

const AloneCase alone_cases[] = {{ServerKind::pulseaudio}, {ServerKind::pipewire}};
INSTANTIATE_TEST_SUITE_P(Servers, SinkAlone, ::testing::ValuesIn(alone_cases), alone_case_name);

// ---- a server that comes late, or goes and comes back ----
//
// blorft in menu mode on a pseudo-terminal, keys pressed at chosen
// moments while the test starts, kills and starts again the server.
// Without a device, each new sound tries to open one (no try sooner than
// 2 s after the last), so a key pressed once the server is up, and more
// than 2 s after the last try, is heard whole from its first record.

constexpr std::chrono::milliseconds past_retry{2500};

// The sounds in a recording: stretches of sound apart by at least 100 ms
// of quiet, each with its length and the pitch of its first 8 ms (less
// than its first record of 6 periods).
struct HeardSound {
  double seconds, first_hz;
};
std::vector<HeardSound> sounds_heard(const std::vector<std::int16_t>& x) {
  const double level = plateau_level(x);
  std::vector<HeardSound> heard;
  if (level == 0.0) return heard;
  const double rate = SoundServer::rate;
  const std::vector<double> crossings =
      zero_crossings(x, 0.3 * level, 0.01 * level, static_cast<int>(std::lround(0.00025 * rate)));
  for (const Span& span : sound_spans(x, level, SoundServer::rate / 10))
    heard.push_back({static_cast<double>(span.end - span.begin) / rate,
                     rate / 2.0 / half_period(crossings, span.rise, span.rise + 0.008 * rate)});
  return heard;
}

std::string heard_text(const std::vector<HeardSound>& heard) {
  std::string text;
  for (const HeardSound& h : heard) text += std::to_string(h.seconds) + " s from " + std::to_string(h.first_hz) + " Hz; ";
  return text;
}

// Heard whole: from its first record on (the pitch of its first 8 ms is
// that record's; the next one's is 20 % lower) and for its length (to less
// than a record of 6 periods; a machine running late may stretch it a little).
void expect_whole(const HeardSound& heard, const PlayedSound& played) {
  const double first_hz = static_cast<double>(timer_input_hz) / played.records.front().record.divisor;
  EXPECT_NEAR(heard.first_hz, first_hz, 0.02 * first_hz) << "not heard from its first record";
  EXPECT_NEAR(heard.seconds, seconds_of(played), 0.008) << "not heard for its length";
}

class MenuRun {
 public:
  explicit MenuRun(const SoundServer& server) {
    RunSetup setup;
    setup.environment = server.client_environment();
    program_.start(setup);
  }
  bool menu_up() {
    return program_.run_until([&] { return program_.terminal_output.find("to exit ? ") != std::string::npos; }, 20000);
  }
  // Presses `key` and lets the program run on for `then`.
  void press(const std::string& key, std::chrono::milliseconds then) {
    program_.type(key);
    run_for(then);
  }
  void run_for(std::chrono::milliseconds time) { program_.run_for(static_cast<int>(time.count())); }
  // Esc, and the program's end: its wait status (-1 when it did not end).
  int quit() {
    program_.type("\x1b");
    return program_.ended(10000) ? program_.status : -1;
  }
  const std::string& err() const { return program_.standard_error; }

 private:
  ProgramOnPty program_;
};

struct ComingCase {
  ServerKind server;
};
std::string coming_case_name(const ::testing::TestParamInfo<ComingCase>& info) {
  return SoundServer::name(info.param.server);
}
void PrintTo(const ComingCase& c, std::ostream* out) { *out << SoundServer::name(c.server); }

class ComingServer : public ::testing::TestWithParam<ComingCase> {};

TEST_P(ComingServer, StartedAfterBlorftIsHeardFromTheFirstSoundAfterItIsUp) {
  const ServerKind kind = GetParam().server;
  if (!SoundServer::installed(kind)) GTEST_SKIP() << SoundServer::name(kind) << " is not installed";
  const PlayedSound sound = played_by_run("N", true);
  SoundServer server(kind, false);
  MenuRun run(server);
  ASSERT_TRUE(run.menu_up());
  ASSERT_NO_FATAL_FAILURE(run.press("N", 3000ms)) << "a key with no server at all";
  ASSERT_TRUE(server.start()) << server.failure();
  ASSERT_TRUE(server.start_recording()) << read_text(server.dir() + "/parec.log");
  run.run_for(past_retry);
  ASSERT_NO_FATAL_FAILURE(run.press("N", 1500ms));
  const int status = run.quit();
  const std::vector<std::int16_t> samples = server.stop_recording();
  keep_recording(samples, "", std::string("late-") + SoundServer::name(kind));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wait status " << status;
  const std::vector<HeardSound> heard = sounds_heard(samples);
  ASSERT_EQ(heard.size(), 1u) << heard_text(heard);
  expect_whole(heard[0], sound);
  const std::string head = "blorft: no audio device at first (", tail = "); sounds before it came were not heard\n";
  const std::string err = run.err();
  EXPECT_EQ(err.rfind(head, 0), 0u) << err;
  ASSERT_GE(err.size(), head.size() + tail.size()) << err;
  EXPECT_EQ(err.substr(err.size() - tail.size()), tail) << err;
}

struct ReturningCase {
  ServerKind server;
  bool device_asleep;  // the server is killed while the device sleeps, else while it is open
};
std::string returning_case_name(const ::testing::TestParamInfo<ReturningCase>& info) {
  return std::string(info.param.server == ServerKind::pulseaudio ? "Pulse" : "PipeWire") +
         (info.param.device_asleep ? "_KilledWhileAsleep" : "_KilledWhileOpen");
}

void PrintTo(const ReturningCase& c, std::ostream* out) { *out << returning_case_name({c, 0}); }

class ReturningServer : public ::testing::TestWithParam<ReturningCase> {};

TEST_P(ReturningServer, KilledAndStartedAgainWithAKeyBetweenIsHeardAgain) {
  const ReturningCase& c = GetParam();
  if (!SoundServer::installed(c.server)) GTEST_SKIP() << SoundServer::name(c.server) << " is not installed";
  const PlayedSound sound = played_by_run("N", true);
  SoundServer server(c.server);
  ASSERT_EQ(server.failure(), "");
  ASSERT_TRUE(server.start_recording());
  MenuRun run(server);
  ASSERT_TRUE(run.menu_up());
  ASSERT_NO_FATAL_FAILURE(run.press("N", c.device_asleep ? 6500ms : 1000ms));
  const std::vector<HeardSound> before = sounds_heard(server.stop_recording(0ms));
  ASSERT_EQ(before.size(), 1u) << "the first key, before the server was killed: " << heard_text(before);
  ASSERT_EQ(kill(server.server_process().pid(), SIGKILL), 0);
  ASSERT_TRUE(server.server_process().wait_for_exit(5s));
  run.run_for(1000ms);
  ASSERT_NO_FATAL_FAILURE(run.press("N", 1000ms)) << "a key while the server is down";
  ASSERT_TRUE(server.start()) << server.failure();
  ASSERT_TRUE(server.start_recording()) << read_text(server.dir() + "/parec.log");
  run.run_for(past_retry);
  ASSERT_NO_FATAL_FAILURE(run.press("N", 1200ms));
  ASSERT_NO_FATAL_FAILURE(run.press("N", 1200ms));
  const int status = run.quit();
  const std::vector<std::int16_t> samples = server.stop_recording();
  keep_recording(samples, "", returning_case_name({c, 0}));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wait status " << status;
  const std::vector<HeardSound> heard = sounds_heard(samples);
  ASSERT_EQ(heard.size(), 2u) << "the two keys after the server came back: " << heard_text(heard);
  for (const HeardSound& h : heard) expect_whole(h, sound);
  EXPECT_EQ(run.err(), "blorft: the audio device was lost; sounds until it came back were not heard\n");
}

const ComingCase coming_cases[] = {{ServerKind::pulseaudio}, {ServerKind::pipewire}};
INSTANTIATE_TEST_SUITE_P(Servers, ComingServer, ::testing::ValuesIn(coming_cases), coming_case_name);
const ReturningCase returning_cases[] = {{ServerKind::pulseaudio, false},
                                         {ServerKind::pulseaudio, true},
                                         {ServerKind::pipewire, false},
                                         {ServerKind::pipewire, true}};
INSTANTIATE_TEST_SUITE_P(Servers, ReturningServer, ::testing::ValuesIn(returning_cases), returning_case_name);

}  // namespace
