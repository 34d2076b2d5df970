// End to end through a true audio device: the built program with the audio
// library's file driver, which plays in real time into a file of raw 16-bit
// samples. What the program sounds must be there: the first record of a
// sound at its pitch and whole, before the device closes at the end of
// the run; and nothing may reach standard output or error.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string render_tool() {
  std::string binary = BLORFT_BINARY;
  return binary.substr(0, binary.rfind('/') + 1) + "blorft-render";
}

struct Record {
  long start, kind, periods, divisor;
};

// The records that a command tail plays, from the renderer on the virtual clock.
std::vector<Record> records_of(const std::string& keys, const std::string& dir) {
  const std::string list = dir + "/records.txt";
  std::string command = render_tool() + " --records " + keys + " >" + list + " 2>/dev/null";
  if (std::system(command.c_str()) != 0) return {};
  std::istringstream in(read_file(list));
  std::vector<Record> records;
  Record r{};
  while (in >> r.start >> r.kind >> r.periods >> r.divisor) records.push_back(r);
  return records;
}

TEST(AudioDevice, TheFileDriverHearsTheFirstRecordWholeAndNothingIsPrinted) {
  char dir_template[] = "/tmp/blorft-audio-XXXXXX";
  ASSERT_NE(mkdtemp(dir_template), nullptr);
  const std::string dir = dir_template;
  const std::vector<Record> records = records_of("A", dir);
  ASSERT_FALSE(records.empty());
  const Record first = records.front();
  ASSERT_NE(first.divisor, 18);

  const std::string samples = dir + "/samples.raw";
  std::string command = "SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=" + samples + " setsid -w " BLORFT_BINARY " A </dev/null >" +
                        dir + "/out.txt 2>" + dir + "/err.txt";
  ASSERT_EQ(std::system(command.c_str()), 0);
  EXPECT_EQ(read_file(dir + "/out.txt"), "");
  EXPECT_EQ(read_file(dir + "/err.txt"), "");

  const std::string bytes = read_file(samples);
  std::vector<std::int16_t> x(bytes.size() / 2);
  std::copy(bytes.data(), bytes.data() + x.size() * 2, reinterpret_cast<char*>(x.data()));
  std::size_t onset = 0;
  while (onset < x.size() && x[onset] == 0) ++onset;
  ASSERT_LT(onset, x.size()) << "nothing sounded";
  std::size_t end = x.size();
  while (end > onset && x[end - 1] == 0) --end;

  // The first record sounds whole: the device was not closed before.
  const double rate = 48000.0;
  const double record_frames = first.periods * 2048.0 * rate / 1193180.0;
  EXPECT_GE(static_cast<double>(end - onset), record_frames);
  // At its pitch: zero crossings over the record's middle.
  const auto from = onset + static_cast<std::size_t>(0.1 * record_frames);
  const auto to = onset + static_cast<std::size_t>(0.9 * record_frames);
  int crossings = 0;
  for (std::size_t i = from + 1; i < to; ++i)
    if ((x[i - 1] < 0) != (x[i] < 0)) ++crossings;
  const double hz = crossings / 2.0 / ((to - from) / rate);
  EXPECT_NEAR(hz, 1193180.0 / first.divisor, 0.02 * 1193180.0 / first.divisor);
  // About -12 dBFS at its peaks.
  int peak = 0;
  for (std::size_t i = onset; i < end; ++i) peak = std::max(peak, std::abs(static_cast<int>(x[i])));
  EXPECT_GT(20.0 * std::log10(peak / 32768.0), -13.5);
  EXPECT_LT(20.0 * std::log10(peak / 32768.0), -10.5);

  std::system(("rm -rf " + dir).c_str());
}

}  // namespace
