#include "platform/audio_file.h"

#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>

#include "platform/removed_on_signal.h"

namespace {

// Frames handed to libsndfile at a time: its encoders never see a whole
// long sound in one call (the Vorbis encoder's stack does not hold one).
constexpr std::size_t frames_per_write = 4096;

std::string extension_of(const std::string& path) {
  std::size_t slash = path.find_last_of('/');
  std::size_t dot = path.find_last_of('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
  std::string ext = path.substr(dot + 1);
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  return ext;
}

// The file that `path` leads to through any symbolic links, or `path`
// itself when it is none (or does not exist yet).
std::string link_target(const std::string& path) {
  std::filesystem::path target = path;
  for (int hops = 0; hops < 40; ++hops) {
    std::error_code error;
    if (!std::filesystem::is_symlink(target, error)) break;
    const std::filesystem::path next = std::filesystem::read_symlink(target, error);
    if (error) break;
    target = next.is_absolute() ? next : target.parent_path() / next;
  }
  return target.string();
}

// libsndfile's words for what went wrong, and the system's when it has any.
std::string problem_text(const char* library_text, int system_error) {
  std::string text = library_text;
  if (system_error != 0 && text.find(std::strerror(system_error)) == std::string::npos)
    text += std::string(" (") + std::strerror(system_error) + ")";
  return text;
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

std::int64_t audio_file_frame_limit(int format) {
  switch (format & SF_FORMAT_TYPEMASK) {
    case SF_FORMAT_WAV:
    case SF_FORMAT_AIFF:
      return (std::int64_t{0xFFFFFFFF} - 1024) / 2;  // 32-bit sizes, less the headers
    default:
      return std::numeric_limits<std::int64_t>::max();
  }
}

std::string write_audio_file(const std::string& path, const std::vector<std::int16_t>& samples, int rate) {
  int format = audio_file_format(path);
  if (format == 0) return "cannot write audio files of this kind: " + path;
  if (static_cast<std::int64_t>(samples.size()) > audio_file_frame_limit(format))
    return "cannot write " + path + ": the sound is longer than the format can hold";
  // A loop of symbolic links leads to no file: it is refused, not replaced.
  struct stat status;
  if (stat(path.c_str(), &status) != 0 && errno == ELOOP) return "cannot write " + path + ": " + std::strerror(ELOOP);
  const std::string target = link_target(path);
  std::string temporary = target + ".part-" + std::to_string(getpid());
  // From before the file exists until it has its name or is gone.
  RemovedOnSignal removed_on_signal(temporary);
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = 1;
  info.format = format;
  errno = 0;
  SNDFILE* file = sf_open(temporary.c_str(), SFM_WRITE, &info);
  if (!file) {
    const int system_error = errno;
    std::string problem = problem_text(sf_strerror(nullptr), system_error);
    std::remove(temporary.c_str());
    return "cannot write " + path + ": " + problem;
  }
  std::string problem;
  for (std::size_t done = 0; done < samples.size() && problem.empty(); done += frames_per_write) {
    const auto frames = static_cast<sf_count_t>(std::min(frames_per_write, samples.size() - done));
    errno = 0;
    if (sf_write_short(file, samples.data() + done, frames) != frames) problem = problem_text(sf_strerror(file), errno);
  }
  errno = 0;
  const int closed = sf_close(file);
  if (closed != 0 && problem.empty()) problem = problem_text(sf_error_number(closed), errno);
  if (problem.empty() && std::rename(temporary.c_str(), target.c_str()) != 0) problem = std::strerror(errno);
  if (!problem.empty()) {
    std::remove(temporary.c_str());
    return "cannot write " + path + ": " + problem;
  }
  return "";
}
