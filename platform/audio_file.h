// Writing rendered samples to an audio file through libsndfile.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The container and encoding that a file name's extension asks for, or
// 0 when the extension names none that can be written.
int audio_file_format(const std::string& path);

// The most mono 16-bit frames a file of `format` can hold: WAV and AIFF
// count their bytes in 32 bits.
std::int64_t audio_file_frame_limit(int format);

// Writes mono 16-bit samples at `rate` to `path`. The file appears whole
// or not at all: it is written beside its place under a temporary name and
// renamed when complete; INT, TERM or HUP in the meantime remove the
// temporary file before they end the program. A symbolic link is written
// through: the file it leads to is replaced, the link stays; a loop of
// links is refused. Returns "" on success, else what went wrong, in
// libsndfile's words and the system's.
std::string write_audio_file(const std::string& path, const std::vector<std::int16_t>& samples, int rate);
