// The key decoder: byte sequences of several terminals -> key strings.
#include "platform/terminal/key_decoder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Keys = std::vector<std::string>;

// An extended key is two bytes, NUL and then the scan code, so ext(68) is 00 44. The NUL is built
// with a count because std::string("\0") would stop at it and be empty. Codes above 127, such as
// 133, may turn negative as char, but the byte compared is the same.
std::string ext(int scan_code) { return std::string(1, '\0') + static_cast<char>(scan_code); }

// Feeds the bytes at time 0, then takes the keys once any wait is over.
Keys decode(const std::string& bytes, const std::vector<KeySequence>& terminal_keys = {}) {
  KeyDecoder decoder;
  decoder.terminal_keys = terminal_keys;
  // All the bytes arrive at one instant, so no case run through here can be split by the wait.
  decoder_feed(decoder, bytes, 0);
  Keys keys = decoder_take(decoder, 0);
  // The first take gives what is already complete. This one, at the moment the wait ends, releases
  // what could still have gone on: "\x1bO" gives nothing at 0 and Alt+O here. Without it a lone
  // Esc would seem to give no key.
  Keys later = decoder_take(decoder, escape_wait_ms);
  keys.insert(keys.end(), later.begin(), later.end());
  return keys;
}

// An empty keys list is a real expectation: the bytes must be swallowed whole and give no key at
// all.
struct Case {
  const char* what;
  std::string bytes;
  Keys keys;
};

void expect_cases(const std::vector<Case>& cases, const std::vector<KeySequence>& terminal_keys = {}) {
  // Each case goes through decode and so gets a new decoder; bytes left pending by one case can't
  // leak into the next.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(decode(c.bytes, terminal_keys), c.keys);
  }
}

TEST(KeyDecoderTest, CharacterKeys) {
  // Some literals are in two pieces because a hex escape takes every hex digit after it: "\xac"
  // "b" written as one would read as the single escape \xacb. "\x80x" needs no split, since x is
  // no hex digit.
  expect_cases({
      {"letter", "a", {"a"}},
      {"Enter in raw input", "\r", {"\r"}},
      {"Ctrl+C is a character, not a signal", "\x03", {"\x03"}},
      {"Ctrl+Z too", "\x1a", {"\x1a"}},
      {"Tab", "\t", {"\t"}},
      {"Backspace sends DEL", "\x7f", {"\x08"}},
      {"Ctrl+2 sends NUL", std::string(1, '\0'), {ext(3)}},
      {"three keys, in order", "N5\r", {"N", "5", "\r"}},
      {"UTF-8 e acute is code page 437's 130", "\xc3\xa9", {"\x82"}},
      {"UTF-8 box character", "\xe2\x95\x94", {"\xc9"}},
      {"UTF-8 without a place in code page 437 is dropped", "\xe2\x82\xac" "b", {"b"}},
      {"emoji dropped", "\xf0\x9f\x98\x80" "c", {"c"}},
      {"a stray continuation byte is dropped", "\x80x", {"x"}},
  });
}

TEST(KeyDecoderTest, EscapeAndAlt) {
  // Esc followed directly by another key is one Alt key, and where that has no key string both
  // parts vanish: "\x1b;" gives neither Esc nor ";". Esc may also precede a whole sequence, so
  // F1's "\x1b[11~" (59) with one more Esc in front becomes Alt+F1 (104).
  expect_cases({
      {"lone Esc", "\x1b", {"\x1b"}},
      {"Alt+a", "\x1b" "a", {ext(0x1E)}},
      {"Alt+A is the same key", "\x1b" "A", {ext(0x1E)}},
      {"Alt+q, Alt+p, Alt+z, Alt+m", "\x1bq\x1bp\x1bz\x1bm", {ext(0x10), ext(0x19), ext(0x2C), ext(0x32)}},
      {"Alt+1, Alt+0, Alt+-, Alt+=", "\x1b" "1\x1b" "0\x1b-\x1b=", {ext(120), ext(129), ext(130), ext(131)}},
      {"Alt+O (its sequence never goes on)", "\x1bO", {ext(0x18)}},
      {"Alt+Esc has no key string", "\x1b\x1b", {}},
      {"Alt+punctuation has none", "\x1b;", {}},
      {"Alt+Enter has none", "\x1b\r", {}},
      {"Alt+F1 in rxvt form", "\x1b\x1b[11~", {ext(104)}},
      {"Alt+Up has none", "\x1b\x1b[A", {}},
  });
}

TEST(KeyDecoderTest, FunctionKeysOfSeveralTerminals) {
  // The number after the semicolon is the modifier: 2 Shift, 3 Alt, 5 Ctrl, 6 Ctrl+Shift. F1 to
  // F10 have consecutive codes in each group, from 59 plain, 84 with Shift, 94 with Ctrl and 104
  // with Alt, so F10 is 68, 93, 103 and 113. F11 and F12 lie outside these runs, at 133 and up.
  expect_cases({
      {"F10: xterm, VTE, konsole, tmux, the Linux console, rxvt", "\x1b[21~", {ext(68)}},
      {"F1 xterm (SS3)", "\x1bOP", {ext(59)}},
      {"F1 rxvt", "\x1b[11~", {ext(59)}},
      {"F1 Linux console", "\x1b[[A", {ext(59)}},
      {"F5 Linux console", "\x1b[[E", {ext(63)}},
      {"F4 xterm (SS3)", "\x1bOS", {ext(62)}},
      {"F5 xterm", "\x1b[15~", {ext(63)}},
      {"F11, F12", "\x1b[23~\x1b[24~", {ext(133), ext(134)}},
      {"Shift+F10 xterm", "\x1b[21;2~", {ext(93)}},
      {"Shift+F10 rxvt / Linux console (F20)", "\x1b[34~", {ext(93)}},
      {"Shift+F3 rxvt (F13)", "\x1b[25~", {ext(86)}},
      {"Shift+F1 xterm", "\x1b[1;2P", {ext(84)}},
      {"Shift+F1 older xterm", "\x1bO2P", {ext(84)}},
      {"Ctrl+F10", "\x1b[21;5~", {ext(103)}},
      {"Alt+F10", "\x1b[21;3~", {ext(113)}},
      {"Ctrl+F1", "\x1b[1;5P", {ext(94)}},
      {"Shift+F11, Ctrl+F12, Alt+F11", "\x1b[23;2~\x1b[24;5~\x1b[23;3~", {ext(135), ext(138), ext(139)}},
      {"Shift+F11 rxvt", "\x1b[23$", {ext(135)}},
      {"Ctrl+F2 rxvt", "\x1b[12^", {ext(95)}},
      {"Ctrl+Shift+F10 has none", "\x1b[21;6~", {}},
  });
}

TEST(KeyDecoderTest, CursorAndEditingKeys) {
  // A modified key without a code of its own is not always treated alike: Shift+Up falls back to
  // plain Up, while Ctrl+Up and Alt+Left give nothing.
  expect_cases({
      {"Up, normal mode", "\x1b[A", {ext(72)}},
      {"Up, application mode", "\x1bOA", {ext(72)}},
      {"Down, Right, Left", "\x1b[B\x1b[C\x1b[D", {ext(80), ext(77), ext(75)}},
      {"Home, End", "\x1b[H\x1b[F", {ext(71), ext(79)}},
      {"Home, End as VT220", "\x1b[1~\x1b[4~", {ext(71), ext(79)}},
      {"Home, End as rxvt", "\x1b[7~\x1b[8~", {ext(71), ext(79)}},
      {"Ins, Del, PgUp, PgDn", "\x1b[2~\x1b[3~\x1b[5~\x1b[6~", {ext(82), ext(83), ext(73), ext(81)}},
      {"Shift+Up is Up", "\x1b[1;2A", {ext(72)}},
      {"Ctrl+Left, Ctrl+Right", "\x1b[1;5D\x1b[1;5C", {ext(115), ext(116)}},
      {"Ctrl+End, Ctrl+Home", "\x1b[1;5F\x1b[1;5H", {ext(117), ext(119)}},
      {"Ctrl+PgDn, Ctrl+PgUp", "\x1b[6;5~\x1b[5;5~", {ext(118), ext(132)}},
      {"Ctrl+Left rxvt", "\x1bOd", {ext(115)}},
      {"Ctrl+Up has none", "\x1b[1;5A", {}},
      {"Alt+Left has none", "\x1b[1;3D", {}},
      {"Shift+Tab", "\x1b[Z", {ext(15)}},
  });
}

// In keypad-transmit mode (smkx) the keypad sends SS3 and a letter for
// every key: its digits and grey keys are the characters on their caps.
TEST(KeyDecoderTest, TheKeypadInKeypadTransmitMode) {
  // With no terminal table the letters p to y stand for 0 to 9, so "\x1bOu" is 5. Case matters:
  // "\x1bOM" is Enter but "\x1bOm" is the minus key.
  expect_cases({
      {"digits 0 to 9", "\x1bOp\x1bOq\x1bOr\x1bOs\x1bOt\x1bOu\x1bOv\x1bOw\x1bOx\x1bOy",
       {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9"}},
      {"grey keys / * - +", "\x1bOo\x1bOj\x1bOm\x1bOk", {"/", "*", "-", "+"}},
      {"Enter", "\x1bOM", {"\r"}},
      {"point", "\x1bOn", {"."}},
      {"a digit between letters", "a\x1bOub", {"a", "5", "b"}},
  });
  // rxvt and st send those letters for the keypad's cursor and editing keys
  // (Num Lock off; with it on they send the digits): on them they are those keys.
  const std::vector<KeySequence> rxvt = keypad_cursor_keys("rxvt-unicode-256color");
  // The terminal's table wins over the built-in meaning, even for the 5, where "\x1bOu" must now
  // give nothing instead of "5". Keys it doesn't change, such as + and Enter, keep the built-in
  // one.
  expect_cases({{"Home Up PgUp rxvt", "\x1bOw\x1bOx\x1bOy", {ext(71), ext(72), ext(73)}},
                {"Left, the 5 (no key string), Right rxvt", "\x1bOt\x1bOu\x1bOv", {ext(75), ext(77)}},
                {"End Down PgDn rxvt", "\x1bOq\x1bOr\x1bOs", {ext(79), ext(80), ext(81)}},
                {"Ins Del rxvt", "\x1bOp\x1bOn", {ext(82), ext(83)}},
                {"grey keys and Enter rxvt", "\x1bOk\x1bOo\x1bOM", {"+", "/", "\r"}}},
               rxvt);
  expect_cases({{"Up Left st", "\x1bOx\x1bOt", {ext(72), ext(75)}}}, keypad_cursor_keys("st-256color"));
  // An empty table leaves the digits of the first block in force for these terminals.
  EXPECT_TRUE(keypad_cursor_keys("xterm-256color").empty());
  EXPECT_TRUE(keypad_cursor_keys("screen-256color").empty());
  // st's Delete and Insert in that mode, as its terminfo entry has them.
  const std::vector<KeySequence> st = terminfo_keys("st-256color");
  // The terminfo entry may not be installed; then just this check is left out, as the ones above
  // don't depend on it.
  if (!st.empty()) expect_cases({{"Delete st", "\x1b[3~", {ext(83)}}, {"Insert st", "\x1b[2~", {ext(82)}}}, st);
}

TEST(KeyDecoderTest, EverythingElseIsDropped) {
  // A dropped sequence must be consumed up to its final byte, or its tail would come out as typed
  // characters, such as "0;10;5M" from the mouse report. What follows that byte is kept, as the
  // "a" shows. A control character inside a sequence ends it and still counts as a key.
  expect_cases({
      {"keypad 5 (no scan code of ours)", "\x1b[E", {}},
      {"focus report", "\x1b[I", {}},
      {"SGR mouse report", "\x1b[<0;10;5M", {}},
      {"modifyOtherKeys form", "\x1b[27;5;13~a", {"a"}},
      {"unknown CSI n ~", "\x1b[99~", {}},
      {"a sequence broken off by a control character", "\x1b[1\r", {"\r"}},
  });
}

TEST(KeyDecoderTest, TheTerminalsOwnSequencesFromTerminfo) {
  // vt100 sends SS3 x for F10, which is no standard form.
  const std::vector<KeySequence> vt100 = terminfo_keys("vt100");
  if (vt100.empty()) GTEST_SKIP() << "no terminfo entry for vt100";
  // Both sequences also have a built-in keypad meaning, 8 and 4, so these cases pass only if the
  // table is looked up first.
  expect_cases({{"F10 vt100", "\x1bOx", {ext(68)}}, {"F5 vt100", "\x1bOt", {ext(63)}}}, vt100);
  // Without terminfo the same bytes are the keypad's 8 in keypad-transmit mode.
  EXPECT_EQ(decode("\x1bOx"), Keys{"8"});
  const std::vector<KeySequence> linux_console = terminfo_keys("linux");
  if (!linux_console.empty()) expect_cases({{"F1 Linux console", "\x1b[[A", {ext(59)}}}, linux_console);
  // An unknown terminal type yields an empty table, not an error, and decoding goes on with the
  // built-in forms.
  EXPECT_TRUE(terminfo_keys("no-such-terminal-type").empty());
}

TEST(KeyDecoderTest, LoneEscWaitsForTheRestOfASequence) {
  KeyDecoder decoder;
  decoder_feed(decoder, "\x1b", 100);
  EXPECT_EQ(decoder_take(decoder, 100), Keys{});
  // The wait runs from the Esc's arrival at 100, and the result is the time still left, so it
  // shrinks to 1 a millisecond before the end. At exactly 100 + escape_wait_ms the Esc is due, and
  // -1 then means that nothing is pending.
  EXPECT_EQ(decoder_wait_ms(decoder, 100), escape_wait_ms);
  EXPECT_EQ(decoder_take(decoder, 100 + escape_wait_ms - 1), Keys{});
  EXPECT_EQ(decoder_wait_ms(decoder, 100 + escape_wait_ms - 1), 1);
  EXPECT_EQ(decoder_take(decoder, 100 + escape_wait_ms), Keys{"\x1b"});
  EXPECT_EQ(decoder_wait_ms(decoder, 100 + escape_wait_ms), -1);
}

TEST(KeyDecoderTest, SplitReadsJoinWithinTheWait) {
  struct Split {
    const char* what;
    std::vector<std::string> reads;
    Keys keys;
  };
  const Split splits[] = {
      {"F10 in three reads", {"\x1b", "[2", "1~"}, {ext(68)}},
      {"Alt+a in two", {"\x1b", "a"}, {ext(0x1E)}},
      {"UTF-8 in two", {"\xc3", "\xa9"}, {"\x82"}},
      {"Up after a key", {"x\x1b[", "A"}, {"x", ext(72)}},
  };
  for (const Split& s : splits) {
    SCOPED_TRACE(s.what);
    KeyDecoder decoder;
    Keys keys;
    long long now = 0;
    for (const std::string& bytes : s.reads) {
      decoder_feed(decoder, bytes, now);
      // Taking after every read shows that a beginning is held back: if "\x1b" were given out
      // early, the list would hold an extra Esc.
      for (const std::string& k : decoder_take(decoder, now)) keys.push_back(k);
      // Reads come a quarter of the wait apart, so even the third is only half a wait after the
      // first.
      now += escape_wait_ms / 4;
    }
    EXPECT_EQ(keys, s.keys);
  }
  // The rest of a sequence that comes too late: Esc, then the rest as typed.
  KeyDecoder decoder;
  decoder_feed(decoder, "\x1b", 0);
  EXPECT_EQ(decoder_take(decoder, 0), Keys{});
  // This take hands out the Esc, so the "x" fed later has nothing to join and can't become Alt+x.
  EXPECT_EQ(decoder_take(decoder, escape_wait_ms), Keys{"\x1b"});
  decoder_feed(decoder, "x", escape_wait_ms + 5);
  EXPECT_EQ(decoder_take(decoder, escape_wait_ms + 5), Keys{"x"});
}

TEST(KeyDecoderTest, AnIncompleteSequenceHoldsBackLaterKeysButLosesNone) {
  KeyDecoder decoder;
  decoder_feed(decoder, "\x1b[2", 0);
  EXPECT_EQ(decoder_take(decoder, 0), Keys{});
  decoder_feed(decoder, "1~ab", 10);
  // The held "\x1b[2" is completed by "1~" to F10, and the keys behind it follow in the order
  // typed.
  EXPECT_EQ(decoder_take(decoder, 10), (Keys{ext(68), "a", "b"}));
  EXPECT_EQ(decoder_wait_ms(decoder, 10), -1);
}

TEST(KeyDecoderTest, BytesBelongToASequenceByWhenTheyCameNotWhenTheyAreDecoded) {
  // Both reads wait undecoded until long after they came, as during a sound.
  struct Case {
    const char* what;
    std::vector<std::pair<long long, std::string>> reads;
    Keys keys;
  };
  // The limit is exact: a gap of escape_wait_ms - 1 joins, a gap of escape_wait_ms does not. In
  // the last case the cut-off "\x1b[2" gives no key, not even Esc, while the late bytes count as
  // typed characters.
  const Case cases[] = {
      {"Esc and K 300 ms apart", {{0, "\x1b"}, {300, "K"}}, {"\x1b", "K"}},
      {"Esc and Esc 150 ms apart", {{0, "\x1b"}, {150, "\x1b"}}, {"\x1b", "\x1b"}},
      {"Esc and Esc together: Alt+Esc, which has no key", {{0, "\x1b"}, {1, "\x1b"}}, {}},
      {"F10 split within the wait", {{0, "\x1b[2"}, {escape_wait_ms - 1, "1~"}}, {ext(68)}},
      {"the rest of F10 too late", {{0, "\x1b[2"}, {escape_wait_ms, "1~x"}}, {"1", "~", "x"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    KeyDecoder decoder;
    // All reads are fed before the single take at 10000, so only the times passed here can tell
    // the cases apart.
    for (const auto& [ms, bytes] : c.reads) decoder_feed(decoder, bytes, ms);
    EXPECT_EQ(decoder_take(decoder, 10000), c.keys);
    EXPECT_EQ(decoder_wait_ms(decoder, 10000), -1);
  }
}

TEST(KeyDecoderTest, AnAnswerAboutTheCursorIsTakenOutOnlyWhileOneIsDue) {
  KeyDecoder decoder;
  // A cursor answer and a modified F3 have the same form: "\x1b[1;2R" is row 1, column 2 or
  // Shift+F3. This count decides: while it is above zero such a sequence is removed and the count
  // goes down by one.
  decoder.cursor_reports_due = 1;
  decoder_feed(decoder, "a\x1b[12;40R\x1b[1;2R", 0);
  // The first is the answer; the second is Shift+F3.
  EXPECT_EQ(decoder_take(decoder, 0), (Keys{"a", ext(86)}));
  EXPECT_EQ(decoder.cursor_reports_due, 0);
  // The answer is not counted as a press; the two are "a" and Shift+F3.
  EXPECT_EQ(decoder.presses, 2);
  // Split across reads within the wait it is still one answer.
  decoder.cursor_reports_due = 1;
  decoder_feed(decoder, "\x1b[5", 100);
  decoder_feed(decoder, ";1R", 110);
  // The pieces came 10 ms apart, so they join although they are taken only at 200. Neither a key
  // nor a press comes of them.
  EXPECT_EQ(decoder_take(decoder, 200), Keys{});
  EXPECT_EQ(decoder.cursor_reports_due, 0);
  EXPECT_EQ(decoder.presses, 2);
}

}  // namespace
