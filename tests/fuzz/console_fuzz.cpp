// Any sequence of the five screen operations with any arguments on the
// console model. place_cursor and set_foreground raise error 5 exactly when
// their arguments are out of range, and change nothing then (but a visible
// flag of 0 or 1); nothing else ever fails; the cursor, the colour and the
// attribute stay in range, and printed text ends where the cursor stands.
//
// Input: one byte for the screen's size and two for the cursor at set-up,
// then operations, each a byte naming it (modulo 5: 0 place_cursor,
// 1 set_foreground, 2 and 3 the prints, 4 clear_screen) and its arguments: for place_cursor and set_foreground a byte of kind and the
// value's bytes each, for the prints a byte of length and line end, then
// the text.

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>

#include "console/failure.h"
#include "console/text_console.h"
#include "tests/fuzz/fuzz_input.h"

namespace {

struct RunEnded : std::runtime_error {
  RunEnded() : std::runtime_error("run ended") {}
};

void set_up() {
  set_process_exit([](int) { throw RunEnded(); });
  TerminationHooks hooks;  // no console to give back: the model carries on
  hooks.write_report = [](const std::string&) {};
  set_termination_hooks(hooks);
}

// An argument: a byte saying how, then absent, a value 0 to 255 (the edges
// of every range lie there), or any signed 16-bit value.
Argument argument(Input& input) {
  const std::uint8_t how = input.byte();
  if (how < 32) return std::nullopt;
  if (how < 192) return input.byte();
  const int low = input.byte();
  return static_cast<int>(static_cast<std::int16_t>(input.byte() << 8 | low));
}

bool in_byte_range(Argument a) { return !a || (*a >= 0 && *a <= 255); }

bool place_cursor_fails(const ConsoleView& view, Argument row, Argument column, Argument visible) {
  if (!in_byte_range(row) || !in_byte_range(column) || !in_byte_range(visible)) return true;
  if (visible && *visible != 0 && *visible != 1) return true;
  if (row && (*row == 0 || ((*row < 1 || *row > view.rows - 1) && *row != view.rows))) return true;
  return column && (*column == 0 || *column > view.columns);
}

// Runs one operation; true when it raised error 5.
template <typename F>
bool raised(F&& operation) {
  try {
    operation();
  } catch (const RunEnded&) {
    if (failure_code() != 5) std::abort();
    return true;
  }
  return false;
}

void check_view(const ConsoleView& view, int rows, int columns) {
  if (view.rows != rows || view.columns != columns) std::abort();
  if (view.cursor_row < 1 || view.cursor_row > rows) std::abort();
  if (view.cursor_column < 1 || view.cursor_column > columns + 1) std::abort();
  if (view.foreground < 0 || view.foreground > 31) std::abort();
  const int attribute = (view.foreground >= 16 ? 128 : 0) + (view.foreground & 15);
  if (view.attribute != attribute) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static bool ready = (set_up(), true);
  (void)ready;
  Input input{data, size};
  static constexpr int row_choices[] = {25, 43, 50};
  static constexpr int column_choices[] = {80, 40};
  const std::uint8_t shape = input.byte();
  const int rows = row_choices[shape % 3];
  const int columns = column_choices[(shape / 3) % 2];
  const int start_row = 1 + input.byte() % rows;
  const int start_column = 1 + input.byte() % columns;
  console_setup_detached(rows, columns, start_row, start_column);

  while (input.left > 0) {
    const ConsoleView before = console_view();
    bool failed = false;
    switch (input.byte() % 5) {
      case 4:  // the slowest (every cell), so not on the zero bytes that mutations favour
        failed = raised([] { clear_screen(); });
        if (failed) std::abort();
        if (console_view().cursor_row != 1 || console_view().cursor_column != 1) std::abort();
        if (screen_cell(rows, columns).character != ' ' || screen_cell(1, 1).attribute != before.attribute)
          std::abort();
        break;
      case 0: {
        const Argument row = argument(input), column = argument(input), visible = argument(input);
        const bool must_fail = place_cursor_fails(before, row, column, visible);
        failed = raised([&] { place_cursor(row, column, visible); });
        if (failed != must_fail) std::abort();
        const ConsoleView after = console_view();
        const int want_row = !failed && row ? *row : before.cursor_row;
        const int want_column = !failed && column ? *column : before.cursor_column;
        if (after.cursor_row != want_row || after.cursor_column != want_column) std::abort();
        const bool visible_taken = visible && in_byte_range(row) && in_byte_range(column) && (*visible == 0 || *visible == 1);
        if (after.cursor_visible != (visible_taken ? *visible == 1 : before.cursor_visible)) std::abort();
        break;
      }
      case 1: {
        const Argument colour = argument(input);
        const bool must_fail = !colour || *colour < 0 || *colour > 31;
        failed = raised([&] { set_foreground(colour); });
        if (failed != must_fail) std::abort();
        if (console_view().foreground != (failed ? before.foreground : *colour)) std::abort();
        break;
      }
      case 2:
      case 3: {
        const std::uint8_t length = input.byte();  // bit 7: a line end behind the text
        const bool line_end = (length & 0x80) != 0;
        const std::string text = input.bytes(length & 0x7F);
        failed = raised([&] { line_end ? print_line(text) : print_text(text); });
        if (failed) std::abort();
        const ConsoleView after = console_view();
        if (line_end && after.cursor_column != 1) std::abort();
        if (!line_end && !text.empty()) {
          const Cell last = screen_cell(after.cursor_row, after.cursor_column - 1);
          if (after.cursor_column < 2 || last.character != static_cast<std::uint8_t>(text.back()) ||
              last.attribute != after.attribute)
            std::abort();
        }
        break;
      }
    }
    check_view(console_view(), rows, columns);
  }
  return 0;
}
