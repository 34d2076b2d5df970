// A file being written under a temporary name is removed when INT, TERM or
// HUP ends the program: a handler that does only what is safe inside a
// signal handler unlinks the path, which was prepared beforehand, puts the
// signal's earlier action back and raises the signal again, which then ends
// the process as it would have (the shell sees 128 + the signal's number).
// Signals that were ignored when the guard began stay ignored.
#pragma once

#include <string>

// Guards one file at a time, from construction to destruction.
class RemovedOnSignal {
 public:
  explicit RemovedOnSignal(const std::string& path);
  ~RemovedOnSignal();
  RemovedOnSignal(const RemovedOnSignal&) = delete;
  RemovedOnSignal& operator=(const RemovedOnSignal&) = delete;
};
