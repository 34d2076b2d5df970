// The sound device: SDL2 audio output, mono 16-bit samples pulled from a
// callback. Nothing that the audio library says reaches the terminal.
#pragma once

#include <cstdint>
#include <string>

// What the device gives: its sample rate, channels and frames per buffer,
// how many frames at the start of a fresh stream its sound server may
// leave out unheard, and whether it writes every frame it pulls (the audio
// library's file driver): there a late pull loses nothing, it only comes
// later, where a sound server plays silence for what did not come in time.
struct AudioFormat {
  int rate = 0;
  int channels = 0;
  int frames = 0;
  int start_lost_frames = 0;
  bool writes_every_frame = false;
};

// Fills `frames` mono samples; called on the device's own thread.
using AudioPull = void (*)(void* user, std::int16_t* mono, int frames);
// The device is open and gives `obtained`: called on the opening thread
// once, before the device's first pull, while the audio library's thread
// waits to run (it plays silence meanwhile, so this must be quick).
using AudioReady = void (*)(void* user, const AudioFormat& obtained);
// The device has stopped (its sound server went away): called on the
// device's own thread, in place of the pull, for as long as the audio
// library goes on calling at the device's pace. It must not block. Through
// some servers the library stops calling instead, and nothing says so.
using AudioLost = void (*)();

// What the device is asked for: 48,000 Hz, mono, buffers of 512 frames
// (10.7 ms). The audio library asks a sound server for no more buffering
// than one buffer, so smaller ones leave the server a few milliseconds to
// spare: on a busy machine the stream then runs dry now and then, and a
// run dry is a gap in the sound.
constexpr AudioFormat asked_audio_format{48000, 1, 512};

// Opens the default output device, asking for `asked_audio_format` in
// 16-bit samples and taking what the device offers; `ready` comes before
// the first pull, and from then on the device pulls (after one buffer of
// silence at most, when the audio library's thread comes around before
// that). Returns false when there is no device (nothing is printed); the
// next call then sets the audio library up afresh, so a sound server that
// came since is found. May take a while: call it away from the program
// thread. It may be called again after `close_audio_device`.
bool open_audio_device(AudioPull pull, AudioLost lost, AudioReady ready, void* user, AudioFormat* obtained);
// Why the last `open_audio_device` failed, as the audio library says it.
std::string audio_device_failure();
// Closes the device; nothing is pulled afterwards. The audio library stays
// set up, so that the device opens again quickly.
void close_audio_device();
// A thread of ours that called the audio library ends: what the library
// keeps for the thread is let go.
void audio_thread_ending();
// Closes the device and lets the audio library's audio part go: at the end
// of the run, or after the device was lost, so that the next open sets it
// up afresh. Not while another thread may be opening the device.
void end_audio();
