// A file being written under a temporary name beside its place, removed
// when a signal ends the program: every signal that ends a run (the
// terminal's list, platform/terminal/ending_signals.h) and every crash. A
// handler that does only what is safe inside a signal handler unlinks the
// guarded names, puts the signal's earlier action back and raises the
// signal again, which then ends the process as it would have (the shell
// sees 128 + its number). Signals that were ignored when the first guard
// began stay ignored.
//
// The guarded names change only while the ending signals are held back in
// the calling thread: the files are written from one thread.
#pragma once

#include <limits.h>
#include <signal.h>

#include <string>

// One temporary file, from its creation until it has its place or is
// removed. Any number may be guarded at once.
class RemovedOnSignal {
 public:
  RemovedOnSignal() = default;
  // Removes the file when it still has its temporary name.
  ~RemovedOnSignal();
  RemovedOnSignal(const RemovedOnSignal&) = delete;
  RemovedOnSignal& operator=(const RemovedOnSignal&) = delete;

  // Creates a new file beside `target` in the directory `dir` (which must
  // stay open while this lives), under a name no one can guess: the
  // target's, shortened where the file system's limit needs it, then
  // ".part-" and random letters. Never a file that existed, never through a
  // symbolic link; mode 0600, open for writing. Returns its descriptor, or
  // -1 with errno set.
  int create_beside(int dir, const std::string& target);

  // Gives the file the name `target` in the same directory, in place of
  // what had it; from then on it is no longer removed. Returns false with
  // errno set when it could not.
  bool rename_to(const std::string& target);

  // Removes the file now, when it still has its temporary name.
  void remove();

  // The temporary name, "" when there is none.
  std::string name() const { return guarded_ ? name_ : ""; }

 private:
  // The signal handler: unlinks every guarded name, then ends the process.
  static void remove_and_end(int number);
  void forget();

  int dir_ = -1;
  char name_[NAME_MAX + 1] = {};
  bool guarded_ = false;
  RemovedOnSignal* next_ = nullptr;
};

// While one lives, the signals that end the program wait in the calling
// thread: a row of renames is done whole before one of them ends it.
class EndingSignalsHeld {
 public:
  EndingSignalsHeld();
  ~EndingSignalsHeld();
  EndingSignalsHeld(const EndingSignalsHeld&) = delete;
  EndingSignalsHeld& operator=(const EndingSignalsHeld&) = delete;

 private:
  sigset_t earlier_;
};
