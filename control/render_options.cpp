/*
 * Reads the command line from left to right into a set of options, or into one message saying what
 * is wrong. An option that takes a value consumes the argument after it, and reading stops at the
 * first fault. Only when every argument has been read without fault are the combinations checked,
 * so a misspelt option is reported before a forbidden pairing. Nothing is printed here; the
 * message goes back to the caller.
 */
#include "control/render_options.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "console/numeric.h"

// The rate and voice defaults named here are set in RenderOptions, so a change there must be
// repeated in this text.
const char* const render_usage_text =
    "usage: blorft-render [options] KEYS...\n"
    "       blorft-render [options] --music STRING...\n"
    "       blorft-render --all DIR [options]\n"
    "Plays the keys as blorft would from the command line, far faster than real\n"
    "time and without an audio device, and lets the last sound play to its end.\n"
    "  -o FILE            write the sound to FILE (.wav, .flac, .aiff or .ogg)\n"
    "  --records          print one line per record: START KIND PERIODS DIVISOR\n"
    "  --rate HZ          sample rate of the file (default 48000)\n"
    "  --voice VOICE      square (the default: the ideal square wave) or speaker\n"
    "                     (a small speaker in its case)\n"
    "  --music            the arguments are music strings, played in turn\n"
    "  --play             hear the music strings at once on the sound device\n"
    "                     (a key or Ctrl+C ends them early)\n"
    "  --clock HH:MM:SS.CC  the time of day that seeds the random sounds\n"
    "  --all DIR          write each of the 52 sounds, from a fresh start, into DIR\n"
    "                     (made if missing)\n"
    "  --help             show this text\n"
    "A \"*\" plays one random sound. A music string is written as blorft's own:\n"
    "T tempo, L length, O octave, < >, MN ML MS, notes A-G with # + - and\n"
    "lengths and dots, N note number, P pause (man blorft-render has it all).\n";

namespace {

// Exactly HH:MM:SS.CC: two digits each, so that ".7" is never read as 7 hundredths.
bool parse_clock(const std::string& text, float& reading) {
  // A 'd' stands for any digit and every other character for itself. The array's size counts the
  // closing null, hence 12 - 1 = 11 characters.
  static const char form[] = "dd:dd:dd.dd";
  if (text.size() != sizeof form - 1) return false;
  for (std::size_t i = 0; i < text.size(); ++i)
    if (form[i] == 'd' ? !std::isdigit(static_cast<unsigned char>(text[i])) : text[i] != form[i]) return false;
  // Joins the two digits at an offset: "07:30:15.25" gives 7, 30, 15 and 25 from offsets 0, 3, 6
  // and 9.
  const auto field = [&](std::size_t at) { return (text[at] - '0') * 10 + (text[at + 1] - '0'); };
  const int h = field(0), m = field(3), s = field(6), c = field(9);
  // Hundredths need no check, as two digits cannot exceed 99. On failure the reading keeps its
  // former value.
  if (h > 23 || m > 59 || s > 59) return false;
  reading = clock_seconds_at(h, m, s, c);
  return true;
}

// What is wrong with options each read without fault, "" if nothing (the
// file name's format is the entry point's to check, with the file writer).
std::string problem_of(const RenderOptions& o) {
  // The first problem found is the one reported. --records is not refused beside --all.
  if (!o.all_dir.empty() && (!o.output.empty() || !o.arguments.empty() || o.music || o.play))
    return "--all takes no keys, no music strings, no -o and no --play";
  if (o.music && o.arguments.empty()) return "--music needs at least one music string";
  if (o.play && !o.music) return "--play plays music strings (--music); blorft itself plays keys";
  // Reached only by a run that would leave no result: no file, no record lines, no playing and no
  // directory.
  if (o.all_dir.empty() && o.output.empty() && !o.records && !o.play)
    return "give -o FILE, --records, --play or --all DIR";
  return "";
}

}  // namespace

ReadOptions read_render_options(int argc, char** argv) {
  ReadOptions read;
  RenderOptions& o = read.options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // The option's value, or "" with the problem noted: a missing one, or
    // an empty one where a name is wanted.
    const auto value = [&]() -> std::string {
      if (i + 1 >= argc) {
        read.problem = arg + " needs a value";
        return "";
      }
      // Moving the shared index makes the main loop skip the value. The value is taken whatever it
      // looks like, so "-o --records" names a file "--records".
      return argv[++i];
    };
    const auto name_value = [&]() -> std::string {
      std::string name = value();
      // An empty name is reported only if no problem stands yet, or it would replace the message
      // about a missing value.
      if (read.problem.empty() && name.empty()) read.problem = arg + " was given an empty name";
      return name;
    };
    // Help returns before the combination check, so it works without keys or an output. Arguments
    // after it are not read.
    if (arg == "--help" || arg == "-h") {
      o.help = true;
      return read;
    } else if (arg == "-o" || arg == "--output") {
      o.output = name_value();
    } else if (arg == "--records") {
      o.records = true;
    } else if (arg == "--music") {
      o.music = true;
    } else if (arg == "--play") {
      o.play = true;
    } else if (arg == "--rate") {
      // Digits alone: no blanks or sign, which the number reader would skip.
      const std::string text = value();
      // At most six digits keeps the number within 999999, so the conversion cannot overflow. Text
      // such as "+48000" becomes 0 and fails the range check below.
      const bool digits = !text.empty() && text.size() <= 6 &&
                          std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
      const long hz = digits ? std::strtol(text.c_str(), nullptr, 10) : 0;
      if (read.problem.empty() && (hz < 8000 || hz > 192000))
        read.problem = "the rate must be 8000 to 192000 Hz: \"" + text + "\"";
      o.rate = static_cast<int>(hz);
    } else if (arg == "--voice") {
      const std::string name = value();
      // A missing value also arrives here as an empty name; its own message is kept.
      if (const std::optional<Voice> voice = voice_named(name)) o.voice = *voice;
      else if (read.problem.empty()) read.problem = "the voice is square or speaker: " + name;
    } else if (arg == "--clock") {
      const std::string text = value();
      if (read.problem.empty() && !parse_clock(text, o.clock_reading)) read.problem = "the clock must read HH:MM:SS.CC";
      // The reading holds 0 even when no clock was given, so a separate flag tells the two cases
      // apart.
      o.clock_given = true;
    } else if (arg == "--all") {
      o.all_dir = name_value();
    } else if (arg == "--") {
      // Everything after "--" is taken as it stands, which lets a key string begin with a dash.
      // The inner loop uses up the index, so the outer one ends too.
      for (++i; i < argc; ++i) o.arguments.push_back(argv[i]);
    } else if (arg.size() > 1 && arg[0] == '-') {
      read.problem = "unknown option " + arg;
    } else {
      o.arguments.push_back(arg);
    }
    // Stopping here keeps the first problem from being overwritten by a later argument.
    if (!read.problem.empty()) return read;
  }
  read.problem = problem_of(o);
  return read;
}
