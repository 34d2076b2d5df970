// A debug check of a structure that one thread writes at a time: each write
// holds a `OneWriterCheck` on the structure's flag, and a write that finds
// another one under way stops the program. Compiled out with NDEBUG, where
// it costs nothing.
#pragma once

#include <atomic>
#include <cassert>

class OneWriterCheck {
 public:
#ifndef NDEBUG
  explicit OneWriterCheck(std::atomic<bool>& writing) : writing_(writing) {
    const bool other_writer = writing_.exchange(true);
    assert(!other_writer && "two threads write at once");
  }
  ~OneWriterCheck() { writing_.store(false); }
#else
  explicit OneWriterCheck(std::atomic<bool>&) {}
#endif
  OneWriterCheck(const OneWriterCheck&) = delete;
  OneWriterCheck& operator=(const OneWriterCheck&) = delete;

 private:
#ifndef NDEBUG
  std::atomic<bool>& writing_;
#endif
};
