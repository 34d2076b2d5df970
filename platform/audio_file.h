// Writing mono 16-bit samples to an audio file through libsndfile, a block
// at a time, so that a sound of any length costs the same memory.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/removed_on_signal.h"

// The container and encoding that a file name's extension asks for, or
// 0 when the extension names none that can be written.
int audio_file_format(const std::string& path);

// The most mono 16-bit frames a file of `format` can hold: WAV and AIFF
// count their bytes in 32 bits.
std::int64_t audio_file_frame_limit(int format);

struct sf_private_tag;  // libsndfile's SNDFILE

// One audio file being written. The file the path leads to (through any
// symbolic links; a loop of links is refused) is replaced, not written
// into: the new one is written beside it under a temporary name that no
// one can guess or plant (mode 0600 while it is written) and takes its
// place only when complete, so the file that had the name stays as it was
// until then, and another hard link to it keeps the old content. The new
// file has the old one's permissions (not its set-id bits) and, where the
// process may, its owner; a new name gets the mode the umask leaves of 0666. A signal that ends the
// program first removes the temporary file.
//
// A path that leads to something other than a file (a device, a FIFO) is
// written into directly, never replaced: FLAC and Ogg can go anywhere, WAV
// and AIFF, whose headers are written again at the end, only where the
// system can seek (/dev/null, not a pipe). A directory is refused.
//
// The descriptors are opened here and handed to libsndfile, so any path
// the system takes will do. What went wrong is said in libsndfile's words
// and the system's.
class AudioFileWriter {
 public:
  // Opens the file; `problem()` says why it could not.
  AudioFileWriter(const std::string& path, int rate);
  // A file not yet in its place is removed.
  ~AudioFileWriter();
  AudioFileWriter(const AudioFileWriter&) = delete;
  AudioFileWriter& operator=(const AudioFileWriter&) = delete;

  // "" while all is well, else "cannot write PATH: why".
  const std::string& problem() const { return problem_; }

  // Appends samples; false (and a problem) when they could not be written.
  bool write(const std::int16_t* samples, std::size_t frames);

  // Ends the encoding and makes the file whole and lasting (the data on
  // the disk), still under its temporary name when it has one.
  bool complete();

  // Gives a completed file its name (nothing to do for one written
  // directly).
  bool put_in_place();

  // The temporary name beside the target, "" when there is none.
  std::string temporary_name() const { return temporary_.name(); }

 private:
  bool open_directly(mode_t kind);
  bool open_beside();
  bool fail(const std::string& why);

  std::string path_;
  int format_ = 0;
  std::int64_t frames_ = 0;
  int dir_ = -1;   // the target's directory, when it is replaced
  int file_ = -1;  // what libsndfile writes to
  std::string target_;  // the target's name in `dir_`
  bool existed_ = false;
  mode_t mode_ = 0;
  uid_t owner_ = 0;
  gid_t group_ = 0;
  sf_private_tag* sound_ = nullptr;
  bool completed_ = false;
  std::string problem_;
  RemovedOnSignal temporary_;  // destroyed first, while `dir_` is open
};

// Writes a whole sound at once: open, write, complete and put in place.
// Returns "" on success, else the problem.
std::string write_audio_file(const std::string& path, const std::vector<std::int16_t>& samples, int rate);
