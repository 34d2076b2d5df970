/*
 * A background thread polls the input and a stop pipe, hands what it reads to the sink with the
 * time, and sleeps next for as long as the sink allows. A byte in the pipe ends it. Start and stop
 * take one lock, so thread, pipe and flag change together.
 */
#include "console/key_reader.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <string_view>
#include <thread>

#include "platform/terminal/terminal_modes.h"

namespace {

std::thread reader;
int stop_pipe[2] = {-1, -1};
std::atomic<bool> running{false};
// Started by the program thread, stopped by whichever thread takes the way out.
std::mutex start_stop_lock;

void read_keys(int fd, int stop_fd, KeyReaderSink sink) {
  int wait_ms = -1;
  for (;;) {
    pollfd fds[2] = {{.fd = fd, .events = POLLIN, .revents = 0},
                     {.fd = stop_fd, .events = POLLIN, .revents = 0}};
    const int ready = poll(fds, 2, wait_ms);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) {
      sink.input_ended();
      return;
    }
    // Checked before the input, so bytes arriving along with the stop stay unread for the way out.
    if (fds[1].revents != 0) return;
    if (fds[0].revents != 0) {
      char chunk[terminal_read_bytes];
      const ssize_t n = read(fd, chunk, sizeof chunk);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n <= 0) {  // the terminal is gone: hung up, closed, or at its end
        sink.input_ended();
        return;
      }
      sink.receive(std::string_view(chunk, static_cast<std::size_t>(n)), sink.now_ms());
    }
    // Reached on a timeout too, which lets a lone Esc be decided.
    wait_ms = sink.decide(sink.now_ms());
  }
}

}  // namespace

void start_key_reader(int fd, const KeyReaderSink& sink) {
  std::lock_guard<std::mutex> hold(start_stop_lock);
  if (running) return;
  if (pipe2(stop_pipe, O_CLOEXEC) != 0) return;
  running = true;
  reader = std::thread(read_keys, fd, stop_pipe[0], sink);
}

void stop_key_reader() {
  std::lock_guard<std::mutex> hold(start_stop_lock);
  // Still true after the thread ended itself at end of input, so it is joined even then.
  if (!running) return;
  const char byte = 1;
  if (write(stop_pipe[1], &byte, 1) < 0) {
  }
  // A sink call may be waiting for the keyboard's lock: the caller must not hold it.
  reader.join();
  close(stop_pipe[0]);
  close(stop_pipe[1]);
  stop_pipe[0] = stop_pipe[1] = -1;
  running = false;
}

bool key_reader_running() { return running; }
