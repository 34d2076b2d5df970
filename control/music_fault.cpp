#include "control/music_fault.h"

#include <algorithm>
#include <cstdio>

#include "console/failure.h"

namespace {

// Bytes on either side of the offending one.
constexpr std::size_t context_bytes = 12;
// A longer string is named by its length alone, so that the line stays
// short however long the string is.
constexpr std::size_t longest_quoted = 40;

std::string shown(const std::string& bytes) {
  std::string text;
  for (unsigned char c : bytes) {
    if (c == '\\' || c == '"') {
      text += '\\';
      text += static_cast<char>(c);
    } else if (c >= 0x20 && c < 0x7F) {
      text += static_cast<char>(c);
    } else {
      // Room for a backslash, x, two hex digits and the terminator.
      char code[5];
      std::snprintf(code, sizeof code, "\\x%02X", c);
      text += code;
    }
  }
  return text;
}

}  // namespace

std::string music_fault_line(const std::vector<std::string>& strings, const MusicFault& fault) {
  const std::string& text = strings.at(fault.string);
  const std::size_t at = std::min(fault.offset, text.size());
  std::string line = error_message(fault.code) + " at byte " + std::to_string(at + 1) + " of ";
  // Appended piece by piece: GCC 12 takes "text" + std::string for an
  // overlapping copy (a false -Wrestrict).
  if (text.size() <= longest_quoted) {
    line += '"';
    line += shown(text);
    line += '"';
  } else {
    line += "a string of ";
    line += std::to_string(text.size());
    line += " bytes";
  }
  if (strings.size() > 1) line += " (music string " + std::to_string(fault.string + 1) + ")";
  if (at == text.size()) line += " (its end)";
  const std::size_t from = at > context_bytes ? at - context_bytes : 0;
  const std::size_t after = std::min(text.size(), at + 1 + context_bytes);
  line += ": ";
  if (from > 0) line += "...";
  line += shown(text.substr(from, at - from)) + "[" + (at < text.size() ? shown(text.substr(at, 1)) : "") + "]";
  if (at < text.size()) line += shown(text.substr(at + 1, after - at - 1));
  if (after < text.size()) line += "...";
  return line;
}
