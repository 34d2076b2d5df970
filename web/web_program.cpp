// The functions the page calls. The page itself (its main thread) draws
// the first menu and makes the WAV downloads on the virtual clock; the
// audio worklet runs the session: the menu's program, its keys and the
// pulled clock. Each has a module instance of its own.
#include <emscripten.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "console/failure.h"
#include "console/keyboard.h"
#include "console/numeric.h"
#include "console/text_console.h"
#include "control/menu_screen.h"
#include "control/music_fault.h"
#include "control/render.h"
#include "control/startup.h"
#include "platform/terminal/cp437.h"
#include "platform/terminal/terminal_screen.h"
#include "sounds/catalogue.h"
#include "tone/tone_clock.h"
#include "web/page_keys.h"
#include "web/program_wait.h"
#include "web/pulled_clock.h"
#include "web/wav_bytes.h"

namespace {

constexpr int screen_rows = 25, screen_columns = 80;

std::unique_ptr<PulledClock> session_clock;
PageKeys session_keys;
bool session_ended = false;
std::vector<std::uint8_t> output_bytes;
std::string fault_text;

Voice voice_of(int number) { return number == 1 ? Voice::speaker : Voice::square; }

std::vector<std::string> lines_of(const char* text) {
  std::vector<std::string> lines;
  std::string all(text);
  std::size_t from = 0;
  for (;;) {
    const std::size_t end = all.find('\n', from);
    lines.push_back(all.substr(from, end - from));
    if (end == std::string::npos) break;
    from = end + 1;
  }
  return lines;
}

// The way out of the program: the session is over, and its program stays
// suspended for good (the page makes a new session for a new start).
void end_session(int) {
  session_ended = true;
  for (;;) suspend_program(ProgramWait::ended);
}

const std::uint8_t* wav_of(const RenderedTail& run, int voice) {
  output_bytes = wav_bytes(render_samples(run, 48000, voice_of(voice)), 48000);
  return output_bytes.data();
}

}  // namespace

extern "C" {

// The screen: per cell its code page 437 character and its attribute, then
// the cursor's row, column and whether it shows.
EMSCRIPTEN_KEEPALIVE void web_screen(std::uint8_t* out) {
  for (int row = 1; row <= screen_rows; ++row) {
    for (int column = 1; column <= screen_columns; ++column) {
      const Cell cell = screen_cell(row, column);
      *out++ = cell.character;
      *out++ = cell.attribute;
    }
  }
  const ConsoleView view = console_view();
  *out++ = static_cast<std::uint8_t>(view.cursor_row);
  *out++ = static_cast<std::uint8_t>(view.cursor_column);
  *out++ = view.cursor_visible ? 1 : 0;
}

EMSCRIPTEN_KEEPALIVE std::uint32_t web_glyph(int code) {
  return static_cast<std::uint32_t>(cp437_to_unicode(static_cast<std::uint8_t>(code)));
}

EMSCRIPTEN_KEEPALIVE unsigned web_colour(int pc_colour) { return vga_colour(pc_colour); }

// The name of a key's sound (as the menu shows it), for the page's clicks.
EMSCRIPTEN_KEEPALIVE const char* web_sound_name(int key) {
  static std::string name;
  name = sound_name(static_cast<char>(key));
  return name.c_str();
}

// The menu screen as the program's start draws it.
EMSCRIPTEN_KEEPALIVE void web_draw_menu() {
  console_setup_detached(screen_rows, screen_columns);
  draw_menu_screen();
}

EMSCRIPTEN_KEEPALIVE float web_clock_now() { return clock_seconds(); }
EMSCRIPTEN_KEEPALIVE float web_clock_at(int hours, int minutes, int seconds, int hundredths) {
  return clock_seconds_at(hours, minutes, seconds, hundredths);
}

// A WAV of keys as the command line plays them, from a fresh start whose
// clock reads `clock_reading`; its size from web_output_size.
EMSCRIPTEN_KEEPALIVE const std::uint8_t* web_render_keys(const char* keys, float clock_reading, int voice) {
  return wav_of(render_command_tail(keys, clock_reading), voice);
}

// A WAV of music strings, one a line; null when one is refused, its line
// then from web_fault_text.
EMSCRIPTEN_KEEPALIVE const std::uint8_t* web_render_music(const char* text, int voice) {
  const std::vector<std::string> strings = lines_of(text);
  const RenderedMusic music = render_music_strings(strings);
  if (music.fault) {
    fault_text = music_fault_line(strings, *music.fault);
    output_bytes.clear();
    return nullptr;
  }
  fault_text.clear();
  return wav_of(music.run, voice);
}

EMSCRIPTEN_KEEPALIVE int web_output_size() { return static_cast<int>(output_bytes.size()); }
EMSCRIPTEN_KEEPALIVE const char* web_fault_text() { return fault_text.c_str(); }

// The session: menu mode as blorft starts it on a terminal, its clock
// reading `clock_reading`. Returns when the program first waits.
EMSCRIPTEN_KEEPALIVE void web_session_start(float clock_reading, int rate, int voice) {
  console_setup_detached(screen_rows, screen_columns);
  session_clock = std::make_unique<PulledClock>(rate, voice_of(voice));
  set_tone_clock(session_clock.get());
  set_key_source(&session_keys);
  set_process_exit(end_session);
  start_run_afresh(clock_reading);
  run_command_tail("");
}

// A key string; 1 when the program waits for it and is to be resumed.
EMSCRIPTEN_KEEPALIVE int web_press(const char* bytes, int length) {
  if (session_ended || !session_keys.press(std::string(bytes, static_cast<std::size_t>(length)))) return 0;
  return take_program_wait(ProgramWait::key) ? 1 : 0;
}

EMSCRIPTEN_KEEPALIVE int web_music(const char* text) {
  if (session_ended) return 0;
  session_keys.ask_music(lines_of(text));
  return take_program_wait(ProgramWait::key) ? 1 : 0;
}

// Runs the next timer period due for a pull of `frames` samples: 0 when
// none is, 1 when one ran, 2 when one ran and the program is to be resumed.
EMSCRIPTEN_KEEPALIVE int web_run_due(int frames) {
  bool woke = false;
  if (!session_clock->run_due_period(frames, &woke)) return 0;
  return woke && take_program_wait(ProgramWait::timer) ? 2 : 1;
}

EMSCRIPTEN_KEEPALIVE void web_render(float* out, int frames) { session_clock->render(out, frames); }
EMSCRIPTEN_KEEPALIVE void web_set_voice(int voice) { session_clock->set_voice(voice_of(voice)); }
EMSCRIPTEN_KEEPALIVE int web_runs() { return session_clock->runs(); }
EMSCRIPTEN_KEEPALIVE double web_run_start() { return static_cast<double>(session_clock->run_start()); }
EMSCRIPTEN_KEEPALIVE int web_resting() { return session_clock->resting() ? 1 : 0; }
EMSCRIPTEN_KEEPALIVE double web_dry_periods() { return static_cast<double>(session_clock->dry_periods()); }
// The program waits for a key with nothing sounding.
EMSCRIPTEN_KEEPALIVE int web_waiting_for_key() {
  return program_wait() == ProgramWait::key && session_clock->resting() ? 1 : 0;
}
EMSCRIPTEN_KEEPALIVE int web_ended() { return session_ended ? 1 : 0; }

}  // extern "C"
