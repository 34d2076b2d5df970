// Key to sound through a private sound server (PulseAudio, or PipeWire
// with its PulseAudio service): blorft in menu mode on
// a pseudo-terminal against a minimal client of the audio library that
// starts a tone at its next callback, both heard in one recording of the
// sink. Each press goes to the client first and, a known time later, to
// blorft; the difference of the two onsets in the recording, less that
// time, is what blorft adds to the least that the device allows. Presses
// come while blorft's device is awake, then after it has slept (5 s of
// silence), where the device must open again first.
//
//   key_latency_bench [presses] [path of blorft] [pulseaudio|pipewire]
//   key_latency_bench --client        (the minimal client, on its own)
#include <SDL.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/sound_server.h"

namespace {

using Clock = std::chrono::steady_clock;

// ---- the minimal client ----

std::atomic<int> presses{0};

void client_fill(void*, Uint8* stream, int bytes) {
  // A tone of 1000 Hz, 50 ms, from the first sample of the callback that
  // follows a press.
  static int played = 0, remaining = 0;
  auto* out = reinterpret_cast<std::int16_t*>(stream);
  const int frames = bytes / 2;
  if (presses.load() != played) {
    played = presses.load();
    remaining = 2400;
  }
  for (int i = 0; i < frames; ++i) {
    out[i] = remaining > 0 ? static_cast<std::int16_t>((remaining / 24) % 2 ? 6000 : -6000) : 0;
    if (remaining > 0) --remaining;
  }
}

int run_client() {
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return 1;
  SDL_AudioSpec wanted{}, obtained{};
  wanted.freq = 48000;
  wanted.format = AUDIO_S16SYS;
  wanted.channels = 1;
  wanted.samples = 256;
  wanted.callback = client_fill;
  SDL_AudioDeviceID device = SDL_OpenAudioDevice(nullptr, 0, &wanted, &obtained, 0);
  if (device == 0) return 1;
  SDL_PauseAudioDevice(device, 0);
  char byte;
  while (::read(0, &byte, 1) == 1) ++presses;
  SDL_CloseAudioDevice(device);
  return 0;
}

// ---- blorft on a pseudo-terminal ----

struct Terminal {
  int master = -1;
  pid_t pid = -1;
  std::string seen;
};

bool start_blorft(const std::string& blorft, const Environment& env, Terminal& t) {
  t.master = posix_openpt(O_RDWR | O_NOCTTY);
  if (t.master < 0 || grantpt(t.master) != 0 || unlockpt(t.master) != 0) return false;
  const std::string slave_name = ptsname(t.master);
  t.pid = fork();
  if (t.pid == 0) {
    setsid();
    const int slave = open(slave_name.c_str(), O_RDWR);
    ioctl(slave, TIOCSCTTY, 0);
    winsize size{};
    size.ws_row = 25;
    size.ws_col = 80;
    ioctl(slave, TIOCSWINSZ, &size);
    dup2(slave, 0);
    dup2(slave, 1);
    dup2(slave, 2);
    if (slave > 2) close(slave);
    close(t.master);
    for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
    execl(blorft.c_str(), blorft.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  return t.pid > 0;
}

// Reads what the terminal shows for `seconds`, or until `text` appears;
// answers a cursor position request as a terminal would.
bool read_terminal(Terminal& t, double seconds, const std::string& text = "") {
  const Clock::time_point until = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  for (;;) {
    const std::size_t request = t.seen.find("\x1b[6n");
    if (request != std::string::npos) {
      t.seen.replace(request, 4, "");
      if (::write(t.master, "\x1b[1;1R", 6) != 6) return false;
    }
    if (!text.empty() && t.seen.find(text) != std::string::npos) return true;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
    if (left <= 0) return text.empty();
    pollfd p{t.master, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left)) <= 0) continue;
    char buffer[4096];
    const ssize_t n = ::read(t.master, buffer, sizeof buffer);
    if (n <= 0) return false;
    t.seen.append(buffer, static_cast<std::size_t>(n));
  }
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

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

double seconds_between(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "--client") return run_client();
  const int count = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const std::string self = std::filesystem::canonical("/proc/self/exe").string();
  const std::string blorft =
      argc > 2 ? argv[2] : (std::filesystem::path(self).parent_path() / "blorft").string();

  const ServerKind kind =
      argc > 3 && std::string(argv[3]) == "pipewire" ? ServerKind::pipewire : ServerKind::pulseaudio;
  SoundServer server(kind);
  if (!server.failure().empty() || !server.start_recording()) {
    std::fprintf(stderr, "no sound server: %s\n", server.failure().c_str());
    return 1;
  }
  const std::string fifo = server.dir() + "/presses";
  mkfifo(fifo.c_str(), 0600);
  // Open for writing before the client opens it for reading, which would
  // otherwise wait for a writer while the spawn waits for the client.
  const int to_client = open(fifo.c_str(), O_RDWR);
  ChildProcess client({self, "--client"}, server.client_environment(), server.dir() + "/client.log", "", fifo);
  Terminal term;
  if (to_client < 0 || !start_blorft(blorft, server.client_environment(), term) ||
      !read_terminal(term, 20.0, "to exit ? ")) {
    std::fprintf(stderr, "blorft's menu did not come\n");
    return 1;
  }
  read_terminal(term, 1.0);

  // Each press: the client, then blorft 250 ms later.
  std::vector<double> offsets;  // wall-clock time from the client's press to blorft's
  std::vector<bool> asleep;
  auto press = [&](bool after_sleep) {
    const Clock::time_point c = Clock::now();
    if (::write(to_client, "x", 1) != 1) return false;
    std::this_thread::sleep_until(c + std::chrono::milliseconds(250));
    const Clock::time_point b = Clock::now();
    if (::write(term.master, "N", 1) != 1) return false;
    offsets.push_back(seconds_between(c, b));
    asleep.push_back(after_sleep);
    return read_terminal(term, 0.9);
  };
  bool ok = true;
  for (int i = 0; i < count && ok; ++i) ok = press(false);
  for (int i = 0; i < count && ok; ++i) ok = read_terminal(term, 6.5) && press(true);
  if (::write(term.master, "\x1b", 1) != 1) ok = false;
  read_terminal(term, 1.0);
  close(to_client);
  client.wait_for_exit(std::chrono::seconds(5));
  waitpid(term.pid, nullptr, 0);
  const std::vector<std::int16_t> x = server.stop_recording();
  const std::vector<std::size_t> found = onsets(x);
  if (!ok || found.size() != 2 * offsets.size()) {
    std::fprintf(stderr, "expected %zu onsets, found %zu\n", 2 * offsets.size(), found.size());
    return 1;
  }
  std::vector<double> awake_ms, asleep_ms;
  for (std::size_t i = 0; i < offsets.size(); ++i) {
    const double heard = static_cast<double>(found[2 * i + 1] - found[2 * i]) / SoundServer::rate;
    const double more = (heard - offsets[i]) * 1000.0;
    (asleep[i] ? asleep_ms : awake_ms).push_back(more);
    std::printf("press %zu (%s): blorft's sound %.2f ms later than the client's\n", i + 1,
                asleep[i] ? "device asleep" : "device awake", more);
  }
  std::printf("%s, median of %d: device awake %.2f ms more than the minimal client; device asleep %.2f ms more\n",
              SoundServer::name(kind), count, median(awake_ms), median(asleep_ms));
  return 0;
}
