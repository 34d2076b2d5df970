// A program on a pseudo-terminal whose output goes through a real terminal
// emulator library (libvterm's screen layer): the screen as a terminal
// window shows it, cell by cell, with colours, the cursor, a scrollback
// that lines leave at the top and come back from when the window grows,
// the emulator's own answers (the cursor position) sent back to the
// program, and keys pressed on its keyboard sent as its modes have them
// (the cursor keys and the keypad in application mode). Resizing changes
// the emulator's screen first and then the terminal's size, as a window
// does. Debian 12's libvterm 0.1 does not re-wrap lines on a resize; the
// lines it pulls back from its scrollback move what it showed downwards
// as re-wrapping terminals do.
#pragma once

#include <vterm.h>

#include <chrono>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tests/program_on_pty.h"

class EmulatedTerminal {
 public:
  // Starts `path` with `arguments` on a `rows` x `columns` terminal that
  // already shows `shown_before` (text a shell printed, for example).
  EmulatedTerminal(const std::string& path, const std::vector<std::string>& arguments, int rows, int columns,
                   const Environment& env, const std::string& shown_before = "")
      : rows_(rows), columns_(columns), vt_(vterm_new(rows, columns)) {
    vterm_set_utf8(vt_, 1);
    screen_ = vterm_obtain_screen(vt_);
    // By field name: newer libvterm releases add callbacks (sb_clear).
    static const VTermScreenCallbacks callbacks = [] {
      VTermScreenCallbacks c{};
      c.settermprop = &EmulatedTerminal::set_property;
      c.sb_pushline = &EmulatedTerminal::push_line;
      c.sb_popline = &EmulatedTerminal::pop_line;
      return c;
    }();
    vterm_screen_set_callbacks(screen_, &callbacks, this);
    vterm_screen_reset(screen_, 1);
    vterm_output_set_callback(vt_, &EmulatedTerminal::answer, this);
    if (!shown_before.empty()) vterm_input_write(vt_, shown_before.data(), shown_before.size());
    RunSetup setup;
    setup.program = path;
    setup.arguments = arguments;
    setup.rows = static_cast<unsigned short>(rows);
    setup.columns = static_cast<unsigned short>(columns);
    setup.errors_on_terminal = true;
    setup.environment = env;
    program_ = std::make_unique<ProgramOnPty>("");  // the emulator answers the cursor question
    program_->start(setup);
  }
  ~EmulatedTerminal() {
    program_.reset();
    vterm_free(vt_);
  }
  EmulatedTerminal(const EmulatedTerminal&) = delete;
  EmulatedTerminal& operator=(const EmulatedTerminal&) = delete;

  ProgramOnPty& program() { return *program_; }
  int rows() const { return rows_; }
  int columns() const { return columns_; }

  // Reads the program's output into the emulator until `done()` holds or
  // `seconds` pass; false then.
  template <typename Done>
  bool wait_for(double seconds, Done&& done) {
    return program_->run_until(
        [&] {
          feed();
          return done();
        },
        static_cast<int>(seconds * 1000));
  }
  // The program's wait status once it has ended, feeding the emulator
  // meanwhile, so that it answers in time what the program asks (where
  // the cursor is); nothing when it still runs after `limit`.
  std::optional<int> wait_for_exit(std::chrono::milliseconds limit) {
    if (!wait_for(static_cast<double>(limit.count()) / 1000.0, [&] { return program_->status >= 0; })) return std::nullopt;
    return program_->status;
  }

  // Waits for output after what was fed so far, then until the program has
  // been quiet for `quiet_seconds` (a redraw is complete); false when
  // nothing came.
  bool settle(double seconds = 10, double quiet_seconds = 0.3) {
    const std::size_t before = fed_;
    if (!wait_for(seconds, [&] { return fed_ > before; })) return false;
    for (std::size_t seen = fed_;; seen = fed_) {
      wait_for(quiet_seconds, [&] { return fed_ > seen; });
      if (fed_ == seen) return true;
    }
  }

  // The window takes a new size: the emulator's screen first (which moves
  // lines into or out of its scrollback), then the terminal's.
  void resize(int rows, int columns) {
    feed();
    rows_ = rows;
    columns_ = columns;
    vterm_set_size(vt_, rows, columns);
    program_->resize(static_cast<unsigned short>(rows), static_cast<unsigned short>(columns));
  }
  void type(const std::string& keys) { program_->type(keys); }
  // Presses a key of the emulator's keyboard: it sends what its modes say
  // (the cursor keys and the keypad in application mode, for example).
  void press(VTermKey key, VTermModifier modifiers = VTERM_MOD_NONE) {
    feed();
    vterm_keyboard_key(vt_, key, modifiers);
  }
  // What pressing the key would send now, not sent.
  std::string sends(VTermKey key, VTermModifier modifiers = VTERM_MOD_NONE) {
    feed();
    capture_ = std::string();
    vterm_keyboard_key(vt_, key, modifiers);
    std::string bytes = std::move(*capture_);
    capture_.reset();
    return bytes;
  }

  // The glyph at (row, column), counted from 1; U' ' for an empty cell.
  char32_t glyph(int row, int column) const {
    const VTermScreenCell c = cell(row, column);
    return c.chars[0] ? static_cast<char32_t>(c.chars[0]) : U' ';
  }
  // The cell's colours as a PC attribute (foreground, background << 4,
  // blink << 7); -1 when either colour is the terminal's default.
  int attribute(int row, int column) const {
    VTermScreenCell c = cell(row, column);
    if (c.attrs.reverse) std::swap(c.fg, c.bg);
    const int foreground = pc_colour(c.fg), background = pc_colour(c.bg);
    if (foreground < 0 || background < 0) return -1;
    return foreground | (background & 7) << 4 | (c.attrs.blink ? 128 : 0);
  }
  // Row `row` from column `first` to `last` as UTF-8, for messages.
  std::string text(int row, int first = 1, int last = 0) const {
    if (last == 0) last = columns_;
    std::string t;
    for (int column = first; column <= last; ++column) t += utf8(glyph(row, column));
    return t;
  }
  std::string dump() const {
    std::string t;
    for (int row = 1; row <= rows_; ++row) t += text(row) + "|\n";
    return t;
  }
  int cursor_row() const { return cursor().row + 1; }
  int cursor_column() const { return cursor().col + 1; }
  bool cursor_shown() const { return cursor_shown_; }
  std::size_t scrollback_lines() const { return scrollback_.size(); }

 private:
  void feed() {
    const std::string& seen = program_->terminal_output;
    if (fed_ < seen.size()) vterm_input_write(vt_, seen.data() + fed_, seen.size() - fed_);
    fed_ = seen.size();
  }
  VTermScreenCell cell(int row, int column) const {
    VTermScreenCell c{};
    vterm_screen_get_cell(screen_, VTermPos{.row = row - 1, .col = column - 1}, &c);
    return c;
  }
  VTermPos cursor() const {
    VTermPos at{};
    vterm_state_get_cursorpos(vterm_obtain_state(vt_), &at);
    return at;
  }
  // A colour as a PC colour number; -1 for the terminal's default.
  int pc_colour(const VTermColor& colour) const {
    static constexpr int pc_of_ansi[8] = {0, 4, 2, 6, 1, 5, 3, 7};
    static constexpr unsigned vga[16] = {0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA,
                                         0xAA5500, 0xAAAAAA, 0x555555, 0x5555FF, 0x55FF55, 0x55FFFF,
                                         0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF};
    if (VTERM_COLOR_IS_DEFAULT_FG(&colour) || VTERM_COLOR_IS_DEFAULT_BG(&colour)) return -1;
    if (VTERM_COLOR_IS_INDEXED(&colour)) {
      const int index = colour.indexed.idx;
      return index < 16 ? (index & 8) + pc_of_ansi[index & 7] : -2;
    }
    const unsigned rgb = static_cast<unsigned>(colour.rgb.red) << 16 | colour.rgb.green << 8 | colour.rgb.blue;
    for (int i = 0; i < 16; ++i)
      if (vga[i] == rgb) return i;
    return -2;
  }
  static std::string utf8(char32_t c) {
    std::string t;
    if (c < 0x80) {
      t += static_cast<char>(c);
    } else if (c < 0x800) {
      t += static_cast<char>(0xC0 | c >> 6);
      t += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      t += static_cast<char>(0xE0 | c >> 12);
      t += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      t += static_cast<char>(0x80 | (c & 0x3F));
    }
    return t;
  }

  static void answer(const char* bytes, size_t length, void* user) {
    EmulatedTerminal* term = static_cast<EmulatedTerminal*>(user);
    if (term->capture_)
      term->capture_->append(bytes, length);
    else
      term->program_->type(std::string(bytes, length));
  }
  static int set_property(VTermProp property, VTermValue* value, void* user) {
    if (property == VTERM_PROP_CURSORVISIBLE) static_cast<EmulatedTerminal*>(user)->cursor_shown_ = value->boolean;
    return 1;
  }
  static int push_line(int columns, const VTermScreenCell* cells, void* user) {
    static_cast<EmulatedTerminal*>(user)->scrollback_.emplace_back(cells, cells + columns);
    return 1;
  }
  static int pop_line(int columns, VTermScreenCell* cells, void* user) {
    auto& scrollback = static_cast<EmulatedTerminal*>(user)->scrollback_;
    if (scrollback.empty()) return 0;
    const std::vector<VTermScreenCell>& line = scrollback.back();
    for (int i = 0; i < columns; ++i) {
      if (i < static_cast<int>(line.size())) {
        cells[i] = line[static_cast<std::size_t>(i)];
      } else {  // the line was narrower: blanks in the terminal's default colours
        cells[i] = VTermScreenCell{};
        cells[i].width = 1;
        cells[i].fg.type = VTERM_COLOR_DEFAULT_FG;
        cells[i].bg.type = VTERM_COLOR_DEFAULT_BG;
      }
    }
    scrollback.pop_back();
    return 1;
  }

  int rows_, columns_;
  VTerm* vt_;
  VTermScreen* screen_ = nullptr;
  std::unique_ptr<ProgramOnPty> program_;
  std::size_t fed_ = 0;
  std::optional<std::string> capture_;  // what the emulator sends, while only looked at
  bool cursor_shown_ = true;
  std::deque<std::vector<VTermScreenCell>> scrollback_;
};
