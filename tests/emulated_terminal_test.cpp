// The built program on a pseudo-terminal whose output a terminal emulator
// library shows: the menu cell by cell and colour by colour, after resizes
// (the emulator moves lines into its scrollback and back as a window
// shrinks and grows) and after a stop and fg in a shell.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <cctype>
#include <string>
#include <vector>

#include "console/text_console.h"
#include "control/menu_screen.h"
#include "platform/terminal/cp437.h"
#include "tests/emulated_terminal.h"

namespace {

constexpr double generous_s = 20;  // a loaded machine; the runs take well under a second

const Environment terminal_environment = {
    {"TERM", "xterm"}, {"LC_ALL", "C.UTF-8"}, {"COLORTERM", ""}, {"SDL_AUDIODRIVER", "dummy"}};

struct ModelCell {
  char32_t glyph;
  int attribute;
};

// The menu as the console's model holds it after draw_menu_screen: 25 rows
// of 80 cells.
const std::vector<ModelCell>& menu_model() {
  static const std::vector<ModelCell> cells = [] {
    console_setup_detached(25, 80, 1, 1);
    draw_menu_screen();
    std::vector<ModelCell> model;
    for (int row = 1; row <= 25; ++row)
      for (int column = 1; column <= 80; ++column) {
        const Cell c = screen_cell(row, column);
        model.push_back({cp437_to_unicode(c.character), c.attribute});
      }
    return model;
  }();
  return cells;
}

// The cells of the top left 80 x 25 that differ from the menu (at most a
// few, for the message); "" when the terminal shows the menu exactly.
std::string menu_differences(const EmulatedTerminal& term) {
  std::string found;
  int count = 0;
  for (int row = 1; row <= 25; ++row)
    for (int column = 1; column <= 80; ++column) {
      const ModelCell& want = menu_model()[static_cast<std::size_t>((row - 1) * 80 + column - 1)];
      const char32_t glyph = term.glyph(row, column);
      const int attribute = term.attribute(row, column);
      if (glyph == want.glyph && attribute == want.attribute) continue;
      if (++count <= 5)
        found += "(" + std::to_string(row) + "," + std::to_string(column) + ") shows U+" +
                 std::to_string(static_cast<unsigned>(glyph)) + " in " + std::to_string(attribute) + ", not U+" +
                 std::to_string(static_cast<unsigned>(want.glyph)) + " in " + std::to_string(want.attribute) + "; ";
    }
  return count == 0 ? "" : std::to_string(count) + " cells differ: " + found;
}

// What the emulator's Up and keypad 1 send, as the terminal is found and
// in keypad-transmit mode.
const std::string up_as_found = "\x1b[A", keypad_1_as_found = "1";
const std::string up_in_keypad_mode = "\x1bOA", keypad_1_in_keypad_mode = "\x1bOq";

bool shows_menu_with_prompt(const EmulatedTerminal& term) {
  return menu_differences(term).empty() && term.cursor_row() == 24 && term.cursor_column() == 55 &&
         term.cursor_shown();
}

// The rows and columns beyond the top left 80 x 25 that are not blank.
std::string text_outside_the_menu(const EmulatedTerminal& term) {
  std::string found;
  for (int row = 1; row <= term.rows(); ++row) {
    bool blank = true;
    for (int column = row <= 25 ? 81 : 1; column <= term.columns(); ++column) blank = blank && term.glyph(row, column) == U' ';
    if (!blank) found += "row " + std::to_string(row) + ": \"" + term.text(row, row <= 25 ? 81 : 1) + "\"\n";
  }
  return found;
}

TEST(EmulatedTerminalTest, TheMenuIsDrawnCellByCellInItsColours) {
  EmulatedTerminal term(BLORFT_BINARY, {}, 25, 80, terminal_environment);
  ASSERT_TRUE(term.wait_for(generous_s, [&] { return shows_menu_with_prompt(term); }))
      << menu_differences(term) << "\n" << term.dump();
  term.type("\x1b");
  ASSERT_TRUE(term.wait_for_exit(std::chrono::seconds(20)));
}

// A window with a shell's history in its scrollback shrinks to 60 x 20 and
// grows to 100 x 30: the emulator pushes the rows above the cursor into its
// scrollback, cuts the columns, and on growing pulls lines back down,
// moving what it showed below row 25. The menu is drawn whole again and
// nothing of the old one is left anywhere else.
TEST(EmulatedTerminalTest, ShrinkingAndGrowingLeavesNothingOfTheOldMenu) {
  std::string history;
  for (int line = 1; line <= 40; ++line) history += "history line " + std::to_string(line) + "\r\n";
  EmulatedTerminal term(BLORFT_BINARY, {}, 25, 80, terminal_environment, history);
  ASSERT_TRUE(term.wait_for(generous_s, [&] { return shows_menu_with_prompt(term); }))
      << menu_differences(term) << "\n" << term.dump();

  ASSERT_NO_FATAL_FAILURE(term.resize(20, 60));
  ASSERT_TRUE(term.settle()) << "no redraw at 60 x 20";
  ASSERT_NO_FATAL_FAILURE(term.resize(30, 100));
  ASSERT_TRUE(term.settle()) << "no redraw at 100 x 30";
  EXPECT_TRUE(term.wait_for(generous_s, [&] { return shows_menu_with_prompt(term); }))
      << menu_differences(term) << "\n" << term.dump();
  EXPECT_EQ(text_outside_the_menu(term), "") << term.dump();

  term.type("\x1b");
  ASSERT_TRUE(term.wait_for_exit(std::chrono::seconds(20)));
}

// Stopped in an interactive shell, the shell's text takes the screen; fg
// brings the menu back exactly, with the cursor at the prompt.
TEST(EmulatedTerminalTest, FgAfterAStopDrawsTheMenuAgain) {
  if (access("/bin/bash", X_OK) != 0) GTEST_SKIP() << "no bash";
  Environment env = terminal_environment;
  env["PS1"] = "$ ";
  EmulatedTerminal term("/bin/bash", {"--norc", "--noprofile", "--noediting", "-i"}, 25, 80, env);
  ASSERT_TRUE(term.wait_for(generous_s, [&] { return term.text(term.cursor_row()).find("$ ") != std::string::npos; }))
      << term.dump();
  term.type(std::string("'") + BLORFT_BINARY + "'\n");
  ASSERT_TRUE(term.wait_for(generous_s, [&] { return shows_menu_with_prompt(term); }))
      << menu_differences(term) << "\n" << term.dump();
  const pid_t job = term.program().foreground_group();
  ASSERT_GT(job, 0);
  ASSERT_NE(job, term.program().pid) << "the program is not a job of its own";
  kill(-job, SIGTSTP);
  const auto stopped = [&] {
    for (int row = 1; row <= 25; ++row)
      if (term.text(row).find("Stopped") != std::string::npos) return true;
    return false;
  };
  ASSERT_TRUE(term.wait_for(generous_s, stopped)) << term.dump();
  ASSERT_TRUE(term.wait_for(generous_s, [&] { return term.text(term.cursor_row()).find("$ ") != std::string::npos; }))
      << "no prompt after the stop\n" << term.dump();
  EXPECT_NE(menu_differences(term), "") << "the shell's text is not on the screen";
  EXPECT_EQ(term.sends(VTERM_KEY_UP), up_as_found) << "the keys of the run while the shell has the terminal";

  term.type("fg\n");
  EXPECT_TRUE(term.wait_for(generous_s, [&] { return shows_menu_with_prompt(term); }))
      << menu_differences(term) << "\n" << term.dump();
  EXPECT_EQ(term.sends(VTERM_KEY_UP), up_in_keypad_mode);
  term.type("\x1b");
  ASSERT_TRUE(term.wait_for(generous_s, [&] { return term.text(term.cursor_row()).find("$ ") != std::string::npos; }))
      << term.dump();
  term.type("exit\n");
  ASSERT_TRUE(term.wait_for_exit(std::chrono::seconds(20)));
}

// While the menu reads keys the terminal is in keypad-transmit mode (and
// asked for meta-sends-escape); every way out gives it its modes back: Esc,
// a signal that ends the run, a crash.
TEST(EmulatedTerminalTest, TheMenuTakesTheKeyModesAndEveryWayOutGivesThemBack) {
  const std::pair<const char*, int> ways_out[] = {{"Esc", 0}, {"SIGTERM", SIGTERM}, {"SIGSEGV", SIGSEGV}};
  for (const auto& [what, signal_number] : ways_out) {
    SCOPED_TRACE(what);
    EmulatedTerminal term(BLORFT_BINARY, {}, 25, 80, terminal_environment);
    EXPECT_EQ(term.sends(VTERM_KEY_UP), up_as_found);
    ASSERT_TRUE(term.wait_for(generous_s, [&] { return shows_menu_with_prompt(term); })) << term.dump();
    EXPECT_EQ(term.sends(VTERM_KEY_UP), up_in_keypad_mode);
    EXPECT_EQ(term.sends(VTERM_KEY_KP_1), keypad_1_in_keypad_mode);
    if (signal_number == 0)
      term.type("\x1b");
    else
      kill(term.program().pid, signal_number);
    const std::optional<int> status = term.wait_for_exit(std::chrono::seconds(20));
    ASSERT_TRUE(status);
    if (signal_number != 0) {
      EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == signal_number) << *status;
    }
    EXPECT_EQ(term.sends(VTERM_KEY_UP), up_as_found);
    EXPECT_EQ(term.sends(VTERM_KEY_KP_1), keypad_1_as_found);
    // Meta-sends-escape as it was before: restored after it was last set.
    const std::string& output = term.program().terminal_output;
    const std::size_t set = output.rfind("\x1b[?1036h");
    ASSERT_NE(set, std::string::npos);
    EXPECT_NE(output.find("\x1b[?1;1036r", set), std::string::npos);
    EXPECT_LT(output.rfind("\x1b[?1;1036s"), set);
  }
}

// The keypad in keypad-transmit mode: its digits and grey keys are the
// characters on their caps, echoed behind the prompt.
TEST(EmulatedTerminalTest, TheKeypadsKeysAreTheirCharacters) {
  EmulatedTerminal term(BLORFT_BINARY, {}, 25, 80, terminal_environment);
  ASSERT_TRUE(term.wait_for(generous_s, [&] { return shows_menu_with_prompt(term); })) << term.dump();
  const std::pair<VTermKey, char32_t> keys[] = {{VTERM_KEY_KP_PLUS, U'+'}, {VTERM_KEY_KP_MULT, U'*'},
                                                {VTERM_KEY_KP_DIVIDE, U'/'}, {VTERM_KEY_KP_MINUS, U'-'},
                                                {VTERM_KEY_KP_PERIOD, U'.'}};
  for (const auto& [key, echo] : keys) {
    term.press(key);
    EXPECT_TRUE(term.wait_for(generous_s, [&] { return term.glyph(24, 55) == echo; }))
        << "key " << key << ": " << term.text(24);
  }
  // The digit 1 plays one random sound, whose key is echoed in its place.
  term.press(VTERM_KEY_KP_1);
  EXPECT_TRUE(term.wait_for(generous_s, [&] { return std::isalpha(static_cast<int>(term.glyph(24, 55))); }))
      << term.text(24);
  term.type("\x1b");
  ASSERT_TRUE(term.wait_for_exit(std::chrono::seconds(60)));
}

}  // namespace
