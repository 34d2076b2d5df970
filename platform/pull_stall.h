// When a device that has stopped pulling is taken for lost.
//
// A sound server says so when it goes (the stream fails, and the audio
// library stops the device); some stop calling the device instead, and
// nothing says so. So a device is also lost when it pulls nothing for
// several times the longest interval between two of its pulls so far, and
// never for less than half a second. A sink that pulls in blocks of
// seconds is a sink: PulseAudio's null sink, alone (a machine without a
// sound card), first takes a new stream's first buffer and then nothing
// until the end of the block of up to 2 s it was sleeping through, and
// from then on pulls at the stream's pace. Its first wait is covered by
// the limit for a device that has pulled at most once: a sound server may
// be slow to start a new stream.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>

inline constexpr std::chrono::milliseconds least_pull_stall{500};
inline constexpr std::chrono::milliseconds start_pull_stall{3000};
inline constexpr int pull_stall_intervals = 4;

// How long after its last pull (or after it opened, before any) a device
// that has pulled `pulls` times, apart by at most `longest_interval`, may
// go on pulling nothing before it is taken for lost.
inline std::chrono::nanoseconds pull_stall_limit(std::int64_t pulls, std::chrono::nanoseconds longest_interval) {
  if (pulls < 2) return start_pull_stall;
  return std::max<std::chrono::nanoseconds>(least_pull_stall, pull_stall_intervals * longest_interval);
}
