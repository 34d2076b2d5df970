// The console model: wrapping, the fitting rule, scrolling of the region,
// the last row, activation, the failing calls, redirected output.
#include "console/text_console.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "console/keyboard.h"
#include "tests/test_support.h"

namespace {

// Reads the characters back from the console model through screen_cell. Rows and columns count
// from 1, so from + length - 1 may be at most 80.
std::string row_text(int row, int from = 1, int length = 80) {
  std::string text;
  for (int column = from; column < from + length; ++column) text += static_cast<char>(screen_cell(row, column).character);
  return text;
}

// "row 7" and so on at the start of every row, row 25 too.
void mark_rows() {
  // Each label is placed by place_cursor and printed without a line end, so nothing scrolls, even
  // on row 25. Labels have five characters up to row 9 and six from row 10 on, which is why the
  // tests compare lengths of 5 or 6.
  for (int row = 1; row <= 25; ++row) {
    place_cursor(row, 1);
    print_text("row " + std::to_string(row));
  }
}

class TextConsoleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Installed first, so that a failing console call throws RunEnded instead of ending the test
    // process.
    watch_run_end();
    console_setup_detached();
  }
  static void at(int row, int column) { place_cursor(row, column); }
  // The column may be 81: a full row leaves the cursor past the last column until something more
  // is printed.
  static void expect_cursor(int row, int column) {
    EXPECT_EQ(console_view().cursor_row, row);
    EXPECT_EQ(console_view().cursor_column, column);
  }
};

TEST_F(TextConsoleTest, TwentyOneMenuLinesFillRowsTwoToTwentyTwo) {
  mark_rows();
  at(2, 1);
  // Line i lands on row 2 + i, so the last, 'U' ('A' + 20), fills row 22 and its line end leaves
  // the cursor on row 23. That is still above the region's bottom row 24, so no scroll happens and
  // row 23 keeps its label.
  for (int i = 0; i < 21; ++i) print_line(std::string(76, static_cast<char>('A' + i)));
  expect_cursor(23, 1);
  EXPECT_EQ(row_text(1, 1, 5), "row 1");  // nothing scrolled
  EXPECT_EQ(row_text(2), std::string(76, 'A') + "    ");
  EXPECT_EQ(row_text(22, 1, 76), std::string(76, 'U'));
  EXPECT_EQ(row_text(23, 1, 6), "row 23");
}

TEST_F(TextConsoleTest, EightyCharactersLeaveTheCursorPastTheLastColumn) {
  struct Case {
    const char* what;
    void (*then)();
    int row, column;       // cursor afterwards
    std::string row_six;   // row 6 afterwards
  };
  // Wrapping is put off until the next output. The row 6 label shows where that output went: "z"
  // replaces only the 'r', "xy" replaces "ro", and an empty line end leaves the label whole.
  const Case cases[] = {
      {"nothing more", [] {}, 5, 81, "row 6"},
      {"an empty line end: one row, not two", [] { print_line(""); }, 6, 1, "row 6"},
      {"a character: column 1 of the next row", [] { print_text("z"); }, 6, 2, "zow 6"},
      {"a text: the fitting rule needs no line end first", [] { print_text("xy"); }, 6, 3, "xyw 6"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // SetUp runs once for the whole test, so each case starts its own fresh console.
    console_setup_detached();
    mark_rows();
    place_cursor(5, 1, 1);
    print_text(std::string(80, '#'));
    c.then();
    expect_cursor(c.row, c.column);
    EXPECT_EQ(row_text(5), std::string(80, '#'));
    EXPECT_EQ(row_text(6, 1, 5), c.row_six);
  }
}

TEST_F(TextConsoleTest, LineEndsOnRowsTwentyFourAndTwentyFiveScrollTheRegion) {
  for (int start_row : {24, 25}) {
    SCOPED_TRACE("line end on row " + std::to_string(start_row));
    console_setup_detached();
    mark_rows();
    // Set after the labels are written in attribute 7, so the row scrolled in (12) can be told
    // from row 25, which must keep 7.
    set_foreground(12);
    at(start_row, 1);
    print_line("");
    // Both starts end alike: from row 25 the line end also scrolls the region once and goes to row
    // 24, not below the screen.
    expect_cursor(24, 1);
    EXPECT_EQ(row_text(1, 1, 5), "row 2");
    EXPECT_EQ(row_text(23, 1, 6), "row 24");
    EXPECT_EQ(row_text(24), std::string(80, ' '));
    for (int column = 1; column <= 80; ++column) EXPECT_EQ(screen_cell(24, column).attribute, 12);
    EXPECT_EQ(row_text(25, 1, 6), "row 25");  // outside the region
    EXPECT_EQ(screen_cell(25, 1).attribute, 7);
  }
}

TEST_F(TextConsoleTest, PrintingOnTheLastRowWrapsIntoTheRegion) {
  mark_rows();
  at(25, 75);
  print_text("abcdef");  // fits: 6 cells of room
  expect_cursor(25, 81);
  // Column 81 has no room left, so the "g" moves to the region. Rows 1 to 24 scroll up by one, it
  // lands in column 1 of the blanked row 24, and row 25 keeps its text.
  print_text("g");
  EXPECT_EQ(row_text(25, 75, 6), "abcdef");
  EXPECT_EQ(row_text(24, 1, 2), "g ");  // the region scrolled once
  EXPECT_EQ(row_text(23, 1, 6), "row 24");
  expect_cursor(24, 2);
}

TEST_F(TextConsoleTest, TheFittingRule) {
  struct Case {
    const char* what;
    int row, column, length;
    int first_row, first_column;  // where the text lands
    int cursor_column;
    bool scrolled;
  };
  // The room on a row is 81 - column: 41 cells from column 40, so 45 characters go to the next
  // row, while column 19 has 62, so 62 fit and 63 do not. A text starting in column 1 gets no line
  // end first, however long: 100 characters fill row 10 and put 20 on row 11, leaving the cursor
  // in column 21.
  const Case cases[] = {
      {"45 at row 24, column 40: line end first, scrolling", 24, 40, 45, 24, 1, 46, true},
      {"45 at row 24, column 19: fits", 24, 19, 45, 24, 19, 64, false},
      {"36 from column 19 fit exactly", 10, 19, 36, 10, 19, 55, false},
      {"62 from column 19 fit exactly", 10, 19, 62, 10, 19, 81, false},
      {"63 from column 19: next row", 10, 19, 63, 11, 1, 64, false},
      {"100 from column 1 wrap, no line end first", 10, 1, 100, 10, 1, 21, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    console_setup_detached();
    mark_rows();
    at(c.row, c.column);
    std::string text;
    for (int i = 0; i < c.length; ++i) text += static_cast<char>('a' + i % 26);
    print_text(text);
    // Only the part on the first row is compared, since row_text must not read past column 80: for
    // the 100 characters that is 80.
    const int shown = std::min(c.length, 81 - c.first_column);
    EXPECT_EQ(row_text(c.first_row, c.first_column, shown), text.substr(0, static_cast<std::size_t>(shown)));
    EXPECT_EQ(console_view().cursor_column, c.cursor_column);
    // Row 1 shows the label of row 2 exactly when the region has scrolled.
    EXPECT_EQ(row_text(1, 1, 5), c.scrolled ? "row 2" : "row 1");
  }
}

TEST_F(TextConsoleTest, ClearScreenBlanksEveryRowInTheCurrentAttribute) {
  mark_rows();
  set_foreground(14);
  set_foreground(7);
  clear_screen();
  for (int row = 1; row <= 25; ++row)
    for (int column = 1; column <= 80; ++column) {
      EXPECT_EQ(screen_cell(row, column).character, ' ');
      EXPECT_EQ(screen_cell(row, column).attribute, 7);
    }
  expect_cursor(1, 1);
  // Foregrounds from 16 up blink: 28 is 16 + 12, which becomes colour 0x0C with bit 0x80 set. The
  // clear reaches row 25 as well.
  set_foreground(28);
  clear_screen();
  EXPECT_EQ(screen_cell(25, 80).attribute, 0x8C);
}

TEST_F(TextConsoleTest, ColoursApplyToLaterWritesOnly) {
  at(3, 1);
  print_text("old");
  set_foreground(15);
  print_text("new");
  EXPECT_EQ(screen_cell(3, 1).attribute, 7);
  EXPECT_EQ(screen_cell(3, 4).attribute, 15);
  set_foreground(31);
  EXPECT_EQ(console_view().attribute, 0x8F);  // blinking bright white
  // The view keeps the foreground as it was given, 31, beside the attribute 0x8F made from it.
  EXPECT_EQ(console_view().foreground, 31);
  set_foreground(6);
  EXPECT_EQ(console_view().attribute, 6);
}

TEST_F(TextConsoleTest, IllegalArgumentsRaiseErrorFiveAndChangeNothing) {
  struct Case {
    const char* what;
    void (*call)();
  };
  const Case cases[] = {
      {"place_cursor(26, 1)", [] { place_cursor(26, 1); }},
      {"place_cursor(0, 5)", [] { place_cursor(0, 5); }},
      {"place_cursor(5, 0)", [] { place_cursor(5, 0); }},
      {"place_cursor(5, 81)", [] { place_cursor(5, 81); }},
      {"place_cursor(-1, 5)", [] { place_cursor(-1, 5); }},
      {"place_cursor(256, 5)", [] { place_cursor(256, 5); }},
      {"place_cursor(5, 5, 2)", [] { place_cursor(5, 5, 2); }},
      {"place_cursor(5, 5, -1)", [] { place_cursor(5, 5, -1); }},
      {"set_foreground(32)", [] { set_foreground(32); }},
      {"set_foreground(-1)", [] { set_foreground(-1); }},
      {"set_foreground()", [] { set_foreground(std::nullopt); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    console_setup_detached();
    // Empties the captured report, so the message found below comes from this case and not from
    // the one before.
    watch_run_end();
    // A position and colour other than the starting ones, so that a call that changed or reset
    // either before failing would show.
    place_cursor(7, 9);
    set_foreground(14);
    EXPECT_EQ(error_of(c.call), 5);
    EXPECT_NE(captured_report().find("Illegal function call"), std::string::npos);
    expect_cursor(7, 9);
    EXPECT_EQ(console_view().attribute, 14);
  }
  // Accepted: the last row, and every row and column of the region.
  for (auto [row, column] : {std::pair{25, 1}, {1, 80}, {24, 80}, {25, 80}}) {
    // error_of gives 0 only when the call returns normally.
    EXPECT_EQ(error_of([&] { place_cursor(row, column); }), 0);
    expect_cursor(row, column);
  }
}

TEST_F(TextConsoleTest, AbsentArgumentsAndTheVisibleFlag) {
  place_cursor(8, 30);
  // An absent row or column keeps its current value, here row 8.
  place_cursor(std::nullopt, 12);
  expect_cursor(8, 12);
  place_cursor(3, std::nullopt, 1);
  expect_cursor(3, 12);
  EXPECT_TRUE(console_view().cursor_visible);
  // A visible argument of a failing call is in force already.
  EXPECT_EQ(error_of([] { place_cursor(0, 1, 0); }), 5);
  EXPECT_FALSE(console_view().cursor_visible);
  expect_cursor(3, 12);
}

TEST_F(TextConsoleTest, ActivationAndThePendingScrollOfAStartOnTheLastRow) {
  // A start on row 25 puts the cursor on row 24 and leaves one scroll owed.
  console_setup_detached(25, 80, 25, 1);
  expect_cursor(24, 1);
  EXPECT_FALSE(console_view().activated);
  poll_key();  // polling does not activate
  print_text("");
  EXPECT_FALSE(console_view().activated);
  print_line("");  // a line end writes no character
  EXPECT_FALSE(console_view().activated);
  place_cursor(3, 1);
  EXPECT_TRUE(console_view().activated);

  console_setup_detached(25, 80, 25, 1);
  at(10, 1);
  // The text goes to row 10, so finding it on row 9 later means exactly one scroll came after it.
  print_text("ten");  // activated: no pending scroll left for the line end
  at(24, 1);
  print_line("x");
  EXPECT_EQ(row_text(9, 1, 3), "ten");  // one scroll, from the line end

  console_setup_detached(25, 80, 25, 1);
  print_line("first");
  EXPECT_EQ(row_text(23, 1, 5), "first");  // the owed scroll, then the line end's
  expect_cursor(24, 1);
  EXPECT_EQ(row_text(25), std::string(80, ' '));
}

TEST_F(TextConsoleTest, TheCursorIsHiddenFromTheFirstOperationUntilShown) {
  EXPECT_FALSE(console_view().cursor_visible);
  clear_screen();
  EXPECT_FALSE(console_view().cursor_visible);
  place_cursor(24, 55, 1);
  EXPECT_TRUE(console_view().cursor_visible);
  // Without the third argument the cursor moves and its visibility stays as it was.
  place_cursor(24, 55);
  EXPECT_TRUE(console_view().cursor_visible);
}

// Runs `body` in a child process whose standard output is a pipe and whose
// standard input is /dev/null, after console_setup; returns what it wrote.
std::string output_of_child(void (*body)()) {
  int pipe_ends[2];
  EXPECT_EQ(pipe(pipe_ends), 0);
  const pid_t child = fork();
  if (child == 0) {
    // The redirection must come before console_setup, so that the console starts with the pipe and
    // /dev/null as its standard streams.
    dup2(pipe_ends[1], 1);
    const int null_input = open("/dev/null", O_RDONLY);
    dup2(null_input, 0);
    close(pipe_ends[0]);
    // The process's own way out, not the tests' watching one.
    set_termination_hooks(TerminationHooks{});
    set_process_exit([](int status) { _exit(status); });
    console_setup();
    body();
    // _exit leaves without running the exit handlers or flushing the stdio buffers that fork
    // copied from the test process.
    _exit(0);
  }
  // The parent must close its own write end, or read would never see the end of the pipe.
  close(pipe_ends[1]);
  std::string bytes;
  char chunk[512];
  // Reads to the end before waitpid: a child blocked on a full pipe would never exit.
  for (ssize_t n; (n = read(pipe_ends[0], chunk, sizeof chunk)) > 0;) bytes.append(chunk, static_cast<std::size_t>(n));
  close(pipe_ends[0]);
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  return bytes;
}

TEST(RedirectedOutputTest, GetsTheTextBytesWithLineEndsThirteenTen) {
  EXPECT_EQ(output_of_child([] {
              print_line("?");
              print_text("ab");
              print_line("");
            }),
            "?\r\nab\r\n");
  // The screen operations act on nothing that reaches the output.
  EXPECT_EQ(output_of_child([] {
              clear_screen();
              set_foreground(15);
              place_cursor(24, 55, 1);
              print_text("\xc9\xcd");
            }),
            "\xc9\xcd");
  // The fitting rule counts the bytes written; nothing wraps.
  EXPECT_EQ(output_of_child([] {
              print_text(std::string(70, 'a'));
              print_text(std::string(11, 'b'));
              print_text(std::string(100, 'c'));
              print_text("d");
            }),
            std::string(70, 'a') + "\r\n" + std::string(11, 'b') + "\r\n" + std::string(100, 'c') + "\r\nd");
  // The failure report goes out as its bytes, with no key wait.
  const std::string report = output_of_child([] { set_foreground(99); });
  EXPECT_EQ(report.substr(0, 2), "\r\n");
  EXPECT_NE(report.find("Illegal function call in module BLORFT2  at address "), std::string::npos);
  EXPECT_EQ(report.substr(report.size() - 2), "\r\n");
  EXPECT_EQ(report.find("Hit any key"), std::string::npos);
}

TEST(RedirectedInputTest, EndOfInputEndsTheRunWithStatusZero) {
  EXPECT_EQ(output_of_child([] {
              // The argument is evaluated first, so poll_key ends the process before print_text is
              // called and not even "k=" is written.
              print_text("k=" + poll_key());  // standard input is /dev/null: at its end at once
              print_text("not reached");
            }),
            "");
}

}  // namespace
