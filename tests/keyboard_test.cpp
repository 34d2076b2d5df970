// Polling the keyboard on terminal input. The bytes come with the times of
// a virtual clock, as the key reader would hand them over while a sound
// plays and nothing polls; one test runs the reader itself on a pipe.
#include "console/keyboard.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "console/key_reader.h"
#include "platform/terminal/key_decoder.h"
#include "tests/test_support.h"

namespace {

long long virtual_now = 0;
long long virtual_clock() { return virtual_now; }

std::string ext(int scan_code) { return std::string(1, '\0') + static_cast<char>(scan_code); }

class KeyboardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    virtual_now = 1000;
    set_keyboard_clock(virtual_clock);
    keyboard_setup(KeyInput::terminal);
  }
  void TearDown() override {
    keyboard_setup(KeyInput::none);
    set_keyboard_clock(nullptr);
  }
  // Bytes that arrive at `ms` on the virtual clock.
  void type_at(long long ms, const std::string& bytes) {
    virtual_now = ms;
    keyboard_receive(bytes, ms);
  }
  // Every key poll_key gives at `ms`, until it gives "".
  std::vector<std::string> polls_at(long long ms) {
    virtual_now = ms;
    std::vector<std::string> keys;
    for (std::string key; !(key = poll_key()).empty();) keys.push_back(key);
    return keys;
  }
};

using Keys = std::vector<std::string>;

TEST_F(KeyboardTest, KeysTypedApartDuringASoundAreKeysOfTheirOwn) {
  struct Case {
    const char* what;
    std::vector<std::pair<long long, std::string>> typed;
    Keys keys;
  };
  const Case cases[] = {
      {"Esc, then K 300 ms later", {{1000, "\x1b"}, {1300, "K"}}, {"\x1b", "K"}},
      {"Esc, Esc 150 ms apart", {{1000, "\x1b"}, {1150, "\x1b"}}, {"\x1b", "\x1b"}},
      {"Esc just past the wait, then a", {{1000, "\x1b"}, {1000 + escape_wait_ms, "a"}}, {"\x1b", "a"}},
      {"F10 in three reads within the wait", {{1000, "\x1b"}, {1010, "[2"}, {1025, "1~"}}, {ext(68)}},
      {"Up split after its Esc", {{1000, "\x1b["}, {1000 + escape_wait_ms - 1, "A"}}, {ext(72)}},
      {"Alt+a sent in one piece", {{1000, "\x1b" "a"}}, {ext(0x1E)}},
      {"a, F10, Alt+a, Z, Esc typed ahead", {{1000, "a\x1b[21~\x1b" "aZ"}, {1100, "\x1b"}},
       {"a", ext(68), ext(0x1E), "Z", "\x1b"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    keyboard_setup(KeyInput::terminal);
    for (const auto& [ms, bytes] : c.typed) type_at(ms, bytes);
    // The sound ends long after; the keys come out one per poll, in order.
    EXPECT_EQ(polls_at(5000), c.keys);
  }
}

TEST_F(KeyboardTest, ALoneEscCountsOnceItsWaitIsOver) {
  type_at(1000, "\x1b");
  EXPECT_EQ(polls_at(1000 + escape_wait_ms - 1), Keys{});
  EXPECT_EQ(polls_at(1000 + escape_wait_ms), Keys{"\x1b"});
  EXPECT_EQ(polls_at(9000), Keys{});
}

TEST_F(KeyboardTest, TheTypeAheadBufferHoldsFifteenKeysAndDropsTheRest) {
  // A held key repeats 30 times a second while nothing polls; then Esc.
  for (int i = 0; i < 40; ++i) type_at(1000 + i * 33, "A");
  type_at(3000, "\x1b");
  EXPECT_EQ(polls_at(3100), Keys(type_ahead_limit, "A"));
  // Room again: the next key is kept.
  type_at(3200, "\x1b");
  EXPECT_EQ(polls_at(3300), Keys{"\x1b"});
}

TEST_F(KeyboardTest, ALateAnswerAboutTheCursorIsNoKey) {
  keyboard_setup(KeyInput::terminal, "", true);
  type_at(1000, "a");
  type_at(1400, "\x1b[1;1R");  // would be F3 (xterm's form with no modifier)
  type_at(1500, "b");
  EXPECT_EQ(polls_at(2000), (Keys{"a", "b"}));
  // Only one answer was due: the same form later is a key (Shift+F3).
  type_at(2100, "\x1b[1;2R");
  EXPECT_EQ(polls_at(2200), Keys{ext(86)});
}

TEST_F(KeyboardTest, AnAnswerAboutTheCursorAmongKeysTypedTogether) {
  keyboard_setup(KeyInput::terminal, "", true);
  type_at(1000, "x\x1b[24;80Ry");
  EXPECT_EQ(polls_at(1100), (Keys{"x", "y"}));
}

// The reader thread on a pipe in the place of standard input: keys come
// out as they arrive, and the end of input ends the run.
TEST(KeyReaderTest, ReadsInTheBackgroundUntilTheInputEnds) {
  watch_run_end();
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  const int saved_input = dup(0);
  dup2(ends[0], 0);
  close(ends[0]);
  // A descriptor that never blocks: a read with nothing there is no end.
  fcntl(0, F_SETFL, fcntl(0, F_GETFL) | O_NONBLOCK);
  keyboard_setup(KeyInput::terminal);
  keyboard_start_reading(0);
  ASSERT_EQ(write(ends[1], "x\x1b[21~", 6), 6);
  Keys keys;
  while (keys.size() < 2) {
    wait_for_key_input();  // sleeps until the reader has put a key in the buffer
    for (std::string key; !(key = poll_key()).empty();) keys.push_back(key);
  }
  EXPECT_EQ(keys, (Keys{"x", ext(68)}));
  close(ends[1]);
  wait_for_key_input();  // wakes at the end of input
  EXPECT_EQ(error_of([] { poll_key(); }), -1);
  stop_key_reader();
  keyboard_setup(KeyInput::none);
  dup2(saved_input, 0);
  close(saved_input);
}

}  // namespace
