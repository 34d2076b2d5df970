// What a terminal shows, read back from the bytes a program sends to it:
// cursor addressing, the scrolling region and index, cursor visibility,
// erasing, the colours of SGR, UTF-8 text and the VT100 line-drawing set
// (ESC ( 0, as xterm's terminfo selects it); enough for the end-to-end tests
// to read the screen back.
#pragma once

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

// The colours of a cell as SGR numbers: 30-37 and 90-97 foreground, 40-47
// background; -1 is the terminal's own colour, -2 a 24-bit one.
struct Colours {
  int foreground = -1, background = -1;
  bool own() const { return foreground == -1 && background == -1; }
  bool operator==(const Colours&) const = default;
};

// Anything outside the cells is dropped, whatever the size.
struct Screen {
  static constexpr int max_rows = 64, max_columns = 160;
  int rows = 25;
  std::vector<std::u32string> cells = std::vector<std::u32string>(max_rows, std::u32string(max_columns, U' '));
  std::vector<std::vector<Colours>> colours =
      std::vector<std::vector<Colours>>(max_rows, std::vector<Colours>(max_columns));
  Colours pen;  // what the next character is written in
  bool line_drawing = false;
  int row = 1, column = 1, top = 1, bottom = 25;
  bool cursor_shown = true;
  std::string partial;

  void wipe() {
    cells.assign(max_rows, std::u32string(max_columns, U' '));
    colours.assign(max_rows, std::vector<Colours>(max_columns));
  }
  // Erased cells take the pen's background, as xterm's do.
  void erase(int r, int from, int to) {
    if (r < 1 || r > max_rows) return;
    for (int c = std::max(from, 1); c <= std::min(to, max_columns); ++c) {
      cells[static_cast<std::size_t>(r - 1)][static_cast<std::size_t>(c - 1)] = U' ';
      colours[static_cast<std::size_t>(r - 1)][static_cast<std::size_t>(c - 1)] = Colours{-1, pen.background};
    }
  }
  void line_feed() {
    if (row != bottom) {
      ++row;
      return;
    }
    if (top < 1 || bottom > max_rows || top >= bottom) return;
    cells.erase(cells.begin() + (top - 1));
    cells.insert(cells.begin() + (bottom - 1), std::u32string(max_columns, U' '));
    colours.erase(colours.begin() + (top - 1));
    colours.insert(colours.begin() + (bottom - 1), std::vector<Colours>(max_columns));
    erase(bottom, 1, max_columns);
  }
  void put(char32_t c) {
    // The line-drawing set's lines and corners, as Unicode shows them.
    static const std::u32string vt100 = U"jklmnqtuvwx";
    static const std::u32string lines = U"\u2518\u2510\u250C\u2514\u253C\u2500\u251C\u2524\u2534\u252C\u2502";
    if (line_drawing && vt100.find(c) != std::u32string::npos) c = lines[vt100.find(c)];
    if (row >= 1 && row <= max_rows && column >= 1 && column <= max_columns) {
      cells[static_cast<std::size_t>(row - 1)][static_cast<std::size_t>(column - 1)] = c;
      colours[static_cast<std::size_t>(row - 1)][static_cast<std::size_t>(column - 1)] = pen;
    }
    ++column;
  }
  void control(const std::string& params, char final) {
    std::vector<int> n;
    std::size_t start = !params.empty() && params[0] == '?' ? 1 : 0;
    for (std::size_t i = start; i <= params.size(); ++i)
      if (i == params.size() || params[i] == ';') {
        n.push_back(std::atoi(params.substr(start, i - start).c_str()));
        start = i + 1;
      }
    if (final == 'H') {
      row = n.size() > 0 && n[0] ? n[0] : 1;
      column = n.size() > 1 && n[1] ? n[1] : 1;
    } else if (final == 'r') {
      top = n.size() > 0 && n[0] ? n[0] : 1;
      bottom = n.size() > 1 && n[1] ? n[1] : rows;
      row = column = 1;
    } else if ((final == 'h' || final == 'l') && params == "?25") {
      cursor_shown = final == 'h';
    } else if (final == 'J' && n[0] == 2) {
      for (int r = 1; r <= max_rows; ++r) erase(r, 1, max_columns);
    } else if (final == 'K') {
      erase(row, n[0] == 0 ? column : 1, n[0] == 1 ? column : max_columns);
    } else if (final == 'm') {
      for (std::size_t k = 0; k < n.size(); ++k) {
        const int p = n[k];
        if (p == 0) pen = Colours{};
        else if ((p >= 30 && p <= 37) || (p >= 90 && p <= 97)) pen.foreground = p;
        else if (p == 39) pen.foreground = -1;
        else if (p >= 40 && p <= 47) pen.background = p;
        else if (p == 49) pen.background = -1;
        else if ((p == 38 || p == 48) && k + 4 < n.size()) {
          (p == 38 ? pen.foreground : pen.background) = -2;
          k += 4;
        }
      }
    }
  }
  void feed(const std::string& bytes) {
    partial += bytes;
    std::size_t i = 0;
    while (i < partial.size()) {
      const unsigned char c = static_cast<unsigned char>(partial[i]);
      if (c == 0x1b) {
        if (i + 1 >= partial.size()) break;
        if (partial[i + 1] == 'D') {
          line_feed();
          i += 2;
          continue;
        }
        if (partial[i + 1] == '(') {
          if (i + 2 >= partial.size()) break;
          line_drawing = partial[i + 2] == '0';
          i += 3;
          continue;
        }
        if (partial[i + 1] != '[') {  // a two-byte sequence (the keypad's ESC = and ESC >): nothing shown
          i += 2;
          continue;
        }
        std::size_t j = i + 2;
        while (j < partial.size() && !(partial[j] >= 0x40 && partial[j] <= 0x7E)) ++j;
        if (j >= partial.size()) break;
        control(partial.substr(i + 2, j - i - 2), partial[j]);
        i = j + 1;
      } else if (c == '\r') {
        column = 1;
        ++i;
      } else if (c == '\n') {
        line_feed();
        ++i;
      } else if (c < 0x80) {
        put(c);
        ++i;
      } else {
        const std::size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
        if (i + length > partial.size()) break;
        char32_t code = c & (0x7F >> length);
        for (std::size_t k = 1; k < length; ++k) code = (code << 6) | (partial[i + k] & 0x3F);
        put(code);
        i += length;
      }
    }
    partial.erase(0, i);
  }
  // Row r, columns 1 to 80, box characters as '#', trailing blanks dropped.
  std::string text(int r) const {
    std::string t;
    for (int c = 0; c < 80; ++c) {
      const char32_t ch = cells[static_cast<std::size_t>(r - 1)][static_cast<std::size_t>(c)];
      t += ch < 0x80 ? static_cast<char>(ch) : '#';
    }
    while (!t.empty() && t.back() == ' ') t.pop_back();
    return t;
  }
};
