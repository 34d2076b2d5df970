// Long runs through a private sound server (PulseAudio, or PipeWire with
// its PulseAudio service): blorft in command-line mode plays a long tail
// while the sink is recorded, and the recording is held against the
// records the same run plays (tests/soak_faults.h). Each run prints its
// slips (a record boundary moved by more than 0.1 ms from where the one
// before it stood, after aligning on the first onset), its boundaries more
// than 0.1 ms from their place and the worst, and dropouts (quiet inside a
// sounding record) with those after which the sound stayed shifted, the
// first few faults with their figures, and the totals follow: the runs
// with a slip, with a boundary off its place, and shifted after a dropout.
//
// The tails: "all", every sound but Y twice (about 47 s), and "random",
// '*' for 60 s: random sounds until a key, which comes through a
// pseudo-terminal on standard input after 60 s. The random sounds follow
// from the time of day that blorft reads at its start; it is found among
// the hundredths between just before the start and a little after, as the
// one whose records the recording holds.
//
// The records are worked out here on the virtual clock and checked against
// what the given blorft-render prints for the same tail, so a build under
// test may be older than this one. With --load, one busy process per core
// runs for the length of each run. BLORFT_KEEP_RECORDINGS=DIR keeps each
// recording, as the sound server tests do. --driver names the audio
// library's driver for blorft in place of the server's own (`pulseaudio`
// through PipeWire's PulseAudio service, which the audio library tries
// first where both are there). --pause MS stops blorft (SIGSTOP) for MS
// milliseconds 10 s into each run and lets it go on (SIGCONT): its sound
// server runs dry meanwhile, a dropout on purpose.
//
//   server_soak [--runs N] [--server pulseaudio|pipewire] [--tail all|random] [--load]
//               [--driver NAME] [--pause MS] [--blorft PATH] [--render PATH]
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "console/numeric.h"
#include "control/interactive_loop.h"
#include "control/render.h"
#include "control/startup.h"
#include "sounds/catalogue.h"
#include "sounds/music_strings.h"
#include "tests/child_process.h"
#include "tests/soak_faults.h"
#include "tests/sound_server.h"
#include "tests/wakeup_watch.h"
#include "tone/music.h"
#include "tone/virtual_clock.h"
#include "tone/tone_queue.h"

namespace {

using Clock = std::chrono::steady_clock;
const std::string every_sound_but_y = "ABCDEFGHIJKLMNOPQRSTUVWXZabcdefghijklmnopqrstuvwxyz";
constexpr auto random_run_length = std::chrono::seconds(60);
constexpr double period_seconds = static_cast<double>(cycles_per_period) / timer_input_hz;
constexpr std::size_t faults_shown = 4;
constexpr auto pause_at = std::chrono::seconds(10);

// Stops `program` for `ms` milliseconds at `when`, when asked for.
void pause_program(ChildProcess& program, int ms, Clock::time_point when) {
  if (ms <= 0) return;
  std::this_thread::sleep_until(when);
  kill(program.pid(), SIGSTOP);
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  kill(program.pid(), SIGCONT);
}

struct Options {
  int runs = 5;
  ServerKind server = ServerKind::pulseaudio;
  bool random_tail = false;
  bool load = false;
  std::string driver;  // "" for the server's own
  int pause_ms = 0;    // blorft stopped for so long 10 s into each run
  std::string blorft, render;
};

// ---- the records a run plays ----

struct TailRecords {
  PlayedSound played;
  std::vector<char> keys;  // the key each record belongs to
};

// What `tail` plays from a fresh start whose clock read `reading`, on the
// virtual clock, each '*' one random sound; then random sounds on until
// the records reach `random_until` periods (0: none).
TailRecords records_of(const std::string& tail, float reading, std::uint64_t random_until = 0) {
  PlayedSoundSpeaker speaker;
  VirtualClock clock(&speaker);
  set_tone_clock(&clock);
  start_run_afresh(reading);
  TailRecords out;
  auto play = [&](const std::string& key) {
    current_key = key;
    play_sound(key);
    out.keys.resize(speaker.played.records.size() + static_cast<std::size_t>(tone_output_state().waiting_records),
                    key[0]);
  };
  for (char c : tail) play(c == '*' ? random_sound_key() : std::string(1, c));
  while (random_until > 0 && (speaker.played.records.empty() || speaker.played.records.back().start < random_until))
    play(random_sound_key());
  clock.run_until_idle();
  set_tone_clock(nullptr);
  out.played = speaker.played;
  out.keys.resize(out.played.records.size(), '?');
  return out;
}

std::string record_lines_of(const PlayedSound& played) {
  std::string text;
  for (const TakenRecord& t : played.records)
    text += std::to_string(t.start) + ' ' + std::to_string(t.record.kind) + ' ' + std::to_string(t.record.periods) +
            ' ' + std::to_string(t.record.divisor) + '\n';
  return text;
}

// "" when blorft-render prints the records of `expected` for `arguments`,
// else what differs.
std::string render_disagrees(const Options& o, const std::string& dir, std::vector<std::string> arguments,
                             const PlayedSound& expected) {
  arguments.insert(arguments.begin(), {o.render, "--records"});
  ChildProcess render(arguments, {}, dir + "/render.out", dir + "/render.err");
  const std::optional<int> status = render.wait_for_exit(std::chrono::seconds(60));
  if (!status || !WIFEXITED(*status) || WEXITSTATUS(*status) != 0)
    return o.render + " failed: " + render.failure() + read_text(dir + "/render.err");
  const std::string printed = read_text(dir + "/render.out"), ours = record_lines_of(expected);
  if (printed == ours) return "";
  std::size_t line = 1;
  for (std::size_t i = 0; i < std::min(printed.size(), ours.size()) && printed[i] == ours[i]; ++i) line += printed[i] == '\n';
  return o.render + " prints other records than this build plays, from record " + std::to_string(line);
}

// ---- the time of day ----

// Hundredths of the day as blorft reads them (console/numeric.cpp).
int hundredths_now() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  tm local{};
  localtime_r(&now.tv_sec, &local);
  const int seconds = local.tm_sec > 59 ? 59 : local.tm_sec;
  return ((local.tm_hour * 60 + local.tm_min) * 60 + seconds) * 100 + static_cast<int>(now.tv_nsec / 10000000);
}
float reading_of(int hundredths) { return clock_seconds_at(0, 0, 0, hundredths); }
std::string clock_text(int hundredths) {
  char text[40];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d.%02d", hundredths / 360000, hundredths / 6000 % 60,
                hundredths / 100 % 60, hundredths % 100);
  return text;
}

// ---- one run ----

struct RunResult {
  bool analysed = false;
  std::string problem;
  SoakCount count;
};

// One busy process per core while it lives.
std::vector<ChildProcess> start_load() {
  std::vector<ChildProcess> load;
  // This very program, even when its file has been replaced since it started.
  for (unsigned i = 0; i < std::max(1u, std::thread::hardware_concurrency()); ++i)
    load.emplace_back(std::vector<std::string>{"/proc/self/exe", "--busy"}, Environment{}, "/dev/null", "");
  return load;
}

std::string fault_text(const SoakFault& f, const TailRecords& records) {
  const char key = f.record < records.keys.size() ? records.keys[f.record] : '?';
  char text[300];
  if (f.kind == SoakFault::slip)
    std::snprintf(text, sizeof text, "slip at %.3f s, record %zu (%c, %s): %+.1f samples (%+.3f ms), now %+.3f ms from its place",
                  f.at_ms / 1000, f.record, key, sound_name(key).c_str(), f.samples, f.samples * 1000.0 / SoundServer::rate,
                  f.from_place_ms);
  else
    std::snprintf(text, sizeof text, "%s at %.3f s, record %zu (%c, %s): %.1f samples (%.3f ms)",
                  soak_fault_name(f.kind), f.at_ms / 1000, f.record, key, sound_name(key).c_str(), f.samples,
                  f.samples * 1000.0 / SoundServer::rate);
  return text;
}

// The candidate whose records the first seconds of the recording hold best.
struct Seed {
  int hundredths = -1;
  TailRecords records;
  std::size_t candidates = 0;
  SoakCount opening;  // the first seconds held against its records
};
Seed find_seed(const std::vector<std::int16_t>& samples, int from, int to, std::uint64_t periods) {
  std::size_t first = 0;
  while (first < samples.size() && std::abs(static_cast<int>(samples[first])) < 300) ++first;
  const std::vector<std::int16_t> opening(samples.begin(),
                                          samples.begin() + static_cast<std::ptrdiff_t>(std::min(samples.size(), first + 6 * SoundServer::rate)));
  Seed best;
  long best_score = 0;
  std::vector<std::uint32_t> tried;
  for (int n = from; n <= to; ++n) {
    set_random_state(generator_start_state);
    seed_random(static_cast<double>(reading_of(n)));
    if (std::find(tried.begin(), tried.end(), random_state()) != tried.end()) continue;
    tried.push_back(random_state());
    TailRecords candidate = records_of("", reading_of(n), static_cast<std::uint64_t>(8.0 / period_seconds));
    const SoakCount c = count_soak_faults(opening, candidate.played, SoundServer::rate);
    const long score = static_cast<long>(c.boundaries) - 10 * static_cast<long>(c.faults.size());
    if (best.hundredths < 0 || score > best_score) {
      best.hundredths = n;
      best_score = score;
      best.opening = c;
    }
  }
  best.candidates = tried.size();
  if (best.hundredths >= 0) best.records = records_of("", reading_of(best.hundredths), periods);
  return best;
}

RunResult run_once(const Options& o, const TailRecords& all_records, const std::string& name) {
  RunResult result;
  SoundServer server(o.server);
  if (!server.failure().empty()) {
    result.problem = "the server did not start: " + server.failure();
    return result;
  }
  if (!server.start_recording()) {
    result.problem = "the recording did not start: " + read_text(server.dir() + "/parec.log");
    return result;
  }
  std::vector<ChildProcess> load;
  if (o.load) load = start_load();
  const std::string out = server.dir() + "/blorft.out", err = server.dir() + "/blorft.err";
  Environment env = server.client_environment();
  if (!o.driver.empty()) env["SDL_AUDIODRIVER"] = o.driver;
  WakeupWatch watch;
  const Clock::time_point began = Clock::now();
  int from = 0, to = 0;
  std::optional<int> status;
  if (o.random_tail) {
    const int terminal = posix_openpt(O_RDWR | O_NOCTTY);
    if (terminal < 0 || grantpt(terminal) != 0 || unlockpt(terminal) != 0) {
      result.problem = "no pseudo-terminal";
      return result;
    }
    from = hundredths_now();
    ChildProcess blorft({o.blorft, "*"}, env, out, err, ptsname(terminal));
    // blorft reads the clock once it has set up its console and output.
    to = hundredths_now() + 30;
    pause_program(blorft, o.pause_ms, began + pause_at);
    std::this_thread::sleep_until(began + random_run_length);
    const bool key_sent = ::write(terminal, "x", 1) == 1;
    status = blorft.wait_for_exit(std::chrono::seconds(30));
    close(terminal);
    if (!key_sent) result.problem = "the key could not be sent";
  } else {
    ChildProcess blorft({o.blorft, every_sound_but_y + every_sound_but_y}, env, out, err);
    pause_program(blorft, o.pause_ms, began + pause_at);
    const double seconds = static_cast<double>(all_records.played.offs.back()) * period_seconds;
    status = blorft.wait_for_exit(std::chrono::milliseconds(static_cast<int>(seconds * 1000) + 30000));
  }
  const double run_seconds = std::chrono::duration<double>(Clock::now() - began).count();
  watch.stop();
  const std::vector<std::int16_t> samples = server.stop_recording(std::chrono::milliseconds(500));
  load.clear();
  const std::string errors = read_text(err) + read_text(out);
  if (!status) result.problem = "blorft did not end";
  else if (!WIFEXITED(*status) || WEXITSTATUS(*status) != 0) result.problem = "blorft ended with wait status " + std::to_string(*status);
  if (!errors.empty()) result.problem += (result.problem.empty() ? "" : "; ") + std::string("blorft printed: ") + errors;
  if (!result.problem.empty()) return result;

  TailRecords seeded;
  const TailRecords* records = &all_records;
  std::string seed_text;
  if (o.random_tail) {
    Seed seed = find_seed(samples, from, to, static_cast<std::uint64_t>((run_seconds + 20) / period_seconds));
    // The right seed holds nearly every boundary of the first seconds;
    // the others hold few, if any.
    if (seed.hundredths < 0 || seed.opening.boundaries < 20 || 4 * seed.opening.faults.size() > seed.opening.boundaries) {
      result.problem = "the time of day was not found among " + std::to_string(seed.candidates) + " seeds";
      return result;
    }
    const std::string disagrees = render_disagrees(o, server.dir(), {"--clock", clock_text(seed.hundredths), std::string(127, '*')},
                                                   records_of(std::string(126, '*'), reading_of(seed.hundredths)).played);
    if (!disagrees.empty()) {
      result.problem = disagrees;
      return result;
    }
    seeded = std::move(seed.records);
    records = &seeded;
    seed_text = ", seeded at " + clock_text(seed.hundredths) + " (" + std::to_string(seed.hundredths - from) +
                " hundredths after the start, of " + std::to_string(seed.candidates) + " seeds tried)";
  }
  keep_recording(samples, played_lines(records->played), name);
  result.count = count_soak_faults(samples, records->played, SoundServer::rate);
  if (!result.count.problem.empty()) {
    result.problem = result.count.problem;
    return result;
  }
  result.analysed = true;
  const SoakCount& c = result.count;
  std::printf("%.1f s%s, a wake-up %.1f ms late at most: %zu boundaries over %.1f s, %zu slips, %zu dropouts "
              "(%zu with the sound shifted after it), %zu quiet lost, %zu extra sounds; %zu boundaries off their "
              "place, the worst %+.3f ms, the last %+.3f ms\n",
              run_seconds, seed_text.c_str(), watch.most_late() * 1000, c.boundaries, c.heard_ms / 1000, c.slips,
              c.dropouts, c.shifted_dropouts, c.quiet_lost, c.extra_sounds, c.off_place, c.worst_ms, c.last_ms);
  for (std::size_t i = 0; i < c.faults.size() && i < faults_shown; ++i)
    std::printf("    %s\n", fault_text(c.faults[i], *records).c_str());
  if (c.faults.size() > faults_shown) std::printf("    ... and %zu more\n", c.faults.size() - faults_shown);
  return result;
}

[[noreturn]] void usage() {
  std::fprintf(stderr,
               "usage: server_soak [--runs N] [--server pulseaudio|pipewire] [--tail all|random] [--load]\n"
               "                   [--driver NAME] [--pause MS] [--blorft PATH] [--render PATH]\n");
  std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::string(argv[1]) == "--busy") {
    // The load: a core kept busy until the process is killed, or the
    // soak that started it ends in any way.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() == 1) return 0;
    volatile std::uint64_t x = 1;
    for (;;) x = x * 6364136223846793005ULL + 1442695040888963407ULL;
  }
  Options o;
  const std::filesystem::path here = std::filesystem::canonical("/proc/self/exe").parent_path();
  o.blorft = (here / "blorft").string();
  o.render = (here / "blorft-render").string();
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) usage();
      return argv[++i];
    };
    if (arg == "--runs") {
      o.runs = std::atoi(value().c_str());
      if (o.runs < 1) usage();
    } else if (arg == "--server") {
      const std::string v = value();
      if (v != "pulseaudio" && v != "pipewire") usage();
      o.server = v == "pulseaudio" ? ServerKind::pulseaudio : ServerKind::pipewire;
    } else if (arg == "--tail") {
      const std::string v = value();
      if (v != "all" && v != "random") usage();
      o.random_tail = v == "random";
    } else if (arg == "--load") {
      o.load = true;
    } else if (arg == "--driver") {
      o.driver = value();
    } else if (arg == "--pause") {
      o.pause_ms = std::atoi(value().c_str());
      if (o.pause_ms < 1) usage();
    } else if (arg == "--blorft") {
      o.blorft = value();
    } else if (arg == "--render") {
      o.render = value();
    } else {
      usage();
    }
  }
  if (!SoundServer::installed(o.server)) {
    std::fprintf(stderr, "%s is not installed\n", SoundServer::name(o.server));
    return 1;
  }
  const std::string what = std::string(SoundServer::name(o.server)) +
                           (o.driver.empty() ? "" : " through the " + o.driver + " driver") + ", " +
                           (o.random_tail ? "random sounds for 60 s" : "every sound but Y twice") + ", " +
                           (o.load ? "every core busy" : "plain") +
                           (o.pause_ms > 0 ? ", stopped for " + std::to_string(o.pause_ms) + " ms 10 s in" : "");
  std::printf("%s: %s against %s\n", what.c_str(), o.blorft.c_str(), o.render.c_str());

  TailRecords all_records;
  if (!o.random_tail) {
    const std::string tail = every_sound_but_y + every_sound_but_y;
    all_records = records_of(tail, 0.0f);
    if (all_records.played.offs.empty()) return 1;
    char dir_template[] = "/tmp/blorft-soak-XXXXXX";
    if (!mkdtemp(dir_template)) return 1;
    const std::string disagrees = render_disagrees(o, dir_template, {tail}, all_records.played);
    std::filesystem::remove_all(dir_template);
    if (!disagrees.empty()) {
      std::fprintf(stderr, "%s\n", disagrees.c_str());
      return 1;
    }
  }

  int analysed = 0, failed = 0, with_slip = 0, with_off_place = 0, shifted_runs = 0;
  std::size_t slips = 0, dropouts = 0, quiet_lost = 0, extra = 0, boundaries = 0, off_place = 0;
  double worst_ms = 0.0;
  for (int run = 1; run <= o.runs; ++run) {
    std::printf("run %d/%d: ", run, o.runs);
    std::fflush(stdout);
    const std::string name = std::string("soak-") + (o.server == ServerKind::pulseaudio ? "pulse" : "pipewire") + "-" +
                             (o.random_tail ? "random" : "all") + (o.load ? "-load-" : "-plain-") + std::to_string(run);
    const RunResult r = run_once(o, all_records, name);
    if (!r.analysed) {
      ++failed;
      std::printf("failed: %s\n", r.problem.c_str());
    } else {
      ++analysed;
      with_slip += r.count.slips > 0;
      with_off_place += r.count.off_place > 0;
      shifted_runs += r.count.shifted_dropouts > 0;
      if (std::abs(r.count.worst_ms) > std::abs(worst_ms)) worst_ms = r.count.worst_ms;
      slips += r.count.slips;
      dropouts += r.count.dropouts;
      quiet_lost += r.count.quiet_lost;
      extra += r.count.extra_sounds;
      boundaries += r.count.boundaries;
      off_place += r.count.off_place;
    }
    std::fflush(stdout);
  }
  std::printf("total, %s: %d runs (%d failed), %d with a slip, %d with a boundary off its place, %d shifted after "
              "a dropout; %zu slips, %zu dropouts, %zu quiet lost, %zu extra sounds; %zu of %zu boundaries off their "
              "place, the worst %+.3f ms\n",
              what.c_str(), analysed, failed, with_slip, with_off_place, shifted_runs, slips, dropouts, quiet_lost,
              extra, off_place, boundaries, worst_ms);
  return failed == 0 ? 0 : 1;
}
