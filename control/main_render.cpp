// blorft-render: plays a command tail on the virtual clock and writes the
// sound to an audio file, or lists the records it plays.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "console/failure.h"
#include "console/numeric.h"
#include "control/render.h"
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
    "  --help             show this text\n"
    "A \"*\" plays one random sound.\n";

[[noreturn]] void bad_usage(const std::string& problem) {
  std::fprintf(stderr, "blorft-render: %s\n(blorft-render --help shows the options)\n", problem.c_str());
  std::exit(2);
}

bool parse_clock(const std::string& text, float& reading) {
  int h, m, s, c;
  char tail;
  if (std::sscanf(text.c_str(), "%2d:%2d:%2d.%2d%c", &h, &m, &s, &c, &tail) != 4) return false;
  if (h < 0 || h > 23 || m < 0 || m > 59 || s < 0 || s > 59 || c < 0 || c > 99) return false;
  reading = clock_seconds_at(h, m, s, c);
  return true;
}

void write_or_fail(const std::string& path, const RenderedTail& run, int rate) {
  std::string problem = write_audio_file(path, render_samples(run, rate), rate);
  if (!problem.empty()) {
    std::fprintf(stderr, "blorft-render: %s\n", problem.c_str());
    std::exit(1);
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::string output, all_dir, tail;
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
      std::fputs(usage_text, stdout);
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
      for (++i; i < argc; ++i) tail += std::string(" ") + argv[i];
    } else if (arg.size() > 1 && arg[0] == '-') {
      bad_usage("unknown option " + arg);
    } else {
      tail += ' ' + arg;  // the tail as blorft forms it from its arguments
    }
  }
  if (!output.empty() && audio_file_format(output) == 0)
    bad_usage("cannot tell the audio format from the file name " + output);
  if (!all_dir.empty() && (!output.empty() || !tail.empty()))
    bad_usage("--all takes no keys and no -o");
  if (all_dir.empty() && output.empty() && !records) bad_usage("give -o FILE, --records or --all DIR");
  if (!clock_given) reading = clock_seconds();

  if (!all_dir.empty()) {
    struct stat info{};
    if (stat(all_dir.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
      std::fprintf(stderr, "blorft-render: %s is no directory\n", all_dir.c_str());
      return 1;
    }
    for (char key : std::string("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz")) {
      RenderedTail run = render_command_tail(std::string(1, key), reading);
      if (records) std::printf("%c\n%s", key, record_lines(run).c_str());
      write_or_fail(all_dir + "/" + sound_file_stem(key) + ".wav", run, rate);
    }
    return 0;
  }
  RenderedTail run = render_command_tail(tail, reading);
  if (records) std::fputs(record_lines(run).c_str(), stdout);
  if (!output.empty()) write_or_fail(output, run, rate);
  std::fflush(stdout);
  return 0;
}
