// The files the render tool writes, in folders shared with others: names
// and links planted beside the target, what it leaves of the file it
// replaces, targets that are not files, a file system that fills up during
// --all, long names and paths, and the signals that end a run.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sndfile.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "console/numeric.h"
#include "control/render.h"
#include "platform/terminal/ending_signals.h"
#include "tests/temporary_folder.h"

namespace {

namespace fs = std::filesystem;

struct ToolRun {
  int status = -1;  // the exit status, or 128 + the signal that ended it
  std::string errors;
};

// The built tool with `arguments`; `before` runs in the child before the
// tool starts, `started` in the test once the child is there (with its
// pid); the child waits for it to return before it starts the tool.
ToolRun run_tool(const std::vector<std::string>& arguments, const std::function<void()>& before = {},
                 const std::function<void(pid_t)>& started = {}) {
  int errors[2], go[2];
  if (pipe2(errors, O_CLOEXEC) != 0 || pipe2(go, O_CLOEXEC) != 0) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(errors[1], 2);
    char byte;
    close(go[1]);
    if (read(go[0], &byte, 1) < 0) _exit(126);
    // No core files from the crash signals.
    const rlimit no_core{.rlim_cur = 0, .rlim_max = 0};
    setrlimit(RLIMIT_CORE, &no_core);
    // As a shell starts a command in the foreground.
    for (int number : ending_signals) signal(number, SIG_DFL);
    // In a sanitized build the crash signals reach the program's own
    // handlers, not the sanitizer's report.
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS"}) {
      const char* given = getenv(name);
      setenv(name, ((given ? std::string(given) + ":" : "") + "handle_segv=0:handle_sigbus=0:handle_sigfpe=0").c_str(), 1);
    }
    if (before) before();
    std::vector<char*> argv{const_cast<char*>("blorft-render")};
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    execv(BLORFT_RENDER_BINARY, argv.data());
    _exit(127);
  }
  close(errors[1]);
  close(go[0]);
  if (started) started(pid);
  if (write(go[1], "g", 1) != 1) ADD_FAILURE() << "the child did not wait";
  close(go[1]);
  ToolRun run;
  char buffer[4096];
  for (ssize_t got; (got = read(errors[0], buffer, sizeof buffer)) > 0;) run.errors.append(buffer, static_cast<std::size_t>(got));
  close(errors[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
  return run;
}

std::string contents(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Whether the file holds `text` (told by its size otherwise: it may be a
// sound now).
::testing::AssertionResult holds(const fs::path& path, const std::string& text) {
  const std::string found = contents(path);
  if (found == text) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << path.filename() << " holds " << found.size() << " other bytes";
}

std::size_t entries(const fs::path& dir) {
  return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

std::size_t lines(const std::string& text) { return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')); }

// The frames of an audio file, read back to its end; -1 when it is none.
// Opened here, as libsndfile takes no long names.
std::int64_t frames_in(const fs::path& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  SF_INFO info{};
  SNDFILE* sound = sf_open_fd(fd, SFM_READ, &info, SF_TRUE);
  if (!sound) {
    close(fd);
    return -1;
  }
  std::vector<short> block(1 << 16);
  std::int64_t frames = 0;
  for (sf_count_t got; (got = sf_read_short(sound, block.data(), static_cast<sf_count_t>(block.size()))) > 0;) frames += got;
  sf_close(sound);
  return frames;
}

std::int64_t frames_of_keys(const std::string& keys, int rate = 48000) {
  return rendered_frames(render_command_tail(keys, clock_seconds_at(12, 0, 0, 0)), rate);
}

class RenderFilesTest : public TemporaryFolderTest {
 protected:
  RenderFilesTest() : TemporaryFolderTest("blorft-render-files") {}
  void TearDown() override {
    for (const fs::path& mounted : mounts_) umount2(mounted.c_str(), MNT_DETACH);
    TemporaryFolderTest::TearDown();
  }

  // A tmpfs of `size` at `path`; false where mounting is not allowed.
  bool mount_tmpfs(const fs::path& path, const char* size) {
    fs::create_directory(path);
    if (mount("none", path.c_str(), "tmpfs", 0, (std::string("size=") + size).c_str()) != 0) return false;
    mounts_.push_back(path);
    return true;
  }

 private:
  std::vector<fs::path> mounts_;
};

TEST_F(RenderFilesTest, NamesAndLinksPlantedBesideTheTargetAreLeftAlone) {
  // Another user of the folder, who knows the process id, plants links to
  // a file of the user's under the names a temporary file of this run
  // could have had from its id, and files of their own under the target's
  // name with the usual endings.
  const fs::path victim = dir / "victim.txt", planted = dir / "planted";
  std::ofstream(victim) << "precious";
  std::ofstream(planted) << "someone else's";
  std::vector<fs::path> links;
  const ToolRun run = run_tool({"-o", (dir / "out.wav").string(), "A"}, {}, [&](pid_t pid) {
    for (pid_t id : {pid, pid + 1}) {
      links.push_back(dir / ("out.wav.part-" + std::to_string(id)));
      fs::create_symlink("victim.txt", links.back());
    }
    for (const char* ending : {".part", ".tmp", "~"}) fs::create_hard_link(planted, dir / (std::string("out.wav") + ending));
  });
  ASSERT_EQ(run.status, 0) << run.errors;
  EXPECT_TRUE(holds(victim, "precious"));
  EXPECT_TRUE(holds(planted, "someone else's"));
  EXPECT_EQ(fs::hard_link_count(planted), 4u);
  std::error_code error;
  for (const fs::path& link : links) EXPECT_EQ(fs::read_symlink(link, error), "victim.txt") << link;
  EXPECT_FALSE(fs::is_symlink(dir / "out.wav"));
  EXPECT_EQ(frames_in(dir / "out.wav"), frames_of_keys("A"));
  // victim, planted, two links, three names of the planted file, out.wav.
  EXPECT_EQ(entries(dir), 8u);
}

TEST_F(RenderFilesTest, AReplacedFileKeepsItsModeAndOwner) {
  // The file is replaced, not written into: a second hard link keeps what
  // it had. The mode is kept; the owner too, where the process may give
  // files away (as root).
  // Set-id bits are not handed on to the new content.
  struct Case {
    const char* name;
    mode_t mode, kept;
    uid_t owner;  // 0: the test's own
  } cases[] = {{"private.wav", 0600, 0600, 0},
               {"group.flac", 0640, 0640, 0},
               {"set-id.aiff", 06755, 0755, 0},
               {"theirs.ogg", 0604, 0604, 4321}};
  for (const Case& c : cases) {
    const fs::path file = dir / c.name, other = dir / (std::string("link-") + c.name);
    std::ofstream(file) << "the old content";
    ASSERT_EQ(chmod(file.c_str(), c.mode), 0);
    fs::create_hard_link(file, other);
    const bool given_away = c.owner != 0 && chown(file.c_str(), c.owner, c.owner) == 0;
    if (c.owner != 0 && !given_away) continue;  // not root: no file of another owner here
    const ToolRun run = run_tool({"-o", file.string(), "B"});
    ASSERT_EQ(run.status, 0) << c.name << ": " << run.errors;
    struct stat now {};
    ASSERT_EQ(stat(file.c_str(), &now), 0);
    EXPECT_EQ(now.st_mode & 07777, c.kept) << c.name;
    if (given_away) {
      EXPECT_EQ(now.st_uid, c.owner) << c.name;
      EXPECT_EQ(now.st_gid, c.owner) << c.name;
    }
    EXPECT_EQ(now.st_nlink, 1u) << c.name;
    EXPECT_EQ(frames_in(file), frames_of_keys("B")) << c.name;
    EXPECT_TRUE(holds(other, "the old content")) << c.name;
  }
  // A new file gets what the umask leaves of 0666, and the temporary
  // file's 0600 is gone.
  const fs::path fresh = dir / "fresh.wav";
  ASSERT_EQ(run_tool({"-o", fresh.string(), "B"}, [] { umask(027); }).status, 0);
  struct stat made {};
  ASSERT_EQ(stat(fresh.c_str(), &made), 0);
  EXPECT_EQ(made.st_mode & 07777, 0640u);
}

TEST_F(RenderFilesTest, WhatIsNotAFileIsWrittenIntoAndNeverReplaced) {
  // A pipe takes FLAC and Ogg as they are made; WAV and AIFF, whose header
  // is written again at the end, are refused in one line before the pipe
  // is opened (this reader is there only so that a wrong open cannot hang).
  for (const char* name : {"pipe.flac", "pipe.ogg", "pipe.wav", "pipe.aiff"}) {
    const fs::path fifo = dir / name;
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    std::string bytes;
    std::thread drain([&] {
      char buffer[4096];
      pollfd wait{.fd = reader, .events = POLLIN, .revents = 0};
      // Until the writer, once there, has gone (the end of the pipe).
      while (poll(&wait, 1, -1) > 0) {
        const ssize_t got = read(reader, buffer, sizeof buffer);
        if (got > 0) bytes.append(buffer, static_cast<std::size_t>(got));
        else if (got == 0 || errno != EAGAIN) break;
      }
    });
    const bool streams = fs::path(name).extension() == ".flac" || fs::path(name).extension() == ".ogg";
    const ToolRun run = run_tool({"-o", fifo.string(), "A"});
    // Where nobody wrote, the reader's wait ends by a writer of our own
    // (through the descriptor, as the name may have been taken from it).
    close(open(("/proc/self/fd/" + std::to_string(reader)).c_str(), O_WRONLY | O_CLOEXEC));
    drain.join();
    close(reader);
    EXPECT_TRUE(fs::is_fifo(fifo)) << name;
    if (streams) {
      EXPECT_EQ(run.status, 0) << name << ": " << run.errors;
      const fs::path copy = dir / (std::string("copy-") + name);
      std::ofstream(copy, std::ios::binary) << bytes;
      EXPECT_EQ(frames_in(copy), frames_of_keys("A")) << name;
      fs::remove(copy);
    } else {
      EXPECT_EQ(run.status, 1) << name;
      EXPECT_EQ(lines(run.errors), 1u) << run.errors;
      EXPECT_NE(run.errors.find("pipe"), std::string::npos) << run.errors;
      EXPECT_TRUE(bytes.empty()) << name;
    }
    fs::remove(fifo);
  }

  // A socket cannot be opened: one line, and the socket stays.
  const fs::path socket_path = dir / "socket.flac";
  const int listening = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, socket_path.c_str(), sizeof address.sun_path - 1);
  ASSERT_EQ(bind(listening, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  const ToolRun on_socket = run_tool({"-o", socket_path.string(), "A"});
  EXPECT_EQ(on_socket.status, 1);
  EXPECT_EQ(lines(on_socket.errors), 1u) << on_socket.errors;
  EXPECT_NE(on_socket.errors.find("socket"), std::string::npos) << on_socket.errors;
  EXPECT_TRUE(fs::is_socket(socket_path));
  close(listening);

  // Device nodes of the test's own, given directly and through a link:
  // the empty device takes every format, the full one fails in one line,
  // and both stay devices.
  if (mknod((dir / "null-node").c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0 ||
      mknod((dir / "full-node").c_str(), S_IFCHR | 0666, makedev(1, 7)) != 0)
    GTEST_SKIP() << "making device nodes is not allowed here: " << std::strerror(errno);
  // Debian's /tmp is a tmpfs mounted nodev: the nodes are made, but no
  // program may open them there.
  if (const int probe = open((dir / "null-node").c_str(), O_WRONLY | O_CLOEXEC); probe >= 0)
    close(probe);
  else
    GTEST_SKIP() << "device nodes cannot be opened here (nodev): " << std::strerror(errno);
  ASSERT_EQ(mknod((dir / "dev.aiff").c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
  fs::create_symlink("null-node", dir / "null.wav");
  fs::create_symlink("full-node", dir / "full.flac");
  struct Case {
    const char* name;
    int status;
  } devices[] = {{"dev.aiff", 0}, {"null.wav", 0}, {"full.flac", 1}};
  for (const Case& c : devices) {
    const ToolRun run = run_tool({"-o", (dir / c.name).string(), "A"});
    EXPECT_EQ(run.status, c.status) << c.name << ": " << run.errors;
    if (c.status != 0) {
      EXPECT_NE(run.errors.find(std::strerror(ENOSPC)), std::string::npos) << run.errors;
    }
    EXPECT_LE(lines(run.errors), 1u) << run.errors;
  }
  EXPECT_TRUE(fs::is_character_file(dir / "dev.aiff"));
  EXPECT_TRUE(fs::is_character_file(dir / "full-node"));
  EXPECT_TRUE(fs::is_symlink(dir / "null.wav"));
  EXPECT_TRUE(fs::is_symlink(dir / "full.flac"));
  // Three nodes, two links, the socket: nothing else was made.
  EXPECT_EQ(entries(dir), 6u);
}

TEST_F(RenderFilesTest, AllIsAllOrNothing) {
  // 52 sounds do not fit in 64 KB: the run fails in one line and leaves the
  // folder as it found it, the file of the first sound included.
  const fs::path small = dir / "small";
  if (!mount_tmpfs(small, "64k")) GTEST_SKIP() << "mounting a tmpfs is not allowed here: " << std::strerror(errno);
  std::ofstream(small / "keep.txt") << "mine";
  std::ofstream(small / "A-cuckoo.wav") << "an older cuckoo";
  const ToolRun full = run_tool({"--all", small.string(), "--rate", "8000"});
  EXPECT_EQ(full.status, 1);
  EXPECT_EQ(lines(full.errors), 1u) << full.errors;
  EXPECT_NE(full.errors.find(std::strerror(ENOSPC)), std::string::npos) << full.errors;
  EXPECT_EQ(entries(small), 2u);
  EXPECT_TRUE(holds(small / "keep.txt", "mine"));
  EXPECT_TRUE(holds(small / "A-cuckoo.wav", "an older cuckoo"));

  // With room, all 52 take their names; the other files stay.
  const fs::path roomy = dir / "roomy";
  ASSERT_TRUE(mount_tmpfs(roomy, "16m"));
  std::ofstream(roomy / "keep.txt") << "mine";
  std::ofstream(roomy / "A-cuckoo.wav") << "an older cuckoo";
  const ToolRun fits = run_tool({"--all", roomy.string(), "--rate", "8000", "--clock", "12:00:00.00"});
  EXPECT_EQ(fits.status, 0) << fits.errors;
  EXPECT_EQ(entries(roomy), 53u);
  EXPECT_TRUE(holds(roomy / "keep.txt", "mine"));
  EXPECT_EQ(frames_in(roomy / "A-cuckoo.wav"), frames_of_keys("A", 8000));
}

TEST_F(RenderFilesTest, LongNamesAndPathsAreWritten) {
  // The longest name a file may have, whose temporary name must be
  // shortened, and a path of 4,000 bytes through folders of 200-byte
  // names, each in every format.
  const std::string longest = std::string(251, 'n');
  fs::path deep = dir;
  constexpr std::size_t path_bytes = 4000, name_bytes = 255;
  while (deep.string().size() + 1 + 200 + 1 + name_bytes < path_bytes) deep /= std::string(200, 'd');
  deep /= std::string(path_bytes - deep.string().size() - 1 - name_bytes - 1, 'e');
  fs::create_directories(deep);
  for (const fs::path& folder : {dir, deep}) {
    for (const char* extension : {".wav", ".flac", ".ogg", ".aiff"}) {
      const fs::path file = folder / (longest.substr(0, name_bytes - std::strlen(extension)) + extension);
      ASSERT_EQ(file.filename().string().size(), name_bytes);
      const ToolRun run = run_tool({"-o", file.string(), "A"});
      EXPECT_EQ(run.status, 0) << file.string().size() << " bytes: " << run.errors.substr(0, 200);
      EXPECT_EQ(frames_in(file), frames_of_keys("A")) << extension;
      fs::remove(file);
    }
    EXPECT_EQ(entries(folder), folder == dir ? 1u : 0u);
  }
  EXPECT_EQ(deep.string().size() + 1 + name_bytes, path_bytes);
}

// Events of a directory watch, read once one has come: the name of a file
// created there whose name begins with `prefix`, or "".
std::string created(int watch, const std::string& prefix) {
  alignas(inotify_event) char events[4096];
  const ssize_t got = read(watch, events, sizeof events);
  std::string name;
  for (ssize_t at = 0; at < got;) {
    const auto* event = reinterpret_cast<const inotify_event*>(events + at);
    if (event->len > 0 && std::string(event->name).starts_with(prefix)) name = event->name;
    at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
  }
  return name;
}

TEST_F(RenderFilesTest, EverySignalThatEndsTheRunRemovesItsTemporaryFile) {
  // The longest tail at 192 kHz takes seconds to encode as Ogg. Each
  // signal that ends a run, and each crash, sent as soon as the temporary
  // file appears, removes it and ends the run by that signal; the file that
  // had the name is kept as it was. A signal ignored from the start, as
  // under nohup, stays ignored: the run completes its file.
  const std::string sirens(126, 's');
  std::vector<int> signals(std::begin(ending_signals), std::end(ending_signals));
  signals.insert(signals.end(), std::begin(crash_signals), std::end(crash_signals));
  signals.push_back(0);  // SIGHUP ignored
  const fs::path target = dir / "sirens.ogg";
  for (int number : signals) {
    std::ofstream(target) << "the earlier file";
    const int watch = inotify_init1(IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(inotify_add_watch(watch, dir.c_str(), IN_CREATE), 0);
    const auto ignore_hup = [number] {
      if (number == 0) signal(SIGHUP, SIG_IGN);
    };
    std::string temporary;
    mode_t temporary_mode = 0;
    std::thread sender;
    const ToolRun run =
        run_tool({"--rate", number == 0 ? "48000" : "192000", "-o", target.string(), sirens}, ignore_hup, [&](pid_t pid) {
          const int child = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
          sender = std::thread([&, watch, child, number] {
            // Sleeps until the file is created or the run has ended.
            pollfd waits[] = {{.fd = watch, .events = POLLIN, .revents = 0},
                              {.fd = child, .events = POLLIN, .revents = 0}};
            while (temporary.empty() && poll(waits, 2, -1) > 0 && !(waits[1].revents & POLLIN))
              temporary = created(watch, "sirens.ogg.part-");
            struct stat status {};
            if (!temporary.empty() && stat((dir / temporary).c_str(), &status) == 0) temporary_mode = status.st_mode & 07777;
            syscall(SYS_pidfd_send_signal, child, number == 0 ? SIGHUP : number, nullptr, 0);
            close(child);
          });
        });
    sender.join();
    close(watch);
    EXPECT_FALSE(temporary.empty()) << strsignal(number);
    // Nobody else may read it while it is written.
    EXPECT_EQ(temporary_mode, 0600u) << temporary;
    if (number == 0) {
      EXPECT_EQ(run.status, 0) << run.errors;
      EXPECT_EQ(frames_in(target), frames_of_keys(sirens));
    } else {
      EXPECT_EQ(run.status, 128 + number) << strsignal(number);
      EXPECT_TRUE(holds(target, "the earlier file")) << strsignal(number);
    }
    EXPECT_EQ(entries(dir), 1u) << strsignal(number);
  }

  // A limit on the size of files ends the run by SIGXFSZ in the middle of
  // its write, the temporary file removed.
  const ToolRun limited = run_tool({"-o", target.string(), sirens}, [] {
    const rlimit megabyte{.rlim_cur = 1 << 20, .rlim_max = 1 << 20};
    setrlimit(RLIMIT_FSIZE, &megabyte);
  });
  EXPECT_EQ(limited.status, 128 + SIGXFSZ);
  EXPECT_EQ(entries(dir), 1u);
}

}  // namespace
