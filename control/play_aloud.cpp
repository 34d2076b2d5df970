#include "control/play_aloud.h"

#include <thread>

#include "console/failure.h"
#include "console/keyboard.h"
#include "console/terminal_session.h"
#include "console/text_console.h"
#include "platform/audio_device.h"
#include "platform/audio_output.h"
#include "tone/music.h"
#include "tone/tone_clock.h"
#include "tone/tone_queue.h"

namespace {

// Sleeps until a key comes, then ends the run. The way out silences the
// output first; what the program thread still queues in the moment before
// the device closes is not heard past the device's next buffer.
void end_at_a_key() {
  for (;;) {
    wait_for_key_input();
    if (!poll_key().empty()) end_program();
  }
}

}  // namespace

void play_music_aloud(const std::vector<std::string>& strings, Voice voice) {
  console_setup(ConsoleUse::command_line);
  tone_output_reset();
  set_run_voice(voice);  // before the device's synthesizer is made
  start_audio_output();
  // Hearing the tune is all this run is for: without a device it ends at
  // once rather than play it out in silence.
  if (!wait_for_audio_device()) end_by_problem("no audio device (" + audio_device_failure() + "); nothing can be heard");
  music_state() = MusicState{};
  if (input_from_keyboard()) std::thread(end_at_a_key).detach();
  for (const std::string& text : strings) play_music(text);
  // The last notes and their gaps sound to their end before the way out
  // silences the output.
  while (tone_output_state().active) tone_clock().wait_for_timer();
  end_program();
}
