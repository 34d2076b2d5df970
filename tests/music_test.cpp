#include "tone/music.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/test_support.h"
#include "tone/program_variables.h"

namespace {

// Records as the tests expect them, worked out from frequency and time
// units: a record of u units lasts u + u/2 periods; a tone of f Hz has
// divisor 1,193,180 / f; rests and gaps have the silent divisor 18.
struct Expected {
  int kind;
  int periods;
  int divisor;
  bool operator==(const Expected&) const = default;
};
Expected tone(int frequency, int units) { return {1, units + units / 2, 1193180 / frequency}; }
Expected rest(int units) { return {1, units + units / 2, 18}; }
Expected gap(int units) { return {0, units + units / 2, 18}; }

std::ostream& operator<<(std::ostream& out, const Expected& e) {
  return out << "{" << e.kind << "," << e.periods << "," << e.divisor << "}";
}

std::string raw(std::initializer_list<int> bytes) {
  std::string text;
  for (int b : bytes) text += static_cast<char>(b);
  return text;
}

class MusicTest : public VirtualToneTest {
 protected:
  void SetUp() override {
    VirtualToneTest::SetUp();
    music_state() = MusicState{};
  }
  // Everything the speaker has played once the queue has run out.
  std::vector<Expected> played() {
    clock.run_until_idle();
    std::vector<Expected> records;
    for (const PlayedRecord& p : speaker.played)
      records.push_back({p.record.kind, p.record.periods, p.record.divisor});
    return records;
  }
};

// ---------------------------------------------------------------------------
// The notation, each case from the default state in foreground mode.

struct NotationCase {
  std::string text;
  std::vector<Expected> records;  // when error is 0
  int error;
};

std::vector<Expected> repeated(std::vector<Expected> group, int times) {
  std::vector<Expected> all;
  for (int i = 0; i < times; ++i) all.insert(all.end(), group.begin(), group.end());
  return all;
}

std::string thirty_short_notes() {
  std::string text = "L64";
  for (int i = 0; i < 30; ++i) text += "C";
  return text;
}

const std::vector<NotationCase>& notation_cases() {
  static const std::vector<NotationCase> cases = {
      // Legato and normal articulation of the shortest notes.
      {"T255L64MLO4BAGFEDC",
       {tone(1976, 5), tone(1760, 5), tone(1568, 5), tone(1397, 5), tone(1319, 5), tone(1175, 5),
        tone(1047, 5)},
       0},
      {"T255L64O4CDEFGAB",
       {tone(1047, 4), tone(1175, 4), tone(1319, 4), tone(1397, 4), tone(1568, 4), tone(1760, 4),
        tone(1976, 4)},
       0},
      // A quarter at tempo 120 is 200 units: 7/8 tone, 1/8 gap; staccato 3/4 and 1/4.
      {"C", {tone(1047, 175), gap(25)}, 0},
      {"MSC", {tone(1047, 150), gap(50)}, 0},
      {"MST150L64C", {tone(1047, 7), gap(2)}, 0},
      {"MSP4", {rest(200)}, 0},
      {"P4.", {rest(300)}, 0},
      {"N0", {rest(200)}, 0},
      {"N0;8", {rest(100)}, 0},
      {"P0", {}, 0},
      // Pitch: octaves, "N", accidentals.
      {"MLO2A", {tone(440, 200)}, 0},
      {"MLO0C", {tone(65, 200)}, 0},
      {"MLO6B", {tone(7902, 200)}, 0},
      {"MLN37C", {tone(523, 200), tone(1047, 200)}, 0},
      {"MLN1N84", {tone(65, 200), tone(7902, 200)}, 0},
      {"MLN37;8", {tone(523, 100)}, 0},
      {"MLO4B-", {tone(1865, 200)}, 0},
      {"MLA-G#G+", {tone(1661, 200), tone(1661, 200), tone(1661, 200)}, 0},
      {"MLD-", {tone(1109, 200)}, 0},
      {"MLO0<CO6>C", {tone(65, 200), tone(4186, 200)}, 0},
      {"ML<C>>C", {tone(523, 200), tone(2093, 200)}, 0},
      // Lengths and dots.
      {"MLC0", {tone(1047, 200)}, 0},
      {"MLC8", {tone(1047, 100)}, 0},
      {"MLC;", {tone(1047, 200)}, 0},
      {"MLC;.", {tone(1047, 300)}, 0},
      {"MLC..", {tone(1047, 350)}, 0},
      {"MLL2C....", {tone(1047, 400 + 200 + 100 + 50 + 25)}, 0},
      {"MLC12345", {tone(1047, 14)}, 0},  // length 12345 mod 256 = 57
      {"MLC # 8 .", {tone(1109, 150)}, 0},
      {"ML\tC\t8", {tone(1047, 100)}, 0},
      // Lower case, top-bit characters.
      {"mlo2a", {tone(440, 200)}, 0},
      {"Msc", {tone(1047, 150), gap(50)}, 0},
      {raw({0xCD, 'L', 0xC3}), {tone(1047, 200)}, 0},
      {raw({0xED, 'L', 0xE3}), {tone(1047, 200)}, 0},  // lower case looked up by its low bits
      // Only a command is looked up by the low seven bits: elsewhere a
      // top-bit character is no digit, sign, letter, accidental or dot.
      {raw({'M', 'L', 'O', 0xC1}), {tone(110, 200)}, 0},  // O0, then the note A
      {raw({'T', 0xB1, 0xB2, 0xB0}), {}, 5},             // T0
      {raw({'M', 'L', 'C', 0xB8}), {}, 5},               // no length: C, then "8" where a command is expected
      {raw({'M', 'L', 'C', 0xA3}), {}, 5},               // no sharp: 0x23 "#" is no command
      {raw({'M', 'L', 'C', 0xAE}), {}, 5},               // no dot: a "." where a command is expected
      {raw({'M', 0xCC, 'C'}), {}, 5},                    // the letter after M as it stands
      {raw({'M', 'L', 'O', 0xBB, 'C'}), {}, 5},          // O0, 0xBB left (no ";"), then looked up as ";"
      {raw({0xA0, 'M', 'L', 'C'}), {}, 5},               // 0xA0 is no blank; looked up, a blank names no command
      // Arguments: low 8 bits, signs, ";" and other characters.
      {"T300MLC", {tone(1047, 545)}, 0},
      {"L257MLC", {tone(1047, 800)}, 0},
      {"O256MLC", {tone(65, 200)}, 0},
      {"T-5MLC", {tone(1047, 95)}, 0},
      {"T+-5MLC", {tone(1047, 95)}, 0},
      {"MLO--2C", {tone(262, 200)}, 0},
      {"MLO;C", {tone(65, 200)}, 0},
      {"T120;L4MLC", {tone(1047, 200)}, 0},
      {"MLN00037", {tone(523, 200)}, 0},
      {"", {}, 0},
      // A string longer than the queue is refused and retried on the way.
      {thirty_short_notes(), repeated({tone(1047, 10), gap(1)}, 30), 0},
      // Errors 5.
      {"B#", {}, 5},
      {"C-", {}, 5},
      {"E+", {}, 5},
      {"F-", {}, 5},
      {"C65", {}, 5},
      {"L0", {}, 5},
      {"L65", {}, 5},
      {"T31", {}, 5},
      {"O7", {}, 5},
      {"N85", {}, 5},
      {"P65", {}, 5},
      {"P0.", {}, 5},
      {"T120,L4", {}, 5},
      {"C;;", {}, 5},
      {"MLC12345D", {}, 5},
      {"MLC12345 ", {}, 5},
      {"MLC12345\t", {}, 5},
      {"T00120 ", {}, 5},
      {"MLC1234 5", {tone(1047, 14)}, 0},  // blanks between digits: the fifth is still the last character
      {"MLC123456", {}, 5},
      {"T12345C", {}, 5},
      {".", {}, 5},
      {",", {}, 5},
      {";", {}, 5},
      {raw({0}), {}, 5},
      {"H", {}, 5},
      {"O", {}, 5},
      {"OC", {}, 5},
      {"T+", {}, 5},
      {"T-", {}, 5},
      {"T+A", {}, 5},
      {"O,", {}, 5},
      {"M", {}, 5},
      {"MX", {}, 5},
      {"M ", {}, 5},
      {raw({'X', 3, 0}), {}, 5},
      {raw({'X', 9, 0, 0}), {}, 5},
      {raw({'T', '=', 2, 0}), {}, 5},
      {raw({'T', '=', 9, 0, 0}), {}, 5},
      {raw({'T', '=', 5, 0, 0}), {}, 5},      // a type code that names no kind of variable
      {raw({'T', '=', 2, 0xFF, 0xFF}), {}, 5},  // a number that names no variable
      {raw({'X', 3, 0xFF, 0xFF}), {}, 5},
      // Errors 13.
      {raw({'X', 2, 0, 0}), {}, 13},
      {raw({'X', 8, 0, 0}), {}, 13},
      {raw({'T', '=', 3, 0, 0}), {}, 13},
  };
  return cases;
}

TEST_F(MusicTest, NotationTable) {
  for (const NotationCase& c : notation_cases()) {
    SCOPED_TRACE(testing::PrintToString(c.text));
    tone_output_reset();
    speaker.played.clear();
    music_state() = MusicState{};
    int error = error_of([&] { play_music(c.text); });
    EXPECT_EQ(error, c.error);
    if (c.error == 0) {
      EXPECT_EQ(played(), c.records);
      EXPECT_FALSE(music_state().pending_gap);
    }
  }
}

TEST_F(MusicTest, ChangesMadeBeforeAnErrorStay) {
  EXPECT_EQ(error_of([] { play_music("O5L8MST40Q"); }), 5);
  EXPECT_EQ(music_state().octave, 5);
  EXPECT_EQ(music_state().default_length, 8);
  EXPECT_EQ(music_state().tempo, 40);
  EXPECT_EQ(music_state().articulation, Articulation::staccato);
}

// ---------------------------------------------------------------------------
// Pacing: foreground, background, the queue-full retry.

TEST_F(MusicTest, ForegroundReturnsOnceTheOutputIsNotBusy) {
  // Two notes: the call returns in the last period of the first note,
  // while a gap, a note and a gap still wait (gaps are not counted).
  play_music("CC");
  EXPECT_EQ(clock.now_period(), 262u);
  EXPECT_EQ(tone_output_state().waiting_records, 3);
  EXPECT_FALSE(output_busy());

  // Three notes: the first gap sounding does not end the wait; the call
  // returns in the last period of the second note.
  clock.run_until_idle();
  std::uint64_t start = clock.now_period();
  play_music("CCC");
  EXPECT_EQ(clock.now_period() - start, 262u + 37u + 262u);
  EXPECT_EQ(tone_output_state().waiting_records, 3);
}

TEST_F(MusicTest, OneNoteOnAnIdleOutputReturnsAtOnceAndStartsIt) {
  play_music("C");
  EXPECT_EQ(clock.now_period(), 0u);
  EXPECT_TRUE(tone_output_state().active);
  EXPECT_EQ(played(), (std::vector<Expected>{tone(1047, 175), gap(25)}));
  EXPECT_EQ(speaker.played[0].period, 1u);
}

TEST_F(MusicTest, BackgroundReturnsAsSoonAsEverythingIsQueued) {
  play_music("MBCCCC");
  EXPECT_EQ(playback_mode(), PlaybackMode::background);
  EXPECT_EQ(clock.now_period(), 0u);
  EXPECT_EQ(tone_output_state().waiting_records, 8);
  EXPECT_TRUE(tone_output_state().active);
  EXPECT_EQ(played(), repeated({tone(1047, 175), gap(25)}, 4));

  // "MF" puts the foreground back for the next call.
  play_music("MFCCC");
  EXPECT_EQ(playback_mode(), PlaybackMode::foreground);
  EXPECT_FALSE(output_busy());
}

TEST_F(MusicTest, EmptyStringStillWaitsInForeground) {
  ASSERT_EQ(append_note(1000, 20), AppendResult::appended);  // 30 periods each
  ASSERT_EQ(append_note(1000, 20), AppendResult::appended);
  start_output();
  play_music("");
  EXPECT_EQ(clock.now_period(), 30u);  // the last period of the first note
  EXPECT_FALSE(output_busy());

  tone_output_reset();
  ASSERT_EQ(append_note(1000, 20), AppendResult::appended);
  ASSERT_EQ(append_note(1000, 20), AppendResult::appended);
  start_output();
  std::uint64_t start = clock.now_period();
  play_music("MB");
  EXPECT_EQ(clock.now_period(), start);
}

TEST_F(MusicTest, RefusedGapIsQueuedAloneOnRetry) {
  // Fillers leave room for the tone and its gap (36), for the tone only
  // (37), or for nothing (38). Each way the note is queued exactly once.
  for (int fillers : {36, 37, 38}) {
    SCOPED_TRACE(fillers);
    tone_output_reset();
    speaker.played.clear();
    music_state() = MusicState{};
    set_playback_mode(PlaybackMode::background);
    for (int i = 0; i < fillers; ++i) ASSERT_EQ(append_note(1000, 2), AppendResult::appended);
    std::uint64_t start = clock.now_period();
    play_music("C");
    EXPECT_FALSE(music_state().pending_gap);
    // Nothing plays before the first refusal; a refusal waits for room.
    EXPECT_EQ(clock.now_period() == start, fillers == 36);
    std::vector<Expected> expected = repeated({tone(1000, 2)}, fillers);
    expected.push_back(tone(1047, 175));
    expected.push_back(gap(25));
    EXPECT_EQ(played(), expected);
  }
}

TEST_F(MusicTest, RefusedRestIsQueuedOnce) {
  set_playback_mode(PlaybackMode::background);
  for (int i = 0; i < queue_capacity; ++i) ASSERT_EQ(append_note(1000, 2), AppendResult::appended);
  play_music("P8.");
  std::vector<Expected> expected = repeated({tone(1000, 2)}, queue_capacity);
  expected.push_back(rest(150));
  EXPECT_EQ(played(), expected);
}

// ---------------------------------------------------------------------------
// State from one call to the next.

TEST_F(MusicTest, StateCarriesOverToTheNextCall) {
  play_music("O5T200MS");
  EXPECT_EQ(music_state().octave, 5);
  EXPECT_EQ(music_state().tempo, 200);
  EXPECT_EQ(music_state().articulation, Articulation::staccato);
  play_music("L8");
  play_music("C");  // 96000 / (200 * 8) = 60 units
  play_music("N37");  // "N" leaves the octave as it is
  play_music("C16");  // an own length holds for its note only: 30 units
  play_music("C");
  EXPECT_EQ(music_state().octave, 5);
  EXPECT_EQ(music_state().default_length, 8);
  EXPECT_EQ(played(), (std::vector<Expected>{tone(2093, 45), gap(15), tone(523, 45), gap(15),
                                             tone(2093, 22), gap(7), tone(2093, 45), gap(15)}));
}

// ---------------------------------------------------------------------------
// Variables: "X" substrings and "=" arguments.

// The program's variables live for the whole run.
std::string level_text[7];
std::string empty_text;
std::string one_note;
std::string open_command;
std::int16_t integer_value;
float single_value;
double double_value;

TEST_F(MusicTest, ReferencesAreStableAndNameTheirVariable) {
  std::string first = variable_reference(integer_value);
  EXPECT_EQ(first.size(), 3u);
  EXPECT_EQ(first[0], 2);
  EXPECT_EQ(variable_reference(integer_value), first);
  EXPECT_EQ(variable_reference(single_value)[0], 4);
  EXPECT_EQ(variable_reference(double_value)[0], 8);
  std::string text_ref = variable_reference(one_note);
  EXPECT_EQ(text_ref[0], 3);
  auto number = static_cast<std::uint16_t>(static_cast<unsigned char>(text_ref[1]) |
                                           static_cast<unsigned char>(text_ref[2]) << 8);
  EXPECT_EQ(resolve_variable(3, number).variable, &one_note);
  EXPECT_EQ(resolve_variable(2, number).variable, nullptr);
}

TEST_F(MusicTest, SubstringPlaysInPlaceAndReadingGoesOn) {
  one_note = "C";
  empty_text.clear();
  play_music("MLAX" + variable_reference(one_note) + "BX" + variable_reference(empty_text) + "D");
  EXPECT_EQ(played(),
            (std::vector<Expected>{tone(1760, 200), tone(1047, 200), tone(1976, 200), tone(1175, 200)}));
  // The value is read when the "X" is carried out.
  speaker.played.clear();
  one_note = "E";
  play_music("X" + variable_reference(one_note));
  EXPECT_EQ(played(), (std::vector<Expected>{tone(1319, 200)}));
}

TEST_F(MusicTest, ReadingNeverRunsOnIntoTheTextAround) {
  one_note = "MLC";
  EXPECT_EQ(error_of([] { play_music("X" + variable_reference(one_note) + "4"); }), 5);
  open_command = "M";
  EXPECT_EQ(error_of([] { play_music("X" + variable_reference(open_command) + "L"); }), 5);
  open_command = "T";
  EXPECT_EQ(error_of([] { play_music("X" + variable_reference(open_command) + "120"); }), 5);
  open_command = "MLC";
  EXPECT_EQ(error_of([] { play_music("X" + variable_reference(open_command) + "#"); }), 5);
  open_command = "X";  // a reference cut short by the end of the substring
  EXPECT_EQ(error_of([] { play_music("X" + variable_reference(open_command) + variable_reference(one_note)); }), 5);
}

TEST_F(MusicTest, FiveNestedLevelsPlayAndASixthIsOutOfMemory) {
  // Level k plays one note and ends with the "X" of level k + 1.
  const char* notes[] = {"", "C", "D", "E", "F", "G", "A"};
  for (int k = 1; k <= 5; ++k) level_text[k] = std::string(notes[k]) + "X" + variable_reference(level_text[k + 1]);
  level_text[6] = "A";
  level_text[5] = "G";
  play_music("MLX" + variable_reference(level_text[1]) + "B");
  EXPECT_EQ(played(), (std::vector<Expected>{tone(1047, 200), tone(1175, 200), tone(1319, 200),
                                             tone(1397, 200), tone(1568, 200), tone(1976, 200)}));

  // An "X" in the text of level 5, whether last or not, is error 7.
  level_text[5] = "GX" + variable_reference(level_text[6]);
  EXPECT_EQ(error_of([] { play_music("X" + variable_reference(level_text[1])); }), 7);
  level_text[5] = "X" + variable_reference(level_text[6]) + "G";
  EXPECT_EQ(error_of([] { play_music("X" + variable_reference(level_text[1])); }), 7);
  // The empty rests above still count as levels.
  level_text[5] = "X" + variable_reference(level_text[6]);
  for (int k = 1; k <= 4; ++k) level_text[k] = "X" + variable_reference(level_text[k + 1]);
  EXPECT_EQ(error_of([] { play_music("X" + variable_reference(level_text[1])); }), 7);
  // A text that names itself reaches level 5 the same way.
  level_text[0] = "CX" + variable_reference(level_text[0]);
  EXPECT_EQ(error_of([] { play_music("X" + variable_reference(level_text[0])); }), 7);
}

TEST_F(MusicTest, EqualsReadsEachKindOfVariable) {
  struct Case {
    std::int16_t integer;
    float single;
    double real;
    std::string text;
    std::vector<Expected> records;
    int error;
  };
  const std::string integer_ref = variable_reference(integer_value);
  const std::string single_ref = variable_reference(single_value);
  const std::string double_ref = variable_reference(double_value);
  const std::string text_ref = variable_reference(one_note);
  const std::vector<Case> cases = {
      {37, 0, 0, "MLN=" + integer_ref, {tone(523, 200)}, 0},
      {-5, 0, 0, "T=" + integer_ref + "MLC", {tone(1047, 95)}, 0},      // 65531: low bits 251
      {300, 0, 0, "T=" + integer_ref + "MLC", {tone(1047, 545)}, 0},    // low bits 44
      {0, 36.5f, 0, "MLN=" + single_ref, {tone(494, 200)}, 0},          // ties to even: 36
      {0, 2.5f, 0, "MLO=" + single_ref + "A", {tone(440, 200)}, 0},     // 2
      {0, 0, 37.5, "MLN=" + double_ref, {tone(554, 200)}, 0},           // 38
      {0, 0, -4.5, "L-=" + double_ref + "MLC", {tone(1047, 200)}, 0},  // -(-4)
      {0, 0, 3.0e9, "T=" + double_ref, {}, 6},
      {0, 1.0e10f, 0, "T=" + single_ref, {}, 6},
      {0, 0, 2147483647.0, "L=" + double_ref, {}, 5},  // fits; low bits 255
      {0, 0, 0, "T=" + text_ref, {}, 13},
      {0, 0, 0, "X" + integer_ref, {}, 13},
      {0, 0, 0, "X" + single_ref, {}, 13},
      {0, 0, 0, "X" + double_ref, {}, 13},
      {0, 0, 0, "T=" + integer_ref.substr(0, 2), {}, 5},  // cut short by the end of the text
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.text));
    tone_output_reset();
    speaker.played.clear();
    music_state() = MusicState{};
    integer_value = c.integer;
    single_value = c.single;
    double_value = c.real;
    EXPECT_EQ(error_of([&] { play_music(c.text); }), c.error);
    if (c.error == 0) {
      EXPECT_EQ(played(), c.records);
    }
  }
}

}  // namespace
