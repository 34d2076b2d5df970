// Start-up's ways of running, command-line mode with "*" on scripted keys,
// and the random choice of a sound key over every number the generator
// can give.
#include "control/startup.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "console/keyboard.h"
#include "console/text_console.h"
#include "control/information_request.h"
#include "control/interactive_loop.h"
#include "sounds/catalogue.h"
#include "tests/sound_records.h"

namespace {

const std::string all_keys = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

// Keys typed ahead, taken one per poll; "" once they are used up.
class ScriptedKeys final : public KeySource {
 public:
  std::deque<std::string> keys;
  int polls = 0;
  std::function<void()> on_poll;
  std::string poll() override {
    ++polls;
    if (on_poll) on_poll();
    if (keys.empty()) return "";
    std::string key = keys.front();
    keys.pop_front();
    return key;
  }
  void wait() override {}
};

// The sound keys that `count` draws of the generator give from `state`,
// worked out with integers: r = k / 2^24 selects key floor(52 k / 2^24).
std::string random_keys_from(std::uint32_t state, int count) {
  std::string keys;
  for (int i = 0; i < count; ++i) {
    state = (state * 16598013u + 12820163u) & 0xFFFFFFu;
    keys += all_keys[(static_cast<std::uint64_t>(state) * 52) >> 24];
  }
  return keys;
}

// Every cell, the cursor and the colour of the model console.
std::vector<int> screen_snapshot() {
  std::vector<int> cells;
  ConsoleView view = console_view();
  for (int row = 1; row <= view.rows; ++row)
    for (int column = 1; column <= view.columns; ++column) {
      Cell cell = screen_cell(row, column);
      cells.push_back(cell.character);
      cells.push_back(cell.attribute);
    }
  cells.insert(cells.end(), {view.cursor_row, view.cursor_column, view.cursor_visible, view.foreground});
  return cells;
}

std::string row_text(int row, int from, int length) {
  std::string text;
  for (int column = from; column < from + length; ++column) text += static_cast<char>(screen_cell(row, column).character);
  return text;
}

class CommandLineTest : public SoundTest {
 protected:
  ScriptedKeys keyboard;
  void SetUp() override {
    SoundTest::SetUp();
    console_setup_detached();
    set_key_source(&keyboard);
    current_key.clear();
  }
  void TearDown() override {
    set_key_source(nullptr);
    SoundTest::TearDown();
  }
  // The records of the keys, each as it plays from a fresh start.
  static Records golden_of_keys(const std::string& keys) {
    Records all;
    for (char key : keys) {
      Records one = golden_of(std::string(1, key));
      all.insert(all.end(), one.begin(), one.end());
    }
    return all;
  }
};

TEST(CommandTailTest, FormedFromTheArguments) {
  struct Case {
    std::vector<std::string> arguments;
    std::string tail;
  };
  const Case cases[] = {
      {{"blorft"}, ""},
      {{"blorft", "?"}, " ?"},
      {{"blorft", "A", "b"}, " A b"},
      {{"blorft", "aB*"}, " aB*"},
      {{"blorft", "", "x"}, "  x"},
      {{"blorft", "\tN"}, " \tN"},
      {{"blorft", std::string(200, 'z')}, " " + std::string(126, 'z')},
  };
  for (const Case& c : cases) {
    std::vector<char*> argv;
    for (const std::string& a : c.arguments) argv.push_back(const_cast<char*>(a.c_str()));
    EXPECT_EQ(command_tail_from_arguments(static_cast<int>(argv.size()), argv.data()), c.tail);
  }
}

TEST(CommandTailTest, HelpAndVersionOnlyAsTheOnlyArgument) {
  // Each alone prints its text; among other arguments, with a blank or in
  // another case they are a command tail like any other.
  struct Case {
    std::vector<std::string> arguments;
    std::string starts;  // "" when the arguments are a tail to play
  };
  const Case cases[] = {
      {{"blorft", "--help"}, "usage: blorft "},
      {{"blorft", "--version"}, "blorft " BLORFT_VERSION "\n"},
      {{"blorft"}, ""},
      {{"blorft", "?"}, ""},
      {{"blorft", "--help", "A"}, ""},
      {{"blorft", "A", "--version"}, ""},
      {{"blorft", " --help"}, ""},
      {{"blorft", "--HELP"}, ""},
      {{"blorft", "-h"}, ""},
      {{"blorft", "--versions"}, ""},
  };
  for (const Case& c : cases) {
    std::vector<char*> argv;
    for (const std::string& a : c.arguments) argv.push_back(const_cast<char*>(a.c_str()));
    const auto text = information_request(static_cast<int>(argv.size()), argv.data());
    SCOPED_TRACE(c.arguments.back());
    if (c.starts.empty()) {
      EXPECT_FALSE(text.has_value());
    } else {
      ASSERT_TRUE(text.has_value());
      EXPECT_EQ(text->substr(0, c.starts.size()), c.starts);
    }
  }
  // The help says what "?" says, and the keys, "*" and the render tool.
  const char* help[] = {"blorft", "--help"};
  const std::string text = information_request(2, const_cast<char**>(help)).value_or("");
  for (const char* part : {"enter 'command' for menu prompt;", "enter 'command n' for sound selection 'n'.", "'*'",
                           "F10", "Esc", "1-9", "blorft-render"})
    EXPECT_NE(text.find(part), std::string::npos) << part;
}

TEST_F(CommandLineTest, QuestionMarkAloneGivesTheUsageLinesWhereTheCursorStands) {
  console_setup_detached(25, 80, 10, 5);
  print_text("ab");  // already on the screen; the usage does not clear it
  const std::uint8_t attribute = console_view().attribute;
  EXPECT_EQ(error_of([] { run_command_tail(" ?"); }), -1);
  EXPECT_EQ(row_text(10, 5, 2), "ab");
  EXPECT_EQ(row_text(10, 7, 32), "enter 'command' for menu prompt;");
  EXPECT_EQ(row_text(11, 1, 42), "enter 'command n' for sound selection 'n'.");
  EXPECT_EQ(screen_cell(11, 43).character, ' ');
  EXPECT_EQ(screen_cell(10, 7).attribute, attribute);
  EXPECT_EQ(console_view().cursor_row, 12);
  EXPECT_EQ(console_view().cursor_column, 1);
  EXPECT_TRUE(speaker.played.empty());
  EXPECT_EQ(keyboard.polls, 0);
}

TEST_F(CommandLineTest, OtherTailsPrintNothingAndPlayTheirKeys) {
  struct Case {
    std::string tail;
    std::string played;  // the sounds, in order
  };
  const Case cases[] = {
      {"?", ""},      {"   ?", ""},   {" ? ", ""},   {" ??", ""},        {" ?A", "A"},
      {" A b", "Ab"}, {" a B", "aB"}, {" \tN", "N"}, {" 123456789", ""}, {" x.,;!~#", "x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("tail \"" + c.tail + "\"");
    fresh_start();
    console_setup_detached(25, 80, 7, 3);
    const std::vector<int> before = screen_snapshot();
    const int ending = error_of([&] { run_command_tail(c.tail); });
    if (c.tail == "?" || c.tail == "   ?") {
      // The trimmed tail is "?" itself: the usage.
      EXPECT_EQ(ending, -1);
      EXPECT_EQ(row_text(7, 3, 5), "enter");
      continue;
    }
    EXPECT_EQ(ending, -1);
    EXPECT_EQ(screen_snapshot(), before);
    // The end of the run cuts off what was still queued: what was heard is
    // the start of the keys' records, and all but the last two tones.
    const Records heard = played();
    const Records expected = golden_of_keys(c.played);
    ASSERT_LE(heard.size(), expected.size());
    EXPECT_EQ(heard, Records(expected.begin(), expected.begin() + static_cast<long>(heard.size())));
    if (!expected.empty()) {
      EXPECT_GE(heard.size() + 2, expected.size());
    }
    EXPECT_EQ(keyboard.polls, 0);
  }
}

TEST_F(CommandLineTest, EveryCharacterPlaysInTurn) {
  struct Case {
    std::string command;
    std::string played;
  };
  const Case cases[] = {
      {"A b", "Ab"}, {"a B", "aB"}, {"\tN", "N"}, {"123456789", ""}, {"? ", ""}, {"??", ""}, {"?A", "A"},
      {"NOzs", "NOzs"}, {std::string("p\0q", 3), "pq"}, {"\x1b\xc1z", "z"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("command \"" + c.command + "\"");
    fresh_start();
    play_command_tail(c.command);
    EXPECT_EQ(played(), golden_of_keys(c.played));
    EXPECT_EQ(current_key, c.command.substr(c.command.size() - 1));
    EXPECT_EQ(keyboard.polls, 0);
  }
}

TEST_F(CommandLineTest, StarPlaysRandomSoundsUntilAKey) {
  struct Case {
    std::string command;
    std::deque<std::string> keys;  // what the polls give
    std::string played;            // the sounds, in order
    int polls;
  };
  const std::string r = random_keys_from(generator_start, 5);
  ASSERT_EQ(r, "kbePP");  // none of them takes anything over from the one before
  const Case cases[] = {
      {"*", {"", "", "x"}, r.substr(0, 3), 3},
      {"*", {"x"}, r.substr(0, 1), 1},                   // a key already waiting: one sound
      {"*", {std::string("\0D", 2)}, r.substr(0, 1), 1},  // an extended key ends it as well
      {"A*B", {"", "q"}, "A" + r.substr(0, 2) + "B", 2},
      {"**", {"x", "", "y"}, r.substr(0, 3), 3},  // two stars need two keys
      {"*1*", {"A", "B"}, r.substr(0, 2), 2},      // keys that end it are not played
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("command \"" + c.command + "\"");
    fresh_start();
    keyboard.keys = c.keys;
    keyboard.polls = 0;
    play_command_tail(c.command);
    EXPECT_EQ(played(), golden_of_keys(c.played));
    EXPECT_EQ(keyboard.polls, c.polls);
    EXPECT_TRUE(keyboard.keys.empty());
  }
}

TEST_F(CommandLineTest, EachPollFollowsTheReturnOfASound) {
  // The first poll comes once the first random sound (k) is queued.
  std::size_t records_at_first_poll = 0;
  keyboard.on_poll = [&] {
    if (keyboard.polls == 1) records_at_first_poll = speaker.played.size() + static_cast<std::size_t>(tone_output_state().waiting_records);
  };
  keyboard.keys = {"x"};
  play_command_tail("*");
  EXPECT_EQ(records_at_first_poll, golden_of("k").size());
}

TEST_F(CommandLineTest, BlankTailsGiveMenuMode) {
  for (const std::string tail : {"", " ", "      "}) {
    SCOPED_TRACE("tail of " + std::to_string(tail.size()) + " blanks");
    fresh_start();
    console_setup_detached();
    current_key.clear();  // as at program start
    int top_left_at_first_poll = 0;
    keyboard.polls = 0;
    keyboard.keys = {"\x1b"};
    keyboard.on_poll = [&] {
      if (keyboard.polls == 1) top_left_at_first_poll = screen_cell(2, 7).character;
    };
    EXPECT_EQ(error_of([&] { run_command_tail(tail); }), -1);
    EXPECT_EQ(top_left_at_first_poll, 201);  // the menu's frame was drawn
    EXPECT_TRUE(speaker.played.empty());
  }
}

TEST(RandomSoundKeyTest, EveryNumberOfTheGeneratorGivesItsKey) {
  // The generator runs through all 2^24 states, so r takes every value
  // k / 2^24 once: each must give key floor(52 k / 2^24), from one draw.
  std::vector<int> count(128, 0);
  std::uint32_t state = 0;
  set_random_state(state);
  for (std::uint32_t n = 0; n < (1u << 24); ++n) {
    state = (state * 16598013u + 12820163u) & 0xFFFFFFu;
    const std::string key = random_sound_key();
    const char expected = all_keys[(static_cast<std::uint64_t>(state) * 52) >> 24];
    if (random_state() != state || key.size() != 1 || key[0] != expected) {
      ADD_FAILURE() << "r = " << state << " / 2^24 gives \"" << key << "\", not " << expected;
      break;
    }
    ++count[static_cast<unsigned char>(key[0])];
  }
  if (HasFailure()) return;
  for (char key : all_keys) EXPECT_GE(count[static_cast<unsigned char>(key)], 322638) << key;
  for (int code = 91; code <= 96; ++code) EXPECT_EQ(count[code], 0);
}

}  // namespace
