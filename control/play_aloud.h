// Music strings heard at once: the render tool's --play.
#pragma once

#include <string>
#include <vector>

#include "tone/voice.h"

// Plays the music strings in turn through the sound device, paced by the
// real-time clock as blorft plays its sounds, in `voice`, from a fresh
// music state, and lets the last notes sound to their end. On a terminal a
// key ends the run early (status 0) and Ctrl+C ends it by SIGINT; every way
// out gives the terminal back. Without a terminal it just plays. The
// strings must have been found playable: an error here would be reported
// as blorft reports one. Never returns.
[[noreturn]] void play_music_aloud(const std::vector<std::string>& strings, Voice voice);
