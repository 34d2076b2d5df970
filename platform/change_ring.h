// The speaker's changes on their way from the timer side to the device's
// callback: a ring with one consumer, the callback, and one producer at a
// time (the timer side, or the program thread stopping the output; the
// tone queue's lock keeps those two apart). Neither side ever waits for
// the other: the producer finds the ring full, and the consumer finds
// nothing new.
#pragma once

#include <array>
#include <atomic>
#include <cassert>
#include <cstddef>
#include <cstdint>

#include "platform/one_writer_check.h"

// A change of the speaker; divisor 0 is off. It also carries what the
// device's callback needs to know of the timer side at that change.
struct SpeakerChange {
  std::uint64_t period;
  std::uint16_t divisor;
  bool output_ends = false;  // the output has gone idle (not a silent record)
  // The period in which the output took its first record since it last started.
  std::uint64_t output_began = 0;
  // A sound that starts from silence and moved up to the device's next
  // pull: the sum of the time base's moves with its own (0 when it did
  // not move), where in the pull it starts, and the period in which the
  // output went idle before it.
  std::int64_t moved_to = 0;
  double start_in_pull = 0.0;
  std::uint64_t silent_from = 0;
};

class ChangeRing {
 public:
  static constexpr std::size_t size = 4096;
  // The counters that index it wrap around: only a power of two divides them evenly.
  static_assert((size & (size - 1)) == 0, "the change ring's size is a power of two");

  // Both sides: how many changes have been written, and taken.
  std::size_t written() const { return written_.load(std::memory_order_seq_cst); }
  std::size_t taken() const { return read_.load(std::memory_order_acquire); }
  bool full() const { return written_.load(std::memory_order_relaxed) - taken() == size; }

  // The producer: appends a change to a ring that is not full.
  void push(const SpeakerChange& change) {
    const OneWriterCheck one_writer(writing_);
    assert(!full());
    const std::size_t written = written_.load(std::memory_order_relaxed);
    ring_[written % size] = change;
    // In the single order of all sequentially consistent operations, so
    // that the consumer, looking again after a store of its own, sees it
    // or a later store of the producer's (DevicePlayer's `sounded`).
    written_.store(written + 1, std::memory_order_seq_cst);
  }
  // The producer, while no consumer takes changes: makes room by dropping
  // the oldest.
  void drop_oldest() {
    const OneWriterCheck one_writer(writing_);
    read_.store(read_.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
  }

  // The consumer: change number `index`, written and not yet taken, and
  // the changes taken up to `index`.
  const SpeakerChange& at(std::size_t index) const { return ring_[index % size]; }
  void take_until(std::size_t index) { read_.store(index, std::memory_order_release); }

 private:
  std::array<SpeakerChange, size> ring_{};
  std::atomic<std::size_t> written_{0};
  std::atomic<std::size_t> read_{0};
  std::atomic<bool> writing_{false};  // a producer is in `push` or `drop_oldest` (debug builds)
};
