// The sound catalogue: 52 entries of key, name and definition, and the
// dispatch from a key string to the steps of its definition.
#include "sounds/catalogue.h"

#include <array>

#include "console/numeric.h"
#include "sounds/music_strings.h"
#include "sounds/tone_patterns.h"

namespace {

// One step of a definition: a stored music string played `times` times,
// or the tone pattern of the entry's key.
struct Step {
  // The default matters: an entry's empty {} second step stays none, which run_step passes over
  // without playing anything.
  enum Kind { none, music, pattern } kind = none;
  // Counts from 1, as play_stored_music looks up n - 1 with a range check; valid numbers are 1 to
  // 29.
  int string_number = 0;
  int times = 0;
};
constexpr Step music(int n, int times = 1) { return {Step::music, n, times}; }
// Carries no pattern number: the entry's key picks the pattern, so a key given this step needs its
// own case in list_tone_pattern, or it plays nothing.
constexpr Step pattern() { return {Step::pattern, 0, 0}; }

struct Entry {
  char key;
  const char* name;
  Step first;
  // Runs after first; only 'k' uses it, for a sweep followed by music string 2, the same string
  // 'B' plays.
  Step second;
};

// Keys must stay unique, since both lookups stop at the first match. Keep the size equal to the
// number of rows: a missing row would become an entry with key 0 and a null name.
constexpr std::array<Entry, 52> sound_catalogue = {{
    {'A', "Cuckoo", music(1), {}},
    {'B', "Zap", music(2), {}},
    {'C', "Tifweet", music(3), {}},
    {'D', "Zang 1", music(4), {}},
    {'E', "Zang 2", music(5), {}},
    {'F', "Zang 3", music(6), {}},
    {'G', "Zang 4", music(7), {}},
    {'H', "Downer 1", music(8), {}},
    {'I', "Downer 2", music(9), {}},
    {'J', "Downer 3", music(10), {}},
    {'K', "UpScale 1", music(11), {}},
    {'L', "UpScale 2", music(12), {}},
    {'M', "UpScale 3", music(13), {}},
    {'N', "Chang", pattern(), {}},
    {'O', "Oh!", pattern(), {}},
    {'P', "Space 1", pattern(), {}},
    {'Q', "Space 2", pattern(), {}},
    {'R', "Gurgle", pattern(), {}},
    {'S', "Spectre", pattern(), {}},
    {'T', "Grup 1", pattern(), {}},
    {'U', "Grup 2", pattern(), {}},
    {'V', "Chirp", pattern(), {}},
    {'W', "Waver", pattern(), {}},
    {'X', "Tweedle", music(14), {}},
    {'Y', "Blurp", pattern(), {}},
    {'Z', "Whoople", music(15), {}},
    {'a', "Boingee 1", music(16), {}},
    {'b', "Boingee 2", music(17), {}},
    {'c', "Boingee 3", music(18), {}},
    {'d', "Boingee 4", music(19), {}},
    {'e', "Uhoh 1", music(20), {}},
    {'f', "Uhoh 2", music(21), {}},
    {'g', "Uhoh 3", music(22), {}},
    {'h', "Uhoh 4", music(23), {}},
    {'i', "Bob White", music(24), {}},
    {'j', "Whung", music(25), {}},
    {'k', "Kazango", pattern(), music(2)},
    {'l', "Who 1", pattern(), {}},
    {'m', "Who 2", pattern(), {}},
    {'n', "Mew", pattern(), {}},
    {'o', "Tweet", music(27, 3), {}},
    {'p', "Phone 1", pattern(), {}},
    {'q', "Phone 2", music(26), {}},
    {'r', "Wolf", music(28), {}},
    {'s', "Siren", pattern(), {}},
    {'t', "Fweet", music(29, 2), {}},
    {'u', "Zhoup", pattern(), {}},
    {'v', "Vrowr", pattern(), {}},
    {'w', "Zhou", pattern(), {}},
    {'x', "Art", pattern(), {}},
    {'y', "Coo", pattern(), {}},
    {'z', "Blorft", pattern(), {}},
}};

void run_step(const Step& step, char key) {
  if (step.kind == Step::music) play_stored_music(step.string_number, step.times);
  if (step.kind == Step::pattern) play_tone_pattern(key);
}

}  // namespace

void play_sound(const std::string& key) {
  const std::string copy = key;
  for (const Entry& entry : sound_catalogue) {
    // Compares the whole string, case included, so an empty key or one of two characters matches
    // no entry and nothing plays.
    if (copy == std::string(1, entry.key)) {
      run_step(entry.first, entry.key);
      run_step(entry.second, entry.key);
      return;
    }
  }
}

std::string sound_name(char key) {
  for (const Entry& entry : sound_catalogue)
    if (entry.key == key) return entry.name;
  return "";
}

std::string random_sound_key() {
  const float r = random_single();
  // For r from 0 up to but not including 1, this gives 65 to 116: 52 equally wide steps starting
  // at 'A'.
  std::int16_t k = round_to_int16(floor_real(static_cast<Extended>(r) * 52.0L) + 65.0L);
  // For example, r = 0.5 gives 26 + 65 = 91, which becomes 97, 'a'; r = 0.49 gives 90, 'Z', and
  // stays.
  if (k > 90) k = static_cast<std::int16_t>(k + 6);  // past the six codes between Z and a
  return std::string(1, static_cast<char>(k));
}
