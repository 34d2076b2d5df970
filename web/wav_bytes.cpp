/*
 * Builds the file front to back in one vector, tags through put_text and numbers through put_le,
 * so the order of the calls is the layout.
 */
#include "web/wav_bytes.h"

#include <string_view>

namespace {

void put_text(std::vector<std::uint8_t>& out, std::string_view text) { out.insert(out.end(), text.begin(), text.end()); }

// Shifting makes the result independent of the host's byte order: 48000 in 4 bytes gives 80 BB 00
// 00. `bytes` must not exceed 4.
void put_le(std::vector<std::uint8_t>& out, std::uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

}  // namespace

std::vector<std::uint8_t> wav_bytes(const std::vector<std::int16_t>& samples, int rate) {
  constexpr int channels = 1, bytes_per_sample = 2;
  const auto data_size = static_cast<std::uint32_t>(samples.size() * bytes_per_sample);
  std::vector<std::uint8_t> out;
  out.reserve(44 + data_size);
  put_text(out, "RIFF");
  // Counts what follows this field: the 44-byte header less the 8 bytes so far.
  put_le(out, 36 + data_size, 4);
  put_text(out, "WAVEfmt ");
  put_le(out, 16, 4);                // the format chunk's size
  put_le(out, 1, 2);                 // integer samples
  put_le(out, channels, 2);
  put_le(out, static_cast<std::uint32_t>(rate), 4);
  // Bytes per second: 96000 at rate 48000.
  put_le(out, static_cast<std::uint32_t>(rate * channels * bytes_per_sample), 4);
  put_le(out, channels * bytes_per_sample, 2);
  put_le(out, 8 * bytes_per_sample, 2);
  put_text(out, "data");
  put_le(out, data_size, 4);
  for (std::int16_t sample : samples) put_le(out, static_cast<std::uint16_t>(sample), 2);
  return out;
}
