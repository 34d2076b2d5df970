// The sound device: SDL2 audio output, mono 16-bit samples pulled from a
// callback. Nothing that the audio library says reaches the terminal.
#pragma once

#include <cstdint>
#include <string>

// What the device gives: its sample rate, channels and frames per buffer.
struct AudioFormat {
  int rate = 0;
  int channels = 0;
  int frames = 0;
};

// Fills `frames` mono samples; called on the device's own thread.
using AudioPull = void (*)(void* user, std::int16_t* mono, int frames);
// The device has stopped (its sound server went away): called on the
// device's own thread, in place of the pull, for as long as the audio
// library goes on calling at the device's pace. It must not block. Through
// some servers the library stops calling instead, and nothing says so.
using AudioLost = void (*)();

// Opens the default output device, paused, asking for 48,000 Hz mono
// 16-bit in buffers of 512 frames and taking what the device offers.
// Returns false when there is no device (nothing is printed); the next
// call then sets the audio library up afresh, so a sound server that came
// since is found. May take a while: call it away from the program thread.
// It may be called again after `close_audio_device`.
bool open_audio_device(AudioPull pull, AudioLost lost, void* user, AudioFormat* obtained);
// Why the last `open_audio_device` failed, as the audio library says it.
std::string audio_device_failure();
// Starts the device pulling.
void resume_audio_device();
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
