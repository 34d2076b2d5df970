// Polling the keyboard on terminal input: the bytes come through a pipe put
// in the place of standard input.
#include "console/keyboard.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

namespace {

class TerminalKeyboardTest : public ::testing::Test {
 protected:
  int saved_input = -1;
  int to_keyboard = -1;
  void SetUp() override {
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    saved_input = dup(0);
    dup2(ends[0], 0);
    close(ends[0]);
    to_keyboard = ends[1];
    keyboard_setup(KeyInput::terminal);
  }
  void TearDown() override {
    close(to_keyboard);
    dup2(saved_input, 0);
    close(saved_input);
    keyboard_setup(KeyInput::none);
  }
  void type(const std::string& bytes) { ASSERT_EQ(write(to_keyboard, bytes.data(), bytes.size()), ssize_t(bytes.size())); }
};

TEST_F(TerminalKeyboardTest, ALoneEscCountsAtThePollThatReadsIt) {
  // Typed while a sound played: the poll after it must give the Esc, not
  // hold it back until the poll after the next sound.
  type("\x1b");
  EXPECT_EQ(poll_key(), "\x1b");
  EXPECT_EQ(poll_key(), "");
}

TEST_F(TerminalKeyboardTest, KeysTypedAheadComeOutInOrder) {
  type("a\x1b[21~\x1b" "a" "Z\x1b");
  EXPECT_EQ(poll_key(), "a");
  EXPECT_EQ(poll_key(), std::string("\0D", 2));     // F10
  EXPECT_EQ(poll_key(), std::string("\0\x1e", 2));  // Alt+A
  EXPECT_EQ(poll_key(), "Z");
  EXPECT_EQ(poll_key(), "\x1b");
  EXPECT_EQ(poll_key(), "");
}

}  // namespace
