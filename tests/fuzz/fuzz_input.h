// A fuzz target's input, read from the front; reading past its end gives
// zero bytes and empty strings.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct Input {
  const std::uint8_t* data;
  std::size_t left;
  std::uint8_t byte() {
    if (left == 0) return 0;
    --left;
    return *data++;
  }
  std::string bytes(std::size_t n) {
    if (n > left) n = left;
    std::string text(reinterpret_cast<const char*>(data), n);
    data += n;
    left -= n;
    return text;
  }
};
