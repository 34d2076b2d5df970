// A WAV file in memory, as the render tool writes one with libsndfile for
// 16-bit samples of one channel: the 44-byte RIFF header and the samples,
// low byte first.
#pragma once

#include <cstdint>
#include <vector>

std::vector<std::uint8_t> wav_bytes(const std::vector<std::int16_t>& samples, int rate);
