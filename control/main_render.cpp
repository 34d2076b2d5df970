// blorft-render: plays a command tail on the virtual clock and writes the
// sound to an audio file, or lists the records it plays.
#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <new>
#include <string>
#include <vector>

#include "console/failure.h"
#include "console/numeric.h"
#include "control/render.h"
#include "control/startup.h"
#include "platform/audio_file.h"

namespace {

const char* const usage_text =
    "usage: blorft-render [options] KEYS...\n"
    "       blorft-render --all DIR [options]\n"
    "Plays the keys as blorft would from the command line, far faster than real\n"
    "time and without an audio device, and lets the last sound play to its end.\n"
    "  -o FILE            write the sound to FILE (.wav, .flac, .aiff or .ogg)\n"
    "  --records          print one line per record: START KIND PERIODS DIVISOR\n"
    "  --rate HZ          sample rate of the file (default 48000)\n"
    "  --clock HH:MM:SS.CC  the time of day that seeds the random sounds\n"
    "  --all DIR          write each of the 52 sounds, from a fresh start, into DIR\n"
    "                     (made if missing)\n"
    "  --help             show this text\n"
    "A \"*\" plays one random sound.\n";

[[noreturn]] void bad_usage(const std::string& problem) {
  std::fprintf(stderr, "blorft-render: %s\n(blorft-render --help shows the options)\n", problem.c_str());
  std::exit(2);
}

// Exactly HH:MM:SS.CC: two digits each, so that ".7" is never read as 7 hundredths.
bool parse_clock(const std::string& text, float& reading) {
  static const char form[] = "dd:dd:dd.dd";
  if (text.size() != sizeof form - 1) return false;
  for (std::size_t i = 0; i < text.size(); ++i)
    if (form[i] == 'd' ? !std::isdigit(static_cast<unsigned char>(text[i])) : text[i] != form[i]) return false;
  const auto field = [&](std::size_t at) { return (text[at] - '0') * 10 + (text[at + 1] - '0'); };
  const int h = field(0), m = field(3), s = field(6), c = field(9);
  if (h > 23 || m > 59 || s > 59) return false;
  reading = clock_seconds_at(h, m, s, c);
  return true;
}

[[noreturn]] void fail(const std::string& problem) {
  std::fprintf(stderr, "blorft-render: %s\n", problem.c_str());
  std::exit(1);
}

// Standard output was closed when the tool started: it has /dev/null now,
// and whatever is printed is lost.
bool output_closed = false;

void print(const std::string& text) {
  if (output_closed || std::fwrite(text.data(), 1, text.size(), stdout) != text.size())
    fail("cannot write to standard output: " + std::string(output_closed ? "it is closed" : std::strerror(errno)));
}

void finish_output() {
  if (std::fflush(stdout) != 0 || std::ferror(stdout))
    fail("cannot write to standard output: " + std::string(std::strerror(errno)));
}

// Descriptors 0 to 2 that are closed get /dev/null, so that no file the
// tool opens takes their place.
void fill_closed_descriptors() {
  output_closed = fcntl(1, F_GETFD) == -1;
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1) continue;
    const int null_fd = open("/dev/null", O_RDWR);
    if (null_fd >= 0 && null_fd != fd) {
      dup2(null_fd, fd);
      close(null_fd);
    }
  }
}

void write_or_fail(const std::string& path, const RenderedTail& run, int rate) {
  const std::int64_t frames = rendered_frames(run, rate);
  const std::int64_t limit = audio_file_frame_limit(audio_file_format(path));
  if (frames > limit) {
    std::fprintf(stderr, "blorft-render: the sound is %lld samples long at %d Hz; %s holds at most %lld\n",
                 static_cast<long long>(frames), rate, path.c_str(), static_cast<long long>(limit));
    std::exit(2);
  }
  std::string problem = write_audio_file(path, render_samples(run, rate), rate);
  if (!problem.empty()) fail(problem);
}

int render_tool(int argc, char** argv) {
  std::string output, all_dir;
  std::vector<char*> keys{argv[0]};
  bool records = false, clock_given = false;
  int rate = 48000;
  float reading = 0;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) bad_usage(arg + " needs a value");
      return argv[++i];
    };
    if (arg == "--help" || arg == "-h") {
      print(usage_text);
      finish_output();
      return 0;
    } else if (arg == "-o" || arg == "--output") {
      output = value();
    } else if (arg == "--records") {
      records = true;
    } else if (arg == "--rate") {
      std::string text = value();
      char* end = nullptr;
      long hz = std::strtol(text.c_str(), &end, 10);
      if (*end != '\0' || hz < 8000 || hz > 192000) bad_usage("the rate must be 8000 to 192000 Hz: " + text);
      rate = static_cast<int>(hz);
    } else if (arg == "--clock") {
      if (!parse_clock(value(), reading)) bad_usage("the clock must read HH:MM:SS.CC");
      clock_given = true;
    } else if (arg == "--all") {
      all_dir = value();
    } else if (arg == "--") {
      for (++i; i < argc; ++i) keys.push_back(argv[i]);
    } else if (arg.size() > 1 && arg[0] == '-') {
      bad_usage("unknown option " + arg);
    } else {
      keys.push_back(argv[i]);
    }
  }
  // The tail as blorft forms it from its arguments, at most 127 bytes.
  const std::string tail = command_tail_from_arguments(static_cast<int>(keys.size()), keys.data());
  if (!output.empty() && audio_file_format(output) == 0)
    bad_usage("cannot tell the audio format from the file name " + output);
  if (!all_dir.empty() && (!output.empty() || !tail.empty()))
    bad_usage("--all takes no keys and no -o");
  if (all_dir.empty() && output.empty() && !records) bad_usage("give -o FILE, --records or --all DIR");
  if (!clock_given) reading = clock_seconds();

  // Whatever goes to standard output is out, and known to have gone, before
  // the first file is written: a lost output leaves no files.
  if (!all_dir.empty()) {
    const std::string keys = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    std::vector<RenderedTail> runs;
    for (char key : keys) runs.push_back(render_command_tail(std::string(1, key), reading));
    if (records) {
      for (std::size_t i = 0; i < keys.size(); ++i) print(std::string(1, keys[i]) + "\n" + record_lines(runs[i]));
      finish_output();
    }
    std::error_code error;
    std::filesystem::create_directories(all_dir, error);
    if (error || !std::filesystem::is_directory(all_dir))
      fail("cannot make the directory " + all_dir + (error ? ": " + error.message() : ""));
    for (std::size_t i = 0; i < keys.size(); ++i)
      write_or_fail(all_dir + "/" + sound_file_stem(keys[i]) + ".wav", runs[i], rate);
    return 0;
  }
  RenderedTail run = render_command_tail(tail, reading);
  if (records) print(record_lines(run));
  finish_output();
  if (!output.empty()) write_or_fail(output, run, rate);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  fill_closed_descriptors();
  try {
    return render_tool(argc, argv);
  } catch (const std::bad_alloc&) {
    fail("out of memory");
  }
}
