// Music strings of the page's own field, played where the menu waits for a
// key: as blorft-render --music plays them (the music state from its
// defaults, the queue played to its end), the menu's own music state and
// playback mode kept for its next sound. The page checks them first on the
// virtual clock (render_music_strings), so a refused one is never played.
#pragma once

#include <string>
#include <vector>

void play_page_music(const std::vector<std::string>& strings);
