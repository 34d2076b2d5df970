// The terminal's own key sequences from its terminfo entry.
#include "platform/terminal/key_decoder.h"
#include "platform/terminal/terminfo_strings.h"

// Looks all the capabilities up in one call and pairs each sequence found with its scan code,
// passed through extended_key. An unknown terminal type gives an empty list.
std::vector<KeySequence> terminfo_keys(const char* term) {
  struct Capability {
    const char* name;
    int scan_code;
  };
  static const Capability capabilities[] = {
      {"kf1", 59},   {"kf2", 60},    {"kf3", 61},   {"kf4", 62},    {"kf5", 63},   {"kf6", 64},
      {"kf7", 65},   {"kf8", 66},    {"kf9", 67},   {"kf10", 68},   {"kf11", 133}, {"kf12", 134},
      {"khome", 71}, {"kcuu1", 72},  {"kpp", 73},   {"kcub1", 75},  {"kcuf1", 77}, {"kend", 79},
      {"kcud1", 80}, {"knp", 81},    {"kich1", 82}, {"kdch1", 83},  {"kcbt", 15},
  };
  std::vector<const char*> names;
  // The names keep the table's order, so index i below means the same key in `names`, `sequences`
  // and `capabilities`.
  for (const Capability& c : capabilities) names.push_back(c.name);
  std::vector<KeySequence> keys;
  const std::optional<std::vector<std::string>> sequences = terminfo_strings(term, names);
  if (!sequences) return keys;
  for (std::size_t i = 0; i < names.size(); ++i) {
    // ESC "OP" for kf1 is kept, while a lone 0x7f or an absent capability's empty string is
    // skipped.
    const std::string& bytes = (*sequences)[i];
    // Only sequences: a key that sends one control character is decoded as that.
    if (bytes.size() > 1 && bytes[0] == '\x1b') keys.push_back({bytes, extended_key(capabilities[i].scan_code)});
  }
  return keys;
}
