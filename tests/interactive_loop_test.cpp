// The key loop of menu mode, driven by scripted keys on the virtual clock:
// what each key sequence echoes on the prompt line, in which colour, and
// which sounds it plays.
#include <gtest/gtest.h>

#include <array>
#include <stdexcept>
#include <string>
#include <vector>

#include "console/keyboard.h"
#include "console/numeric.h"
#include "console/text_console.h"
#include "control/interactive_loop.h"
#include "control/menu_screen.h"
#include "control/startup.h"
#include "sounds/catalogue.h"
#include "sounds/music_strings.h"
#include "test_support.h"
#include "tone/music.h"

namespace {

const std::string esc = "\x1B";
std::string extended(char scan_code) { return std::string{'\0', scan_code}; }
const std::string f10 = extended('D');
const std::string prompt = "Noise (A-Z, a-z) or <Esc> to exit ? ";
const std::string notice = "Press Any Key to Stop... ";

// A key of the script and the number of polls that find nothing before it
// is there (in Calcophony: the random sounds that play before it).
struct ScriptKey {
  std::string key;
  int empty_polls = 0;
};

// Row 24 as a poll finds it.
struct PromptLine {
  std::string text;                  // columns 1 to 80
  std::array<int, 81> colour{};      // by column, 1 to 80
  int cursor_row, cursor_column;
  bool cursor_visible;
};
PromptLine prompt_line() {
  PromptLine line;
  for (int column = 1; column <= 80; ++column) {
    const Cell cell = screen_cell(24, column);
    line.text += char(cell.character);
    line.colour[column] = cell.attribute;
  }
  const ConsoleView view = console_view();
  line.cursor_row = view.cursor_row;
  line.cursor_column = view.cursor_column;
  line.cursor_visible = view.cursor_visible;
  return line;
}

// Keys as a user types them: each poll first lets the tone output play out
// what is queued (the user acts once the sound is heard), so the sounds of
// one run can be compared record for record with a replay.
class ScriptedKeys final : public KeySource {
 public:
  ScriptedKeys(VirtualClock& clock, std::vector<ScriptKey> script) : clock_(clock), script_(std::move(script)) {}
  std::vector<PromptLine> lines;  // row 24 at every poll
  int polls = 0, waits = 0;

  std::string poll() override {
    clock_.run_until_idle();
    lines.push_back(prompt_line());
    if (++polls > 10000) throw std::logic_error("the loop polls without end");
    if (next_ == script_.size()) throw std::logic_error("poll after the last scripted key");
    ScriptKey& key = script_[next_];
    if (key.empty_polls > 0) {
      --key.empty_polls;
      return "";
    }
    ++next_;
    return key.key;
  }
  void wait() override {
    ++waits;
    if (next_ == script_.size()) throw std::logic_error("waiting after the last scripted key");
    clock_.run_until_idle();
  }

 private:
  VirtualClock& clock_;
  std::vector<ScriptKey> script_;
  std::size_t next_ = 0;
};

// What the sounds of a run must come to: play_sound of each key in turn.
const std::string random_key = "<random>";       // a new random sound key
const std::string previous_again = "<again>";    // the key before, once more
using Tone = std::array<int, 3>;                 // kind, periods, divisor
struct Played {
  std::vector<Tone> tones;
  std::vector<std::string> keys;
};
std::vector<Tone> tones_of(const RecordingSpeaker& speaker) {
  std::vector<Tone> tones;
  for (const PlayedRecord& p : speaker.played) tones.push_back({p.record.kind, p.record.periods, p.record.divisor});
  return tones;
}

constexpr std::uint32_t seed_state = 0x5A17C3;

class InteractiveLoopTest : public VirtualToneTest {
 protected:
  MusicState music_at_start;
  void SetUp() override {
    VirtualToneTest::SetUp();
    store_music_strings();
    set_random_state(seed_state);
    music_at_start = music_state();
    console_setup_detached();
    draw_menu_screen();
    current_key.clear();
    calcophony_on = false;
    random_run_count = 0;
  }
  void TearDown() override {
    set_key_source(nullptr);
    VirtualToneTest::TearDown();
  }

  // Runs the loop on the script until it ends the program.
  ScriptedKeys run(const std::vector<ScriptKey>& script) {
    ScriptedKeys keys(clock, script);
    set_key_source(&keys);
    EXPECT_THROW(run_interactive_loop(), RunEnded);
    set_key_source(nullptr);
    EXPECT_EQ(failure_code(), 0);
    return keys;
  }

  // Plays the expected keys from the same start and records the tones.
  Played replay(const std::vector<std::string>& sounds) {
    RecordingSpeaker replay_speaker;
    VirtualClock replay_clock{&replay_speaker};
    set_tone_clock(&replay_clock);
    tone_output_reset();
    set_random_state(seed_state);
    music_state() = music_at_start;
    Played played;
    for (const std::string& sound : sounds) {
      const std::string key = sound == random_key       ? random_sound_key()
                              : sound == previous_again ? played.keys.back()
                                                        : sound;
      played.keys.push_back(key);
      play_sound(key);
    }
    replay_clock.run_until_idle();
    set_tone_clock(&clock);
    played.tones = tones_of(replay_speaker);
    return played;
  }
};

struct LoopCase {
  const char* name;
  std::vector<ScriptKey> keys;       // the last one is the Esc that ends the run
  std::vector<std::string> sounds;   // the keys whose sounds play, in order
  std::string echo;                  // at column 55 when the last Esc comes; "" the last sound's key
  int echo_colour;
  int prompt_colour;
};

void PrintTo(const LoopCase& c, std::ostream* out) { *out << c.name; }

const std::vector<LoopCase> loop_cases = {
    {"EscFirstEndsWithoutSound", {{esc}}, {}, " ", 7, 14},
    {"SoundKeyEchoedAndPlayed", {{"A"}, {esc}}, {"A"}, "A", 14, 14},
    {"CaseSelectsDifferentSounds", {{"A"}, {"a"}, {esc}}, {"A", "a"}, "a", 14, 14},
    {"KeyAfterQuietWakeUps", {{"N", 3}, {esc}}, {"N"}, "N", 14, 14},
    {"DigitStartsRandomRun", {{"5"}, {esc}}, {random_key, random_key, random_key, random_key, random_key}, "", 14, 14},
    {"TypedAheadKeyWaitsForTheRun", {{"3"}, {"B"}, {esc}}, {random_key, random_key, random_key, "B"}, "B", 14, 14},
    {"NineIsTheLargestRun", {{"9"}, {esc}}, std::vector<std::string>(9, random_key), "", 14, 14},
    {"ZeroStartsNothing", {{"0"}, {esc}}, {}, "0", 14, 14},
    {"CalcophonyUntilAKey", {{f10}, {"X", 3}, {esc}}, {random_key, random_key, random_key, previous_again}, "", 15, 15},
    {"KeyRightBehindF10RestartsCalcophony", {{f10}, {"X"}, {"Y", 2}, {esc}}, {random_key, random_key, previous_again}, "", 15, 15},
    {"EscOnlyStopsCalcophony", {{f10}, {esc, 1}, {esc}}, {random_key, previous_again}, "", 15, 15},
    {"DigitStoppingCalcophonyStartsNoRun", {{f10}, {"3", 1}, {esc}}, {random_key, previous_again}, "", 15, 15},
    {"F10StoppingCalcophonyStartsItNotAgain", {{f10}, {f10, 2}, {esc}}, {random_key, random_key, previous_again}, "", 15, 15},
    {"BrightWhiteAfterCalcophony", {{f10}, {"X", 1}, {"D"}, {esc}}, {random_key, previous_again, "D"}, "D", 15, 15},
    {"OtherExtendedKeysDoNothing",
     {{"A"}, {extended(';')}, {extended('H')}, {extended(']')}, {extended('g')}, {extended('q')}, {esc}},
     {"A"}, "A", 14, 14},
    {"ControlKeysAreNotEchoed", {{"B"}, {"\r"}, {"\b"}, {"\t"}, {"\x03"}, {esc}}, {"B"}, "B", 14, 14},
    {"BlankIsEchoed", {{"C"}, {" "}, {esc}}, {"C"}, " ", 14, 14},
    {"HighCodesAreEchoed", {{"\xE1"}, {esc}}, {}, "\xE1", 14, 14},
};

class LoopCaseTest : public InteractiveLoopTest, public ::testing::WithParamInterface<LoopCase> {};

TEST_P(LoopCaseTest, EchoesAndPlaysThenEndsOnEsc) {
  const LoopCase& c = GetParam();
  const ScriptedKeys keys = run(c.keys);
  const std::vector<Tone> loop_tones = tones_of(speaker);
  const Played expected = replay(c.sounds);

  EXPECT_EQ(loop_tones, expected.tones);
  if (!c.sounds.empty()) {
    EXPECT_FALSE(loop_tones.empty());
  }
  for (std::size_t i = 0; i < c.sounds.size(); ++i) {
    if (c.sounds[i] == random_key) {
      EXPECT_NE(sound_name(expected.keys[i][0]), "") << expected.keys[i];
    }
  }

  // The prompt line as the ending Esc finds it.
  const PromptLine& line = keys.lines.back();
  const std::string echo = c.echo.empty() ? expected.keys.back() : c.echo;
  EXPECT_EQ(line.text, std::string(18, ' ') + prompt + echo + std::string(25, ' '));
  for (int column = 19; column <= 54; ++column) EXPECT_EQ(line.colour[column], c.prompt_colour) << column;
  EXPECT_EQ(line.colour[55], c.echo_colour);
  EXPECT_EQ(line.cursor_row, 24);
  EXPECT_EQ(line.cursor_column, 55);
  EXPECT_TRUE(line.cursor_visible);

  // Esc clears the whole screen in light grey.
  for (int row = 1; row <= 25; ++row)
    for (int column = 1; column <= 80; ++column) {
      const Cell cell = screen_cell(row, column);
      ASSERT_EQ(cell.character, ' ') << row << "," << column;
      ASSERT_EQ(cell.attribute, 7) << row << "," << column;
    }
  EXPECT_EQ(console_view().cursor_row, 1);
  EXPECT_EQ(console_view().cursor_column, 1);
}

INSTANTIATE_TEST_SUITE_P(Keys, LoopCaseTest, ::testing::ValuesIn(loop_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// Row 24 while Calcophony runs: the notice in light red, the echo at
// column 44 in bright white, the prompt wiped and the cursor hidden.
void expect_calcophony_line(const PromptLine& line, const std::string& echo) {
  EXPECT_EQ(line.text, std::string(18, ' ') + notice + echo + std::string(36, ' '));
  for (int column = 19; column <= 43; ++column) EXPECT_EQ(line.colour[column], 12) << column;
  EXPECT_EQ(line.colour[44], 15);
  EXPECT_FALSE(line.cursor_visible);
  EXPECT_EQ(line.cursor_row, 24);
  EXPECT_EQ(line.cursor_column, 44);
}

TEST_F(InteractiveLoopTest, CalcophonyEchoesEachRandomKeyBehindTheNotice) {
  const ScriptedKeys keys = run({{f10}, {"X", 3}, {esc}});
  const Played expected = replay({random_key, random_key, random_key, previous_again});
  // Polls: F10; three that find nothing; X; Esc.
  ASSERT_EQ(keys.lines.size(), 6u);
  // The first poll of Calcophony comes before any random key: no echo yet,
  // the cursor left hidden behind the notice.
  EXPECT_EQ(keys.lines[1].text.substr(18, 26), notice + " ");
  EXPECT_FALSE(keys.lines[1].cursor_visible);
  for (int i = 0; i < 3; ++i) expect_calcophony_line(keys.lines[2 + i], expected.keys[i]);
  EXPECT_EQ(keys.waits, 0);  // Calcophony polls, it never waits
}

TEST_F(InteractiveLoopTest, KeyTypedRightBehindF10PutsTheNoticeBackAtOnce) {
  const ScriptedKeys keys = run({{f10}, {"X"}, {"Y", 2}, {esc}});
  const Played expected = replay({random_key, random_key, previous_again});
  // Polls: F10; X (stops and restarts); two that find nothing; Y; Esc.
  ASSERT_EQ(keys.lines.size(), 6u);
  EXPECT_EQ(keys.lines[2].text.substr(18, 45), notice + std::string(20, ' '));
  EXPECT_FALSE(keys.lines[2].cursor_visible);
  expect_calcophony_line(keys.lines[3], expected.keys[0]);
}

TEST_F(InteractiveLoopTest, WaitingSleepsBetweenPollsThatFindNothing) {
  const ScriptedKeys keys = run({{"N", 4}, {"Z", 2}, {esc}});
  // Every poll that finds nothing is followed by one sleep, none other.
  EXPECT_EQ(keys.polls, 9);
  EXPECT_EQ(keys.waits, 6);
}

TEST_F(InteractiveLoopTest, RandomRunReadsNoKeysUntilItsEnd) {
  const ScriptedKeys keys = run({{"4"}, {"B"}, {esc}});
  // Polls: 4; then nothing during the run; B; Esc.
  EXPECT_EQ(keys.polls, 3);
  const Played expected = replay({random_key, random_key, random_key, random_key});
  EXPECT_EQ(keys.lines[1].text.substr(54, 1), expected.keys.back());
}

}  // namespace
