// blorft-render: plays a command tail, or music strings, on the virtual
// clock and writes the sound to an audio file, or lists the records it
// plays; music strings may be heard at once as well.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <filesystem>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "console/failure.h"
#include "console/numeric.h"
#include "control/play_aloud.h"
#include "control/render.h"
#include "control/render_options.h"
#include "control/startup.h"
#include "platform/audio_file.h"

namespace {

[[noreturn]] void bad_usage(const std::string& problem) {
  std::fprintf(stderr, "blorft-render: %s\n(blorft-render --help shows the options)\n", problem.c_str());
  std::exit(2);
}

// The run ends with one line on standard error and this status. Thrown, so
// that the files still being written are removed on the way out.
struct RunEnds {
  int status;
  std::string line;
};

[[noreturn]] void fail(const std::string& problem) { throw RunEnds{1, problem}; }

// Standard output was closed when the tool started: it has /dev/null now,
// and whatever is printed is lost.
bool output_closed = false;

void print(const std::string& text) {
  if (output_closed || std::fwrite(text.data(), 1, text.size(), stdout) != text.size())
    fail("cannot write to standard output: " + std::string(output_closed ? "it is closed" : std::strerror(errno)));
}

void finish_output() {
  if (std::fflush(stdout) != 0 || std::ferror(stdout))
    fail("cannot write to standard output: " + std::string(std::strerror(errno)));
}

// Descriptors 0 to 2 that are closed get /dev/null, so that no file the
// tool opens takes their place.
void fill_closed_descriptors() {
  output_closed = fcntl(1, F_GETFD) == -1;
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1) continue;
    const int null_fd = open("/dev/null", O_RDWR);
    if (null_fd >= 0 && null_fd != fd) {
      dup2(null_fd, fd);
      close(null_fd);
    }
  }
}

// A sound longer than the file's format can hold is a bad request.
void check_length(const std::string& path, const RunSamples& samples, int rate) {
  const std::int64_t limit = audio_file_frame_limit(audio_file_format(path));
  if (samples.frames() > limit)
    throw RunEnds{2, "the sound is " + std::to_string(samples.frames()) + " samples long at " + std::to_string(rate) +
                         " Hz; " + path + " holds at most " + std::to_string(limit)};
}

// The run's samples into an opened file, a block at a time, and the file
// completed; it is not yet in its place.
void write_completed(AudioFileWriter& file, RunSamples& samples) {
  constexpr int block_frames = 1 << 14;
  std::vector<std::int16_t> block(block_frames);
  while (samples.remaining() > 0 && file.problem().empty()) {
    const auto count = static_cast<int>(std::min<std::int64_t>(block_frames, samples.remaining()));
    samples.render(block.data(), count);
    file.write(block.data(), static_cast<std::size_t>(count));
  }
  file.complete();
  if (!file.problem().empty()) fail(file.problem());
}

void write_or_fail(const std::string& path, const RenderedTail& run, int rate, Voice voice) {
  RunSamples samples(run, rate, voice);
  check_length(path, samples, rate);
  AudioFileWriter file(path, rate);
  write_completed(file, samples);
  if (!file.put_in_place()) fail(file.problem());
}

// --all: each of the 52 sounds from a fresh start, into a directory. All
// or nothing: every file is written whole under its temporary name first,
// and they take their names only when all are; a failure removes them all.
int render_all(const RenderOptions& o) {
  const std::string keys = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  std::vector<RenderedTail> runs;
  for (char key : keys) runs.push_back(render_command_tail(std::string(1, key), o.clock_reading));
  if (o.records) {
    for (std::size_t i = 0; i < keys.size(); ++i) print(std::string(1, keys[i]) + "\n" + record_lines(runs[i]));
    finish_output();
  }
  std::error_code error;
  std::filesystem::create_directories(o.all_dir, error);
  if (error || !std::filesystem::is_directory(o.all_dir))
    fail("cannot make the directory " + o.all_dir + (error ? ": " + error.message() : ""));
  std::vector<std::unique_ptr<AudioFileWriter>> files;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    const std::string path = o.all_dir + "/" + sound_file_stem(keys[i]) + ".wav";
    RunSamples samples(runs[i], o.rate, o.voice);
    check_length(path, samples, o.rate);
    files.push_back(std::make_unique<AudioFileWriter>(path, o.rate));
    write_completed(*files.back(), samples);
  }
  // The renames go through whole: a signal that ends the run waits for them.
  EndingSignalsHeld held;
  for (const auto& file : files)
    if (!file->put_in_place()) fail(file->problem());
  return 0;
}

int render_tool(int argc, char** argv) {
  ReadOptions read = read_render_options(argc, argv);
  RenderOptions& o = read.options;
  if (o.help) {
    print(render_usage_text);
    finish_output();
    return 0;
  }
  if (!read.problem.empty()) bad_usage(read.problem);
  if (!o.output.empty() && audio_file_format(o.output) == 0)
    bad_usage("cannot tell the audio format from the file name " + o.output);
  if (!o.clock_given) o.clock_reading = clock_seconds();

  // Whatever goes to standard output is out, and known to have gone, before
  // the first file is written: a lost output leaves no files.
  if (!o.all_dir.empty()) return render_all(o);
  RenderedTail run;
  if (o.music) {
    // Every string is tried before anything is written or heard.
    RenderedMusic music = render_music_strings(o.arguments);
    if (music.fault) {
      std::fprintf(stderr, "blorft-render: %s\n", music_fault_line(o.arguments, *music.fault).c_str());
      std::exit(2);
    }
    run = std::move(music.run);
  } else {
    // The tail as blorft forms it from its arguments, at most 127 bytes.
    std::vector<char*> keys{argv[0]};
    for (std::string& key : o.arguments) keys.push_back(key.data());
    run = render_command_tail(command_tail_from_arguments(static_cast<int>(keys.size()), keys.data()), o.clock_reading);
  }
  if (o.records) print(record_lines(run));
  finish_output();
  if (!o.output.empty()) write_or_fail(o.output, run, o.rate, o.voice);
  if (o.play) play_music_aloud(o.arguments, o.voice);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  set_program_name("blorft-render");
  fill_closed_descriptors();
  RunEnds end{1, "out of memory"};
  try {
    return render_tool(argc, argv);
  } catch (const RunEnds& ending) {
    end = ending;
  } catch (const std::bad_alloc&) {
  }
  std::fprintf(stderr, "blorft-render: %s\n", end.line.c_str());
  return end.status;
}
