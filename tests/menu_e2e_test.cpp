// Menu mode end to end in a real terminal: blorft runs in an 80x25 tmux
// window; keys go in with send-keys, the screen comes back with
// capture-pane after each step.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

std::string output_of(const std::string& command) {
  std::string out;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[4096];
    std::size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    pclose(pipe);
  }
  return out;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Codes in UTF-8 of the box characters, counted as one column each.
std::vector<std::string> columns_of(const std::string& line) {
  std::vector<std::string> cells;
  for (std::size_t i = 0; i < line.size();) {
    const unsigned char c = line[i];
    const std::size_t n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    cells.push_back(line.substr(i, n));
    i += n;
  }
  return cells;
}

class MenuEndToEndTest : public ::testing::Test {
 protected:
  fs::path dir;
  std::string tmux;  // tmux on its own server socket

  void SetUp() override {
    if (std::system("command -v tmux >/dev/null 2>&1") != 0) GTEST_SKIP() << "tmux is not installed";
    char name[] = "/tmp/blorft-menu-e2e-XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    dir = name;
    std::ofstream(dir / "tmux.conf") << "set -g status off\n";
    std::ofstream(dir / "run.sh") << "stty -g > " << dir / "modes_before" << "\n"
                                  // What it says on standard error (no sound device here) is not the screen's.
                                  << "LC_ALL=C.UTF-8 '" << BLORFT_BINARY << "' 2> " << dir / "stderr" << "\n"
                                  << "echo $? > " << dir / "status.part" << "\n"
                                  << "stty -g > " << dir / "modes_after" << "\n"
                                  << "mv " << dir / "status.part" << " " << dir / "status" << "\n"
                                  << "exec sleep 600\n";
    tmux = "tmux -L blorft-menu-" + std::to_string(getpid()) + " -f " + (dir / "tmux.conf").string();
    ASSERT_EQ(std::system((tmux + " new-session -d -x 80 -y 25 -s menu 'sh " + (dir / "run.sh").string() + "'").c_str()), 0);
  }
  void TearDown() override {
    if (!tmux.empty()) std::system((tmux + " kill-server >/dev/null 2>&1").c_str());
    if (!dir.empty()) fs::remove_all(dir);
  }

  // The 25 rows of the window, trailing blanks kept.
  std::vector<std::string> screen() {
    std::vector<std::string> rows;
    std::stringstream text(output_of(tmux + " capture-pane -p -N -t menu"));
    for (std::string line; std::getline(text, line);) rows.push_back(line);
    return rows;
  }
  // The character shown at a row and column (both from 1).
  std::string cell(int row, int column) {
    const std::vector<std::string> rows = screen();
    if (row > int(rows.size())) return "";
    const std::vector<std::string> cells = columns_of(rows[row - 1]);
    return column <= int(cells.size()) ? cells[column - 1] : " ";
  }
  struct Cursor {
    int row, column;
    bool visible;
  };
  Cursor cursor() {
    int x = -1, y = -1, flag = -1;
    std::sscanf(output_of(tmux + " display -p -t menu '#{cursor_x} #{cursor_y} #{cursor_flag}'").c_str(), "%d %d %d", &x,
                &y, &flag);
    return {y + 1, x + 1, flag == 1};
  }
  void press(const std::string& key) { ASSERT_EQ(std::system((tmux + " send-keys -t menu " + key).c_str()), 0); }

  // Waits, looking again every 20 ms, until the condition holds; a
  // generous bound keeps a broken run from hanging the test.
  bool eventually(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
      if (condition()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return condition();
  }
  std::string row_text(int row, int from, int count) {
    std::string text;
    for (int column = from; column < from + count; ++column) text += cell(row, column);
    return text;
  }
  static bool is_letter(const std::string& c) { return c.size() == 1 && std::isalpha(static_cast<unsigned char>(c[0])); }
};

const std::string prompt = "Noise (A-Z, a-z) or <Esc> to exit ? ";
const std::string notice = "Press Any Key to Stop... ";

TEST_F(MenuEndToEndTest, KeysSoundsCalcophonyAndEsc) {
  // The menu: the frame, the banner and the prompt with the cursor behind it.
  ASSERT_TRUE(eventually([&] { return row_text(24, 19, 36) == prompt; })) << row_text(24, 1, 80);
  const std::vector<std::string> rows = screen();
  ASSERT_EQ(rows.size(), 25u);
  EXPECT_EQ(rows[1], "      ╔" + [] { std::string s; for (int i = 0; i < 68; ++i) s += "═"; return s; }() + "╗    ");
  EXPECT_EQ(row_text(3, 1, 72), "      ║  Blorfters and Zangers and Off-Key Loud Clangers and Things that");
  EXPECT_EQ(rows[6], "      ║  A  Cuckoo         N  Chang          a  Boingee 1      n  Mew      ║    ");
  EXPECT_EQ(rows[18], "      ║  M  UpScale 3      Z  Whoople        m  Who 2          z  Blorft   ║    ");
  EXPECT_EQ(rows[20], "      ║           F10 - Calcophony       Numerics - Random Sounds          ║    ");
  for (int row : {1, 23, 25}) EXPECT_EQ(row_text(row, 1, 80), std::string(80, ' ')) << row;
  Cursor at = cursor();
  EXPECT_EQ(at.row, 24);
  EXPECT_EQ(at.column, 55);
  EXPECT_TRUE(at.visible);

  // A sound key is echoed behind the prompt.
  press("A");
  ASSERT_TRUE(eventually([&] { return cell(24, 55) == "A"; })) << row_text(24, 1, 80);

  // A digit: five random sound keys follow, each echoed at column 55.
  press("5");
  ASSERT_TRUE(eventually([&] { return cell(24, 55) != "A"; })) << row_text(24, 1, 80);
  EXPECT_TRUE(eventually([&] { return is_letter(cell(24, 55)); })) << row_text(24, 1, 80);

  // F10: the notice, the cursor hidden, random keys echoed at column 44.
  press("F10");
  ASSERT_TRUE(eventually([&] { return row_text(24, 19, 25) == notice && is_letter(cell(24, 44)); }))
      << row_text(24, 1, 80);
  EXPECT_EQ(row_text(24, 45, 19), std::string(19, ' '));
  EXPECT_FALSE(cursor().visible);

  // Any key stops it: the prompt is back, the last random key behind it.
  press("q");
  ASSERT_TRUE(eventually([&] { return row_text(24, 19, 36) == prompt && is_letter(cell(24, 55)); }))
      << row_text(24, 1, 80);
  EXPECT_TRUE(eventually([&] { return cursor().visible; }));
  EXPECT_EQ(cursor().column, 55);

  // Esc clears the screen and ends with status 0, the terminal as found.
  press("Escape");
  ASSERT_TRUE(eventually([&] { return fs::exists(dir / "status"); })) << row_text(24, 1, 80);
  EXPECT_EQ(read_file(dir / "status"), "0\n");
  EXPECT_EQ(read_file(dir / "modes_after"), read_file(dir / "modes_before"));
  // Cleared in the terminal's own colours: no cell is drawn, not even a blank.
  for (const std::string& row : screen()) EXPECT_EQ(row, "");
  at = cursor();
  EXPECT_EQ(at.row, 1);
  EXPECT_EQ(at.column, 1);
  EXPECT_TRUE(at.visible);
}

}  // namespace
