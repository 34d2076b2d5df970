#include "platform/audio_file.h"

#include <sndfile.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

std::string extension_of(const std::string& path) {
  std::size_t slash = path.find_last_of('/');
  std::size_t dot = path.find_last_of('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
  std::string ext = path.substr(dot + 1);
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  return ext;
}

}  // namespace

int audio_file_format(const std::string& path) {
  std::string ext = extension_of(path);
  int format = 0;
  if (ext == "wav") format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  else if (ext == "flac") format = SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
  else if (ext == "aiff" || ext == "aif") format = SF_FORMAT_AIFF | SF_FORMAT_PCM_16;
  else if (ext == "ogg") format = SF_FORMAT_OGG | SF_FORMAT_VORBIS;
  if (format == 0) return 0;
  SF_INFO probe{};
  probe.samplerate = 48000;
  probe.channels = 1;
  probe.format = format;
  return sf_format_check(&probe) ? format : 0;
}

std::string write_audio_file(const std::string& path, const std::vector<std::int16_t>& samples, int rate) {
  int format = audio_file_format(path);
  if (format == 0) return "cannot write audio files of this kind: " + path;
  std::string temporary = path + ".part-" + std::to_string(getpid());
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = 1;
  info.format = format;
  SNDFILE* file = sf_open(temporary.c_str(), SFM_WRITE, &info);
  if (!file) return "cannot write " + path + ": " + sf_strerror(nullptr);
  sf_count_t written = sf_write_short(file, samples.data(), static_cast<sf_count_t>(samples.size()));
  std::string problem;
  if (written != static_cast<sf_count_t>(samples.size())) problem = sf_strerror(file);
  if (sf_close(file) != 0 && problem.empty()) problem = "the file could not be completed";
  if (problem.empty() && std::rename(temporary.c_str(), path.c_str()) != 0) problem = std::strerror(errno);
  if (!problem.empty()) {
    std::remove(temporary.c_str());
    return "cannot write " + path + ": " + problem;
  }
  return "";
}
