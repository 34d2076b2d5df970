// The records that each of the 52 sounds queues from a fresh start,
// compared with the golden table that tests/golden/make_golden.py works
// out on its own from the rules of the sounds; the dispatch of key strings;
// the articulation that Z and i take over from the sound before.
#include "sounds/catalogue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "tests/sound_records.h"

namespace {

const std::string all_keys = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

int count_kind(const Records& records, int kind) {
  return static_cast<int>(std::count_if(records.begin(), records.end(), [kind](const Record& r) { return r.kind == kind; }));
}

class CatalogueTest : public SoundTest {};

TEST_F(CatalogueTest, EverySoundQueuesItsGoldenRecords) {
  for (char key : all_keys) {
    SCOPED_TRACE(std::string("key ") + key);
    fresh_start();
    play_sound(std::string(1, key));
    EXPECT_EQ(format_runs(played()), format_runs(golden_of(std::string(1, key))));
    // The program keeps the output fed: each record starts where the one
    // before it ended, from the first to the last.
    for (std::size_t i = 1; i < speaker.played.size(); ++i)
      ASSERT_EQ(speaker.played[i].period, speaker.played[i - 1].period + speaker.played[i - 1].record.periods)
          << "gap before record " << i;
  }
}

TEST_F(CatalogueTest, SequencesCarryTheArticulationAndTheGenerator) {
  for (const auto& [name, expected] : golden()) {
    if (name.size() < 2) continue;
    SCOPED_TRACE("case " + name);
    fresh_start();
    if (name == "Y@43200") {
      seed_random(43200.0);
      play_sound("Y");
    } else {
      for (char key : name) play_sound(std::string(1, key));
    }
    EXPECT_EQ(format_runs(played()), format_runs(expected));
  }
}

TEST_F(CatalogueTest, ZTakesTheArticulationOfTheMusicBeforeIt) {
  // Z: 21 notes at tempo 255, length 64, that is 5 time units each.
  const Records first = play_keys("Z");  // normal: tone 4 units (6 periods), no gap
  EXPECT_EQ(first.size(), 21u);
  for (const Record& r : first) EXPECT_EQ(r.periods, 6);

  fresh_start();
  const Records after_h = play_keys("HZ");
  const Records z_after_h(after_h.begin() + static_cast<long>(golden_of("H").size()), after_h.end());
  EXPECT_EQ(count_kind(z_after_h, 1), 21);  // staccato: tone 3 units, gap 1 unit
  EXPECT_EQ(count_kind(z_after_h, 0), 21);
  EXPECT_EQ(z_after_h[0], (Record{1, 4, 1193180 / 1047}));
  EXPECT_EQ(z_after_h[1], (Record{0, 1, 18}));

  fresh_start();
  const Records after_a = play_keys("AZ");
  const Records z_after_a(after_a.begin() + 2, after_a.end());
  EXPECT_EQ(z_after_a.size(), 21u);  // legato: all 5 units (7 periods)
  for (const Record& r : z_after_a) EXPECT_EQ(r, (Record{1, 7, r.divisor}));

  fresh_start();  // a tone pattern between H and Z changes nothing
  const Records with_pattern = play_keys("HNZ");
  EXPECT_EQ(count_kind(with_pattern, 0), 7 + 21);
}

TEST_F(CatalogueTest, FirstNoteOfBobWhiteIsStaccatoAfterFweet) {
  const Records t_then_i = play_keys("ti");
  const std::size_t t_size = golden_of("t").size();
  ASSERT_GT(t_then_i.size(), t_size + 3);
  // C sharp, dotted sixteenth at tempo 120: 75 units, staccato 56 + 18.
  EXPECT_EQ(t_then_i[t_size], (Record{1, 84, 1193180 / 1109}));
  EXPECT_EQ(t_then_i[t_size + 1], (Record{0, 27, 18}));
  EXPECT_EQ(t_then_i[t_size + 2], (Record{1, 75, 18}));  // the pause P16
  // The rest is legato: no gap record after the pause.
  EXPECT_EQ(count_kind(Records(t_then_i.begin() + static_cast<long>(t_size) + 2, t_then_i.end()), 0), 0);
}

TEST_F(CatalogueTest, KeysThatSelectNoSoundDoNothing) {
  music_state().articulation = Articulation::staccato;
  const std::string keys[] = {"", std::string("\0D", 2), std::string(1, '\0'), "1", "9", "\x1b", " ",
                              "?", "*", ".", "[", "`", "{", "\xc1", "\xe1", "\xff", "AB", "a ", " a", "Aa"};
  for (const std::string& key : keys) {
    SCOPED_TRACE("key of " + std::to_string(key.size()) + " bytes");
    play_sound(key);
    EXPECT_FALSE(tone_output_state().active);
    EXPECT_EQ(tone_output_state().waiting_records, 0);
  }
  EXPECT_TRUE(speaker.played.empty());
  EXPECT_EQ(random_state(), generator_start);
  EXPECT_EQ(music_state().articulation, Articulation::staccato);
  EXPECT_EQ(music_state().tempo, 120);
}

TEST_F(CatalogueTest, CaseSelectsTheSound) {
  EXPECT_EQ(play_keys("A"), golden_of("A"));
  fresh_start();
  EXPECT_EQ(play_keys("a"), golden_of("a"));
  EXPECT_NE(golden_of("A"), golden_of("a"));
}

TEST_F(CatalogueTest, KazangoIsTheSweepOfSpace2ThenZap) {
  Records expected = golden_of("Q");
  const Records zap = golden_of("B");
  expected.insert(expected.end(), zap.begin(), zap.end());
  EXPECT_EQ(play_keys("k"), expected);
}

TEST_F(CatalogueTest, RepeatedStringsPlayTheirCount) {
  EXPECT_EQ(count_kind(play_keys("o"), 1), 42);
  fresh_start();
  const Records fweet = play_keys("t");
  EXPECT_EQ(count_kind(fweet, 1), 34);
  EXPECT_EQ(count_kind(fweet, 0), 34);
}

TEST(CatalogueNames, NamesOfTheMenu) {
  EXPECT_EQ(sound_name('A'), "Cuckoo");
  EXPECT_EQ(sound_name('O'), "Oh!");
  EXPECT_EQ(sound_name('K'), "UpScale 1");
  EXPECT_EQ(sound_name('i'), "Bob White");
  EXPECT_EQ(sound_name('z'), "Blorft");
  EXPECT_EQ(sound_name('1'), "");
  EXPECT_EQ(sound_name('\0'), "");
  for (char key : all_keys) EXPECT_FALSE(sound_name(key).empty()) << key;
}

}  // namespace
