#include "platform/audio_device.h"

#include <SDL.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

#include "platform/thread_priority.h"

namespace {

// The audio library is loaded when the device is first opened, on the
// thread that opens it, so that the program starts and draws without
// waiting for it and the dozens of libraries it brings; the few functions
// used are looked up once. Without it there is no device.
struct AudioLibrary {
  int (*InitSubSystem)(Uint32);
  void (*QuitSubSystem)(Uint32);
  SDL_AudioDeviceID (*OpenAudioDevice)(const char*, int, const SDL_AudioSpec*, SDL_AudioSpec*, int);
  void (*CloseAudioDevice)(SDL_AudioDeviceID);
  void (*PauseAudioDevice)(SDL_AudioDeviceID, int);
  SDL_AudioStatus (*GetAudioDeviceStatus)(SDL_AudioDeviceID);
  const char* (*GetError)();
  const char* (*GetCurrentAudioDriver)();
  SDL_bool (*SetHint)(const char*, const char*);
  void (*LogSetOutputFunction)(SDL_LogOutputFunction, void*);
  void (*TLSCleanup)();
};
constexpr const char* audio_library_name = "libSDL2-2.0.so.0";
AudioLibrary sdl{};
bool sdl_loaded = false;

template <typename F>
bool look_up(void* handle, const char* name, F*& function) {
  function = reinterpret_cast<F*>(dlsym(handle, name));
  return function != nullptr;
}

// Loads the library once; false, with the reason in `why`, when it cannot be.
bool load_audio_library(std::string* why) {
  if (sdl_loaded) return true;
  void* handle = dlopen(audio_library_name, RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* error = dlerror();
    *why = error ? error : std::string(audio_library_name) + " cannot be loaded";
    return false;
  }
  AudioLibrary found{};
  if (!look_up(handle, "SDL_InitSubSystem", found.InitSubSystem) ||
      !look_up(handle, "SDL_QuitSubSystem", found.QuitSubSystem) ||
      !look_up(handle, "SDL_OpenAudioDevice", found.OpenAudioDevice) ||
      !look_up(handle, "SDL_CloseAudioDevice", found.CloseAudioDevice) ||
      !look_up(handle, "SDL_PauseAudioDevice", found.PauseAudioDevice) ||
      !look_up(handle, "SDL_GetAudioDeviceStatus", found.GetAudioDeviceStatus) ||
      !look_up(handle, "SDL_GetError", found.GetError) || !look_up(handle, "SDL_SetHint", found.SetHint) ||
      !look_up(handle, "SDL_GetCurrentAudioDriver", found.GetCurrentAudioDriver) ||
      !look_up(handle, "SDL_LogSetOutputFunction", found.LogSetOutputFunction) ||
      !look_up(handle, "SDL_TLSCleanup", found.TLSCleanup)) {
    *why = std::string(audio_library_name) + " lacks a function it should have";
    dlclose(handle);
    return false;
  }
  sdl = found;
  sdl_loaded = true;
  return true;
}

bool audio_ready = false;  // the audio library's audio part is set up
// The device open, which its own thread reads at every pull.
std::atomic<SDL_AudioDeviceID> device{0};
AudioPull device_pull = nullptr;
AudioLost device_lost = nullptr;
void* device_user = nullptr;
AudioFormat device_format;
std::vector<std::int16_t> mono;  // one buffer, sized when the device opens
std::string failure;             // why the last open failed
// PulseAudio leaves out the start of a fresh stream's first buffer, as it
// fits the stream into its own blocks: at 48 kHz, of a ramp written as the
// first buffer, 20 fresh streams lost their first 39 to 128 frames, half
// of them 128 (2.7 ms). A sound that begins so soon after the open would
// lose its first tone's start. (Through PipeWire, and its PulseAudio
// service, the first frame is heard.)
constexpr int pulseaudio_start_lost_ms = 3;

// The device's thread has been given its scheduling since the last open.
std::atomic<bool> thread_scheduled{false};

void quiet_log(void*, int, SDL_LogPriority, const char*) {}

// The audio library and the sound systems under it write their complaints
// to standard error; while they run, standard error goes nowhere, so the
// terminal is never written over.
class QuietErrors {
 public:
  QuietErrors() {
    saved_ = dup(STDERR_FILENO);
    int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null >= 0) {
      dup2(null, STDERR_FILENO);
      close(null);
    }
  }
  ~QuietErrors() {
    if (saved_ >= 0) {
      dup2(saved_, STDERR_FILENO);
      close(saved_);
    }
  }
  QuietErrors(const QuietErrors&) = delete;
  QuietErrors& operator=(const QuietErrors&) = delete;

 private:
  int saved_;
};

void fill(void*, Uint8* stream, int bytes) {
  auto* out = reinterpret_cast<std::int16_t*>(stream);
  // The audio library's thread that calls here runs at an ordinary
  // priority: on a busy machine its buffer then comes too late for the
  // sound server now and then, which plays silence in its place. At its
  // first call it asks for real time, once per open (unless the open
  // found that it should not).
  if (!thread_scheduled.load(std::memory_order_relaxed)) {
    thread_scheduled.store(true, std::memory_order_relaxed);
    keep_or_ask_for_realtime_scheduling();
  }
  // A device whose sound server has gone is stopped, and the audio library
  // goes on calling here at the device's pace with nothing heard: nothing
  // is pulled, so that the clock does not take it for a device that plays.
  // (Through some servers the calls simply stop.)
  if (sdl.GetAudioDeviceStatus(device.load(std::memory_order_relaxed)) != SDL_AUDIO_PLAYING) {
    std::fill(stream, stream + bytes, Uint8{0});
    device_lost();
    return;
  }
  const int channels = device_format.channels;
  int frames = bytes / static_cast<int>(sizeof(std::int16_t)) / channels;
  while (frames > 0) {
    int chunk = std::min(frames, static_cast<int>(mono.size()));
    device_pull(device_user, mono.data(), chunk);
    for (int i = 0; i < chunk; ++i)
      for (int c = 0; c < channels; ++c) *out++ = mono[i];
    frames -= chunk;
  }
}

}  // namespace

bool open_audio_device(AudioPull pull, AudioLost lost, AudioReady ready, void* user, AudioFormat* obtained) {
  QuietErrors quiet;
  if (!load_audio_library(&failure)) return false;
  sdl.LogSetOutputFunction(quiet_log, nullptr);
  sdl.SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  sdl.SetHint(SDL_HINT_AUDIO_DEVICE_APP_NAME, "blorft");
  if (!audio_ready && sdl.InitSubSystem(SDL_INIT_AUDIO) != 0) {
    failure = sdl.GetError();
    return false;
  }
  audio_ready = true;

  SDL_AudioSpec wanted{};
  wanted.freq = asked_audio_format.rate;
  wanted.format = AUDIO_S16SYS;
  wanted.channels = static_cast<Uint8>(asked_audio_format.channels);
  wanted.samples = static_cast<Uint16>(asked_audio_format.frames);
  wanted.callback = fill;
  SDL_AudioSpec got{};
  device_pull = pull;
  device_lost = lost;
  device_user = user;
  // The device opens paused: the audio library's thread plays silence
  // until it is unpaused. A sound server that queues what it is given
  // (PulseAudio) plays the first pull after all of that silence, so the
  // device is unpaused as soon as it is ready, and everything that takes
  // time is done before the open. The first pull then comes at the
  // library thread's next round, and never waits: through some servers
  // (PipeWire) a first buffer that comes late for the server's cycle is
  // lost, a whole cycle of it.
  const SDL_AudioDeviceID opened = sdl.OpenAudioDevice(
      nullptr, 0, &wanted, &got,
      SDL_AUDIO_ALLOW_FREQUENCY_CHANGE | SDL_AUDIO_ALLOW_CHANNELS_CHANGE | SDL_AUDIO_ALLOW_SAMPLES_CHANGE);
  if (opened == 0 || got.freq <= 0 || got.channels < 1) {
    failure = opened == 0 ? sdl.GetError() : "the device offers no usable format";
    if (opened != 0) sdl.CloseAudioDevice(opened);
    // The next try sets the audio part up afresh: a sound server that
    // comes later may be one that the library did not find at its start.
    sdl.QuitSubSystem(SDL_INIT_AUDIO);
    audio_ready = false;
    return false;
  }
  const char* driver = sdl.GetCurrentAudioDriver();
  const bool pulseaudio = driver && std::string(driver) == "pulseaudio";
  const bool file = driver && std::string(driver) == "disk";
  device_format = AudioFormat{got.freq, got.channels, got.samples > 0 ? got.samples : asked_audio_format.frames,
                              pulseaudio ? got.freq * pulseaudio_start_lost_ms / 1000 : 0, file};
  mono.assign(static_cast<std::size_t>(device_format.frames), 0);
  device = opened;
  // Through PulseAudio the thread that calls back also talks to the
  // server, and the audio library runs it at the highest ordinary priority
  // (nice -20): at real time, a busy machine made the server play silence
  // for the stream several times as often (bench/server_soak --load).
  // There it is left as it is.
  thread_scheduled.store(pulseaudio, std::memory_order_relaxed);
  *obtained = device_format;
  ready(user, device_format);
  sdl.PauseAudioDevice(opened, 0);
  return true;
}

std::string audio_device_failure() { return failure; }

void close_audio_device() {
  if (device == 0) return;
  QuietErrors quiet;
  sdl.CloseAudioDevice(device);
  device = 0;
}

void end_audio() {
  close_audio_device();
  if (!audio_ready) return;
  QuietErrors quiet;
  sdl.QuitSubSystem(SDL_INIT_AUDIO);
  audio_ready = false;
}

void audio_thread_ending() {
  if (sdl_loaded) sdl.TLSCleanup();
}

