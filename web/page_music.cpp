#include "web/page_music.h"

#include "tone/music.h"
#include "tone/tone_clock.h"
#include "tone/tone_queue.h"

void play_page_music(const std::vector<std::string>& strings) {
  // What the menu's last sound left in the queue plays out first.
  while (tone_output_state().active) tone_clock().wait_for_timer();
  const MusicState menu_state = music_state();
  const PlaybackMode menu_mode = playback_mode();
  music_state() = MusicState{};
  set_playback_mode(PlaybackMode::foreground);
  for (const std::string& text : strings) play_music(text);
  while (tone_output_state().active) tone_clock().wait_for_timer();
  music_state() = menu_state;
  set_playback_mode(menu_mode);
}
