// Any byte stream through the key decoder, fed in arbitrary pieces with
// arbitrary pauses between them. Only key strings come out (one character
// of code 1 to 255, or NUL and a scan code that a PC key has), every byte
// is decoded once the Esc wait has run out, and as long as no pause runs
// the wait out, the keys do not depend on how the bytes were split.
//
// Input: one byte of set-up (which terminal sequences are known), then
// pieces, each a byte of length (low 4 bits) and pause before it (high 4
// bits, in steps of 5 ms) followed by that many bytes.

#include <array>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/terminal/key_decoder.h"
#include "tests/fuzz/fuzz_input.h"

namespace {

// The scan codes of the extended keys a PC reports.
std::array<bool, 256> pc_scan_codes() {
  std::array<bool, 256> known{};
  const auto range = [&](int first, int last) {
    for (int c = first; c <= last; ++c) known[static_cast<std::size_t>(c)] = true;
  };
  range(59, 68);     // F1-F10
  range(133, 140);   // F11, F12 and their Shift, Ctrl, Alt forms
  range(84, 113);    // Shift, Ctrl, Alt + F1-F10
  range(0x10, 0x19); // Alt+Q..P
  range(0x1E, 0x26); // Alt+A..L
  range(0x2C, 0x32); // Alt+Z..M
  for (int c : {71, 72, 73, 75, 77, 79, 80, 81, 82, 83}) known[static_cast<std::size_t>(c)] = true;
  range(114, 119);   // Ctrl+PrtSc, Ctrl+Left ... Ctrl+Home
  range(120, 131);   // Alt+1..0, Alt+-, Alt+=
  known[132] = true; // Ctrl+PgUp
  known[15] = true;  // Shift+Tab
  known[3] = true;   // Ctrl+2
  return known;
}
const std::array<bool, 256> scan_codes = pc_scan_codes();

void check_key(const std::string& key) {
  if (key.size() == 1 && key[0] != '\0') return;
  if (key.size() == 2 && key[0] == '\0' && scan_codes[static_cast<unsigned char>(key[1])]) return;
  std::abort();
}

std::string extended(int scan_code) { return std::string(1, '\0') + static_cast<char>(scan_code); }

// A terminal whose sequences overlap the standard forms and each other.
std::vector<KeySequence> odd_terminal() {
  return {{"\x1b[11~", extended(59)}, {"\x1bOP", extended(59)},  {"\x1b[A", extended(72)},
          {"\x1b[1~", extended(71)},  {"\x1b[1;5~", extended(94)}, {"\x1bO", extended(15)},
          {"\x1b[[E", extended(63)},  {"\x1b\x1b[21~", extended(113)}};
}

KeyDecoder make_decoder(std::uint8_t setup) {
  static const std::vector<KeySequence> xterm = terminfo_keys("xterm");
  static const std::vector<KeySequence> linux_console = terminfo_keys("linux");
  static const std::vector<KeySequence> odd = odd_terminal();
  KeyDecoder decoder;
  switch (setup % 4) {
    case 1: decoder.terminal_keys = xterm; break;
    case 2: decoder.terminal_keys = linux_console; break;
    case 3: decoder.terminal_keys = odd; break;
    default: break;
  }
  return decoder;
}

// Takes keys until nothing is pending, letting the Esc wait run out each
// time; a decoder that keeps bytes for ever aborts.
void drain(KeyDecoder& decoder, long long& now, std::vector<std::string>& keys) {
  for (std::size_t rounds = decoder.pending.size() + 2; !decoder.pending.empty(); --rounds) {
    if (rounds == 0) std::abort();
    const int wait = decoder_wait_ms(decoder, now);
    if (wait < 0 || wait > escape_wait_ms) std::abort();
    now += escape_wait_ms;
    for (std::string& key : decoder_take(decoder, now)) keys.push_back(std::move(key));
  }
  if (decoder_wait_ms(decoder, now) != -1) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Input input{data, size};
  const std::uint8_t setup = input.byte();

  KeyDecoder split = make_decoder(setup);
  KeyDecoder unsplit = make_decoder(setup);
  std::vector<std::string> split_keys, unsplit_keys;
  std::string all_bytes;
  bool paused = false;  // some pause ran out an Esc wait
  long long now = 1000;
  while (input.left > 0) {
    const std::uint8_t header = input.byte();
    const std::string piece = input.bytes(header & 0x0F);
    now += (header >> 4) * 5;
    if (!split.pending.empty() && now - split.arrived_ms.front() >= escape_wait_ms) paused = true;
    for (std::string& key : decoder_take(split, now)) split_keys.push_back(std::move(key));
    decoder_feed(split, piece, now);
    for (std::string& key : decoder_take(split, now)) split_keys.push_back(std::move(key));
    all_bytes += piece;
  }
  drain(split, now, split_keys);

  long long unsplit_now = 1000;
  decoder_feed(unsplit, all_bytes, unsplit_now);
  for (std::string& key : decoder_take(unsplit, unsplit_now)) unsplit_keys.push_back(std::move(key));
  drain(unsplit, unsplit_now, unsplit_keys);

  for (const std::string& key : split_keys) check_key(key);
  for (const std::string& key : unsplit_keys) check_key(key);
  if (!paused && split_keys != unsplit_keys) std::abort();
  return 0;
}
