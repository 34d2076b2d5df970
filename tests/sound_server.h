// A private sound server for one test, and a recording of what it plays.
//
// PulseAudio, or PipeWire with its PulseAudio service, runs in a fresh
// directory of its own (XDG_RUNTIME_DIR, HOME) with one null sink "out" at
// 48,000 Hz, so that nothing of the machine's own sound is touched and the
// test hears exactly what reaches the sink: `parec` records its monitor.
//
// Two things make the recording hold a client's sound from its first
// sample: a keep-alive stream of zeros at a low latency keeps the sink
// running (a sink left with a stream of long latency sleeps for long
// stretches, and a new client then waits a second for its first request),
// and a short throwaway stream, once the keep-alive plays, takes the wait
// of the first stream after it (some two seconds here).
//
// Every wait is bounded; a server that does not come up is a failure with
// its log, never a hang. Destroying the server ends all its programs and
// removes the directory.
#pragma once

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "tests/child_process.h"

enum class ServerKind { pulseaudio, pipewire };

// Whether the test keeps the sink awake with a stream of its own. Alone,
// the sink is as a sound server leaves a null sink with no client (what
// PulseAudio makes on a machine without a sound card): PulseAudio's then
// sleeps in blocks of 2 s, and a new stream, once its first buffer is
// taken, waits for the end of the block before it is pulled again.
enum class SinkCompany { kept_awake, alone };

// With BLORFT_KEEP_RECORDINGS naming a directory, each recording is kept
// there as NAME.raw, 16-bit mono samples at 48,000 Hz, with what was played
// (one record a line, START KIND PERIODS DIVISOR, and "off PERIOD").
inline void keep_recording(const std::vector<std::int16_t>& samples, const std::string& played, const std::string& name) {
  const char* dir = std::getenv("BLORFT_KEEP_RECORDINGS");
  if (!dir || !*dir) return;
  std::ofstream(std::string(dir) + "/" + name + ".raw", std::ios::binary)
      .write(reinterpret_cast<const char*>(samples.data()), static_cast<std::streamsize>(samples.size() * 2));
  std::ofstream(std::string(dir) + "/" + name + ".txt") << played;
}

inline std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// 16-bit mono samples from a file of them, as the recorder and the audio
// library's file driver write them.
inline std::vector<std::int16_t> read_samples(const std::string& path) {
  const std::string bytes = read_text(path);
  std::vector<std::int16_t> samples(bytes.size() / 2);
  std::copy(bytes.data(), bytes.data() + samples.size() * 2, reinterpret_cast<char*>(samples.data()));
  return samples;
}

class SoundServer {
 public:
  static constexpr int rate = 48000;

  // With `start_now` false the directory is made and the server's clients
  // can be given its address, but the server itself comes only at `start`.
  explicit SoundServer(ServerKind kind, bool start_now = true, SinkCompany company = SinkCompany::kept_awake)
      : kind_(kind), company_(company) {
    char dir_template[] = "/tmp/blorft-server-XXXXXX";
    if (!mkdtemp(dir_template)) {
      failure_ = "cannot make a directory";
      return;
    }
    dir_ = dir_template;
    runtime_ = dir_ + "/runtime";
    mkdir(runtime_.c_str(), 0700);
    std::filesystem::create_directories(dir_ + "/home/.config/pulse");
    // No client of this server ever starts a server of its own.
    std::ofstream(dir_ + "/home/.config/pulse/client.conf") << "autospawn = no\n";
    // The session manager of PipeWire watches Bluetooth devices, and for
    // that the login manager's seats; neither is there in a container or a
    // chroot, and without them it ends at once. The test needs neither.
    std::filesystem::create_directories(dir_ + "/home/.config/wireplumber/bluetooth.lua.d");
    std::ofstream(dir_ + "/home/.config/wireplumber/bluetooth.lua.d/60-off.lua") << "bluez_monitor.enabled = false\n";
    std::ofstream(dir_ + "/silence.raw", std::ios::binary) << std::string(rate / 10, '\0');
    if (start_now) start();
  }
  ~SoundServer() {
    stop();
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }

  // Starts the server (again, after `stop`) at the same address, with its
  // sink and the keep-alive stream; true when it is up. What a server
  // killed before left in the runtime directory goes first, so that a
  // stale socket is not taken for the new server's.
  bool start() {
    if (dir_.empty()) return false;
    stop();
    failure_.clear();
    std::filesystem::remove_all(runtime_);
    mkdir(runtime_.c_str(), 0700);
    if (kind_ == ServerKind::pulseaudio)
      start_pulseaudio();
    else
      start_pipewire();
    if (failure_.empty() && company_ == SinkCompany::kept_awake) start_keep_alive();
    if (failure_.empty() && company_ == SinkCompany::alone) play_silence();
    if (failure_.empty()) check_daemons();
    return failure_.empty();
  }
  // Ends the recording and all the server's programs; the directory stays.
  void stop() {
    recorder_.stop();
    keep_alive_.stop();
    for (auto p = programs_.rbegin(); p != programs_.rend(); ++p) p->stop();
    programs_.clear();
    daemon_logs_.clear();
  }
  SoundServer(const SoundServer&) = delete;
  SoundServer& operator=(const SoundServer&) = delete;

  // Whether the server's programs are installed at all.
  static bool installed(ServerKind kind) {
    if (!program_installed("pactl") || !program_installed("pacat") || !program_installed("parec")) return false;
    if (kind == ServerKind::pulseaudio) return program_installed("pulseaudio");
    return program_installed("pipewire") && program_installed("wireplumber") &&
           program_installed("pipewire-pulse") && program_installed("dbus-daemon");
  }
  static const char* name(ServerKind kind) { return kind == ServerKind::pulseaudio ? "PulseAudio" : "PipeWire"; }

  // "" while the server runs, else what went wrong, with its log.
  const std::string& failure() const { return failure_; }
  ServerKind kind() const { return kind_; }
  // A directory for the test's own files; removed with the server.
  const std::string& dir() const { return dir_; }
  // What a client needs to find this server, the audio library included.
  Environment client_environment() const {
    Environment env{{"XDG_RUNTIME_DIR", runtime_},
                    {"HOME", dir_ + "/home"},
                    {"XDG_CONFIG_HOME", dir_ + "/home/.config"},
                    {"PULSE_SERVER", "unix:" + runtime_ + "/pulse/native"},
                    {"SDL_AUDIODRIVER", kind_ == ServerKind::pulseaudio ? "pulseaudio" : "pipewire"}};
    if (kind_ == ServerKind::pipewire) env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + runtime_ + "/bus";
    return env;
  }
  // The process that a client's stream goes through (PulseAudio, or PipeWire itself).
  ChildProcess& server_process() { return programs_.at(kind_ == ServerKind::pulseaudio ? 0 : 1); }

  // Plays a tenth of a second of silence to its end, through a stream of
  // its own. On a sink alone the next stream then waits nearly a whole
  // block (2 s) for its second pull.
  bool play_silence() {
    return run_client({"pacat", "--playback", "--raw", "--format=s16le", "--rate=48000", "--channels=1",
                       "--device=out", "--latency-msec=20", dir_ + "/silence.raw"},
                      std::chrono::seconds(5));
  }

  // Starts recording the sink's monitor; true once samples come.
  bool start_recording() {
    recording_path_ = dir_ + "/recording.raw";
    recorder_ = run({"parec", "--raw", "--format=s16le", "--rate=48000", "--channels=1", "--device=out.monitor",
                     "--latency-msec=20"},
                    recording_path_, dir_ + "/parec.log");
    if (!recorder_.started()) return false;
    return wait_for([&] { return recorded_frames() > 0; }, std::chrono::seconds(10));
  }
  std::size_t recorded_frames() const {
    struct stat info{};
    return stat(recording_path_.c_str(), &info) == 0 ? static_cast<std::size_t>(info.st_size) / 2 : 0;
  }
  // Lets the recording take in `tail` more of the sink's time (bounded:
  // a server that has gone stops it at once), then stops it and gives
  // every sample recorded.
  std::vector<std::int16_t> stop_recording(std::chrono::milliseconds tail = std::chrono::milliseconds(300)) {
    const std::size_t until = recorded_frames() + static_cast<std::size_t>(tail.count()) * rate / 1000;
    wait_for([&] { return recorded_frames() >= until || !recorder_.running(); }, tail + std::chrono::seconds(5));
    recorder_.stop(SIGINT);
    return read_samples(recording_path_);
  }

  // Sleeps in short steps until `done` holds or `limit` has passed.
  template <typename F>
  static bool wait_for(F&& done, std::chrono::milliseconds limit) {
    const auto give_up = std::chrono::steady_clock::now() + limit;
    for (;;) {
      if (done()) return true;
      if (std::chrono::steady_clock::now() >= give_up) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

 private:
  ChildProcess run(const std::vector<std::string>& argv, const std::string& out, const std::string& err = "") const {
    Environment env = client_environment();
    env.erase("SDL_AUDIODRIVER");
    return ChildProcess(argv, env, out, err);
  }
  // Starts a server program, and waits for the socket it makes.
  bool start_daemon(const std::vector<std::string>& argv, const std::string& socket) {
    const std::string log = dir_ + "/" + argv[0] + ".log";
    programs_.push_back(run(argv, log));
    daemon_logs_.push_back({argv[0], log});
    ChildProcess& p = programs_.back();
    if (!p.started()) return fail(p.failure());
    struct stat info{};
    const bool up = socket.empty() ||
                    wait_for([&] { return stat(socket.c_str(), &info) == 0 || !p.running(); }, std::chrono::seconds(10));
    if (up && p.running()) return true;
    if (p.running()) return fail(argv[0] + " made no socket " + socket + "; its log:\n" + read_text(log));
    return fail(argv[0] + " did not start");
  }
  // Runs a client to its end: true when it ended with status 0 in time.
  // With `again_within`, a client that fails is run again until then (a
  // server that has just started may not take every request yet).
  bool run_client(const std::vector<std::string>& argv,
                  std::chrono::milliseconds again_within = std::chrono::milliseconds(0)) {
    const auto give_up = std::chrono::steady_clock::now() + again_within;
    for (;;) {
      const std::string log = dir_ + "/" + argv[0] + "-" + std::to_string(clients_++) + ".log";
      ChildProcess client = run(argv, log);
      std::optional<int> status = client.wait_for_exit(std::chrono::seconds(10));
      if (status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0) return true;
      if (status && std::chrono::steady_clock::now() < give_up) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        continue;
      }
      std::string what;
      for (const std::string& a : argv) what += a + ' ';
      return fail(what + (status ? "failed" : "did not end") + "; its output:\n" + read_text(log));
    }
  }
  // Every program of the server is still running once it is set up; a
  // daemon that made no socket (the session manager) is found out here.
  void check_daemons() {
    for (ChildProcess& p : programs_)
      if (!p.running()) fail("the server did not stay up");
  }
  // A failure names what failed and, as the likely cause, every program of
  // the server that has ended, with its log.
  bool fail(const std::string& what) {
    if (!failure_.empty()) return false;
    failure_ = what;
    for (std::size_t i = 0; i < programs_.size(); ++i)
      if (programs_[i].started() && !programs_[i].running())
        failure_ += "\n" + daemon_logs_[i].first + " has ended; its log:\n" + read_text(daemon_logs_[i].second);
    return false;
  }

  void start_pulseaudio() {
    start_daemon({"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--disallow-exit", "-L",
                  "module-null-sink sink_name=out rate=48000", "-L", "module-native-protocol-unix auth-anonymous=1"},
                 runtime_ + "/pulse/native");
  }
  void start_pipewire() {
    // The session bus runs in the foreground, a child of the test as the
    // others are, so that it ends with them.
    start_daemon({"dbus-daemon", "--session", "--address=unix:path=" + runtime_ + "/bus", "--nofork", "--nopidfile"},
                 runtime_ + "/bus") &&
        start_daemon({"pipewire"}, runtime_ + "/pipewire-0") && start_daemon({"wireplumber"}, "") &&
        start_daemon({"pipewire-pulse"}, runtime_ + "/pulse/native") &&
        run_client({"pactl", "load-module", "module-null-sink", "sink_name=out", "rate=48000"}) &&
        // The session manager takes a default sink only once it has set
        // itself up, which may come after the sink.
        run_client({"pactl", "set-default-sink", "out"}, std::chrono::seconds(5));
  }
  void start_keep_alive() {
    keep_alive_ = run({"pacat", "--playback", "--raw", "--format=s16le", "--rate=48000", "--channels=1", "--device=out",
                       "--latency-msec=20", "/dev/zero"},
                      dir_ + "/keep-alive.log");
    if (!keep_alive_.started()) {
      fail(keep_alive_.failure());
      return;
    }
    // The throwaway stream once the keep-alive plays.
    const std::string inputs = dir_ + "/sink-inputs.txt";
    const bool playing = wait_for(
        [&] {
          ChildProcess list = run({"pactl", "list", "short", "sink-inputs"}, inputs);
          return list.wait_for_exit(std::chrono::seconds(5)) && !read_text(inputs).empty();
        },
        std::chrono::seconds(10));
    if (!playing) {
      fail("the keep-alive stream did not begin; its output:\n" + read_text(dir_ + "/keep-alive.log"));
      return;
    }
    play_silence();
  }

  ServerKind kind_;
  SinkCompany company_;
  std::string failure_;
  std::string dir_, runtime_, recording_path_;
  std::vector<ChildProcess> programs_;
  std::vector<std::pair<std::string, std::string>> daemon_logs_;  // each program's name and log
  ChildProcess keep_alive_, recorder_;
  int clients_ = 0;
};
