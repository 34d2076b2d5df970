#include "platform/audio_file.h"

#include <fcntl.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <limits>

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

// libsndfile's words for its error `number`. It numbers its own errors
// from 1, and prints a line of its own for any other number it is asked to
// name (its Vorbis encoder reports -1).
std::string library_text(int number) {
  return number > 0 ? sf_error_number(number) : "the encoder failed";
}

// libsndfile's words for what went wrong, and the system's when it has any.
std::string problem_text(const std::string& library_text, int system_error) {
  std::string text = library_text;
  if (system_error != 0 && text.find(std::strerror(system_error)) == std::string::npos)
    text += std::string(" (") + std::strerror(system_error) + ")";
  return text;
}

// WAV and AIFF write their header again at the end, with the sizes.
bool needs_seek(int format) {
  const int container = format & SF_FORMAT_TYPEMASK;
  return container == SF_FORMAT_WAV || container == SF_FORMAT_AIFF;
}

std::string kind_of(mode_t mode) {
  if (S_ISFIFO(mode)) return "a pipe";
  if (S_ISBLK(mode)) return "a block device";
  return "a device that cannot seek";
}

std::string cannot_seek(mode_t mode) {
  return "it is " + kind_of(mode) +
         ", and a WAV or AIFF file's header is written again at its end (FLAC and Ogg can go there)";
}

// What a file made by open(2) with mode 0666 would get.
mode_t creation_mode() {
  const mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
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

AudioFileWriter::AudioFileWriter(const std::string& path, int rate) : path_(path) {
  format_ = audio_file_format(path);
  if (format_ == 0) {
    problem_ = "cannot write audio files of this kind: " + path;
    return;
  }
  // Through the links: a loop of them leads to no file and is refused.
  struct stat found {};
  const bool exists = stat(path.c_str(), &found) == 0;
  if (!exists && errno != ENOENT) {
    fail(std::strerror(errno));
    return;
  }
  if (exists && S_ISDIR(found.st_mode)) {
    fail(std::strerror(EISDIR));
    return;
  }
  if (!(exists && !S_ISREG(found.st_mode) ? open_directly(found.st_mode) : open_beside())) return;
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = 1;
  info.format = format_;
  errno = 0;
  sound_ = sf_open_fd(file_, SFM_WRITE, &info, SF_FALSE);
  if (!sound_) fail(problem_text(sf_strerror(nullptr), errno));
}

// Not a file: written into as it is, never replaced, never truncated.
bool AudioFileWriter::open_directly(mode_t kind) {
  // A socket cannot be opened at all. Opening a pipe waits for its reader:
  // a format that cannot go there is refused first.
  if (S_ISSOCK(kind)) return fail("it is a socket, which cannot be opened as a file");
  if (S_ISFIFO(kind) && needs_seek(format_)) return fail(cannot_seek(kind));
  file_ = open(path_.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
  if (file_ < 0) return fail(std::strerror(errno));
  struct stat opened {};
  if (fstat(file_, &opened) != 0) return fail(std::strerror(errno));
  // Swapped for a file meanwhile: that would be written into, not replaced.
  if (S_ISREG(opened.st_mode)) return fail("it became a file while it was opened");
  if (needs_seek(format_) && lseek(file_, 0, SEEK_CUR) < 0) return fail(cannot_seek(opened.st_mode));
  return true;
}

// A file, or no file yet: a fresh temporary one beside it.
bool AudioFileWriter::open_beside() {
  const std::string target = link_target(path_);
  const std::size_t slash = target.find_last_of('/');
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : target.substr(0, slash);
  target_ = slash == std::string::npos ? target : target.substr(slash + 1);
  dir_ = open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (dir_ < 0) return fail(std::strerror(errno));
  struct stat old {};
  existed_ = fstatat(dir_, target_.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(old.st_mode);
  if (existed_) {
    // Its permissions; set-id bits are not handed on to new content.
    mode_ = old.st_mode & 01777;
    owner_ = old.st_uid;
    group_ = old.st_gid;
  } else {
    mode_ = creation_mode();
  }
  file_ = temporary_.create_beside(dir_, target_);
  if (file_ < 0) return fail(std::strerror(errno));
  return true;
}

bool AudioFileWriter::fail(const std::string& why) {
  if (problem_.empty()) problem_ = "cannot write " + path_ + ": " + why;
  return false;
}

bool AudioFileWriter::write(const std::int16_t* samples, std::size_t frames) {
  if (!problem_.empty() || !sound_) return false;
  if (static_cast<std::int64_t>(frames) > audio_file_frame_limit(format_) - frames_)
    return fail("the sound is longer than the format can hold");
  for (std::size_t done = 0; done < frames;) {
    const auto count = static_cast<sf_count_t>(std::min(frames_per_write, frames - done));
    errno = 0;
    if (sf_write_short(sound_, samples + done, count) != count)
      return fail(problem_text(library_text(sf_error(sound_)), errno));
    done += static_cast<std::size_t>(count);
  }
  frames_ += static_cast<std::int64_t>(frames);
  return true;
}

bool AudioFileWriter::complete() {
  if (!problem_.empty() || !sound_) return false;
  errno = 0;
  const int closed = sf_close(sound_);
  sound_ = nullptr;
  if (closed != 0) return fail(problem_text(library_text(closed), errno));
  if (dir_ >= 0) {
    // The owner first, then the mode. Where the process may not give the
    // file away it keeps at least the group.
    if (existed_ && fchown(file_, owner_, group_) != 0 && fchown(file_, static_cast<uid_t>(-1), group_) != 0) {
    }
    if (fchmod(file_, mode_) != 0) return fail(std::strerror(errno));
    if (fsync(file_) != 0) return fail(std::strerror(errno));
  }
  const int descriptor = file_;
  file_ = -1;
  if (close(descriptor) != 0) return fail(std::strerror(errno));
  completed_ = true;
  return true;
}

bool AudioFileWriter::put_in_place() {
  if (!problem_.empty() || !completed_) return false;
  if (dir_ >= 0 && !temporary_.rename_to(target_)) return fail(std::strerror(errno));
  return true;
}

AudioFileWriter::~AudioFileWriter() {
  if (sound_) sf_close(sound_);
  if (file_ >= 0) close(file_);
  temporary_.remove();
  if (dir_ >= 0) close(dir_);
}

std::string write_audio_file(const std::string& path, const std::vector<std::int16_t>& samples, int rate) {
  AudioFileWriter file(path, rate);
  if (file.write(samples.data(), samples.size()) && file.complete()) file.put_in_place();
  return file.problem();
}
