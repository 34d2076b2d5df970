// Key to sound through a private sound server (PulseAudio, or PipeWire
// with its PulseAudio service): blorft in menu mode on a pseudo-terminal
// against a minimal client of the audio library that is always open, with
// buffers of the same size as blorft's, and starts a tone at its next
// callback; both are heard in one recording of the sink. Each press goes to
// the client first and, 250 ms later, to blorft; the two onsets in the
// recording, and when the client's callback ran, tell what blorft adds to
// the least that the device allows (see `measure`).
//
// Each run starts blorft afresh and presses five times: the first key,
// 0.4 s after the menu is up (the device opened in the background since
// start-up); three keys while the device is awake, 1.15 s apart; and a
// key after the device has slept (6.5 s of silence, where it sleeps after
// 5 s), which must open it again first. The figures are the medians over
// the runs, for each server asked for.
//
//   key_latency_bench [runs] [path of blorft] [pulseaudio|pipewire|both]
//   key_latency_bench --client        (the minimal client, on its own)
#include <SDL.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bench/median.h"
#include "tests/program_on_pty.h"
#include "tests/sound_server.h"

namespace {

using Clock = std::chrono::steady_clock;

// blorft's device buffer (platform/audio_device.cpp), which the client takes too.
constexpr int buffer_frames = 512;

// ---- the minimal client ----

std::atomic<int> presses{0};
// When each tone began: the start of the callback that began it (steady
// clock, nanoseconds), which the client prints at its end.
std::vector<long long> tone_started;

void client_fill(void*, Uint8* stream, int bytes) {
  // A tone of 1000 Hz, 50 ms, from the first sample of the callback that
  // follows a press.
  static int played = 0, remaining = 0;
  const long long now = Clock::now().time_since_epoch().count();
  auto* out = reinterpret_cast<std::int16_t*>(stream);
  const int frames = bytes / 2;
  if (presses.load() != played) {
    played = presses.load();
    remaining = 2400;
    if (tone_started.size() < tone_started.capacity()) tone_started.push_back(now);
  }
  for (int i = 0; i < frames; ++i) {
    out[i] = remaining > 0 ? static_cast<std::int16_t>((remaining / 24) % 2 ? 6000 : -6000) : 0;
    if (remaining > 0) --remaining;
  }
}

int run_client() {
  tone_started.reserve(4096);  // never allocated in the callback
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return 1;
  SDL_AudioSpec wanted{}, obtained{};
  wanted.freq = 48000;
  wanted.format = AUDIO_S16SYS;
  wanted.channels = 1;
  wanted.samples = buffer_frames;
  wanted.callback = client_fill;
  SDL_AudioDeviceID device = SDL_OpenAudioDevice(nullptr, 0, &wanted, &obtained, 0);
  if (device == 0) return 1;
  SDL_PauseAudioDevice(device, 0);
  char byte;
  while (::read(0, &byte, 1) == 1) ++presses;
  SDL_CloseAudioDevice(device);
  for (long long t : tone_started) std::printf("%lld\n", t);
  return 0;
}

// ---- the recording ----

// Frames at which sound begins after at least 100 ms of silence.
std::vector<std::size_t> onsets(const std::vector<std::int16_t>& x) {
  std::vector<std::size_t> at;
  std::size_t quiet = 0;
  for (std::size_t i = 0; i < x.size(); ++i) {
    if (std::abs(static_cast<int>(x[i])) > 500) {
      if (quiet >= 4800) at.push_back(i);
      quiet = 0;
    } else {
      ++quiet;
    }
  }
  return at;
}


double seconds_between(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

// The presses of a run, in their order.
enum class Moment { first_key, awake, asleep };
constexpr const char* moment_names[] = {"first key", "device awake", "device asleep"};
constexpr int awake_presses = 3;  // per run

struct Figures {
  std::vector<double> ms[3];  // per moment, what blorft adds to the client
};

// Runs blorft `runs` times on a server of `kind`; false, with a line on
// standard error, when something did not come as it should.
//
// The client's sound begins at its first callback after the press, and so
// does blorft's at its device's first pull after the key: each waits part
// of a buffer, from 0 to all of it, depending on where the press falls
// between two callbacks. The client says when the callback that began each
// tone ran; from that the client's own wait is known and taken out, and
// replaced by its mean, half a buffer. What is left is blorft's figure
// against a client that takes its presses at any moment, with half the
// scatter of comparing two onsets alone.
bool measure(ServerKind kind, int runs, const std::string& self, const std::string& blorft, const std::string& driver,
             Figures& figures) {
  SoundServer server(kind);
  Environment environment = server.client_environment();
  if (!driver.empty()) environment["SDL_AUDIODRIVER"] = driver;
  const Clock::time_point recording_began = Clock::now();
  if (!server.failure().empty() || !server.start_recording()) {
    std::fprintf(stderr, "no %s server: %s\n", SoundServer::name(kind), server.failure().c_str());
    return false;
  }
  const std::string fifo = server.dir() + "/presses";
  const std::string client_log = server.dir() + "/client.log";
  mkfifo(fifo.c_str(), 0600);
  // Open for writing before the client opens it for reading, which would
  // otherwise wait for a writer while the spawn waits for the client.
  const int to_client = open(fifo.c_str(), O_RDWR | O_CLOEXEC);
  ChildProcess client({self, "--client"}, environment, client_log, server.dir() + "/client.err", fifo);
  if (to_client < 0) return false;
  struct Press {
    Clock::time_point key;  // the key written to blorft's terminal
    Moment moment;
  };
  std::vector<Press> made;
  auto press = [&](ProgramOnPty& blorft_run, Moment moment) {
    const Clock::time_point c = Clock::now();
    if (::write(to_client, "x", 1) != 1) return false;
    std::this_thread::sleep_until(c + std::chrono::milliseconds(250));
    const Clock::time_point b = Clock::now();
    blorft_run.type("N");
    made.push_back({b, moment});
    blorft_run.run_for(900);
    return blorft_run.status < 0;  // still running
  };
  bool ok = true;
  for (int run = 0; run < runs && ok; ++run) {
    ProgramOnPty blorft_run;
    RunSetup setup;
    setup.program = blorft;
    setup.environment = environment;
    setup.errors_on_terminal = true;
    blorft_run.start(setup);
    if (!blorft_run.run_until([&] { return blorft_run.terminal_output.find("to exit ? ") != std::string::npos; }, 20000)) {
      std::fprintf(stderr, "blorft's menu did not come\n");
      ok = false;
      break;
    }
    // blorft's key 0.4 s after its menu is up, the client's 250 ms before.
    blorft_run.run_for(150);
    ok = press(blorft_run, Moment::first_key);
    for (int i = 0; i < awake_presses && ok; ++i) {
      blorft_run.run_for(250);
      ok = press(blorft_run, Moment::awake);
    }
    if (ok) {
      blorft_run.run_for(6500);
      ok = press(blorft_run, Moment::asleep);
    }
    blorft_run.type("\x1b");
    ok = blorft_run.ended(10000) && ok;
  }
  close(to_client);
  client.wait_for_exit(std::chrono::seconds(5));
  std::vector<long long> tone_began;
  const std::string began_lines = read_text(client_log);
  for (std::size_t from = 0, to; (to = began_lines.find('\n', from)) != std::string::npos; from = to + 1)
    tone_began.push_back(std::atoll(began_lines.substr(from, to - from).c_str()));
  // A busy machine may keep the recorder seconds behind the sink: it gets
  // the time to write all that the sink has played (bounded).
  const double played_frames = seconds_between(recording_began, Clock::now()) * SoundServer::rate;
  SoundServer::wait_for([&] { return static_cast<double>(server.recorded_frames()) >= played_frames - SoundServer::rate; },
                        std::chrono::seconds(20));
  const std::vector<std::int16_t> x = server.stop_recording();
  const std::vector<std::size_t> found = onsets(x);
  if (!ok || tone_began.size() != made.size() || found.empty()) {
    std::fprintf(stderr, "%s: %zu presses, %zu client tones, %zu onsets\n", SoundServer::name(kind), made.size(),
                 tone_began.size(), found.size());
    return false;
  }
  // Onsets found by press, on the steady clock: the client's onset stands
  // a nearly constant time after the callback that began its tone, which
  // moves now and then (the client's stream taking up more buffering after
  // a busy moment) by a few tens of milliseconds; presses come 1.15 s apart
  // or more, so 100 ms either side of where it was is that press's.
  // The press whose offset most others agree with anchors it; from there
  // each press, forward and back, is looked for near the offset of the
  // last one found, so a press whose sounds a busy machine lost from the
  // recording (the sink itself fell silent now and then) is left out rather
  // than pairing every later onset wrongly.
  auto at = [&](std::size_t k) { return static_cast<double>(found[k]) / SoundServer::rate; };
  auto began = [&](std::size_t i) { return std::chrono::duration<double>(Clock::duration(tone_began[i])).count(); };
  auto client_onset = [&](std::size_t i, double offset) {
    for (std::size_t k = 0; k < found.size(); ++k)
      if (std::abs(at(k) - began(i) - offset) < 0.1) return static_cast<std::ptrdiff_t>(k);
    return std::ptrdiff_t{-1};
  };
  double anchor_offset = 0.0;
  std::size_t anchor = 0, most = 0;
  for (std::size_t k = 0; k < found.size(); ++k)
    for (std::size_t i = 0; i < made.size(); ++i) {
      std::size_t agree = 0;
      for (std::size_t j = 0; j < made.size(); ++j) agree += client_onset(j, at(k) - began(i)) >= 0;
      if (agree > most) {
        most = agree;
        anchor = i;
        anchor_offset = at(k) - began(i);
      }
    }
  std::vector<std::ptrdiff_t> client_at(made.size(), -1);
  for (int direction : {1, -1}) {
    double offset = anchor_offset;
    for (auto i = static_cast<std::ptrdiff_t>(anchor); i >= 0 && i < static_cast<std::ptrdiff_t>(made.size());
         i += direction) {
      const std::ptrdiff_t k = client_onset(static_cast<std::size_t>(i), offset);
      if (k < 0) continue;
      client_at[static_cast<std::size_t>(i)] = k;
      offset = at(static_cast<std::size_t>(k)) - began(static_cast<std::size_t>(i));
    }
  }
  const double half_buffer = 0.5 * buffer_frames / SoundServer::rate;
  std::size_t lost = 0;
  for (std::size_t i = 0; i < made.size(); ++i) {
    const std::ptrdiff_t k = client_at[i];
    // blorft's sound follows the client's by the 250 ms between the presses.
    if (k < 0 || static_cast<std::size_t>(k) + 1 >= found.size() || at(k + 1) - at(k) < 0.15 || at(k + 1) - at(k) > 0.45) {
      ++lost;
      continue;
    }
    // blorft's onset on the steady clock, as the client's callback stands to its own onset.
    const double after_client = at(k + 1) - at(k);
    const double more = (seconds_between(made[i].key, Clock::time_point{Clock::duration(tone_began[i])}) +
                         after_client - half_buffer) * 1000.0;
    const int moment = static_cast<int>(made[i].moment);
    figures.ms[moment].push_back(more);
    std::printf("%s press %zu, %s: %.2f ms more than the client\n", SoundServer::name(kind), i + 1,
                moment_names[moment], more);
  }
  if (lost > 0) std::printf("%s: %zu of %zu presses not found in the recording, left out\n", SoundServer::name(kind), lost, made.size());
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "--client") return run_client();
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const std::string self = std::filesystem::canonical("/proc/self/exe").string();
  const std::string blorft =
      argc > 2 ? argv[2] : (std::filesystem::path(self).parent_path() / "blorft").string();
  const std::string which = argc > 3 ? argv[3] : "both";
  // The audio library's driver for the client and blorft, in place of the
  // server's own (pulseaudio: through PipeWire's PulseAudio service).
  const std::string driver = argc > 4 ? argv[4] : "";
  std::vector<ServerKind> kinds;
  if (which != "pipewire") kinds.push_back(ServerKind::pulseaudio);
  if (which != "pulseaudio") kinds.push_back(ServerKind::pipewire);

  std::vector<std::pair<ServerKind, Figures>> results;
  for (ServerKind kind : kinds) {
    Figures figures;
    if (!measure(kind, runs, self, blorft, driver, figures)) return 1;
    results.emplace_back(kind, figures);
  }
  std::printf("medians of %d runs, ms that blorft adds to a minimal client with %d-frame buffers:\n", runs,
              buffer_frames);
  for (const auto& [kind, figures] : results)
    std::printf("%-10s  awake %6.2f   first key %6.2f   asleep %6.2f\n", SoundServer::name(kind),
                median(figures.ms[static_cast<int>(Moment::awake)]),
                median(figures.ms[static_cast<int>(Moment::first_key)]),
                median(figures.ms[static_cast<int>(Moment::asleep)]));
  return 0;
}
