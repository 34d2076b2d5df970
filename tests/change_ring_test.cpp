// The ring that carries the speaker's changes from the timer side to the
// device callback: every change arrives whole and in order while the
// producer and the consumer run at once, producers that take turns under a
// lock of their own included, and a ring that no consumer takes from keeps
// the latest changes.
#include "platform/change_ring.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <ostream>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// Change number `n`: every field follows from it, so that a change mixed
// from two writes, or out of place, shows.
SpeakerChange numbered(std::uint64_t n) {
  SpeakerChange change{n, static_cast<std::uint16_t>(n * 7 + 1)};
  change.output_ends = n % 3 == 0;
  change.output_began = n * 5;
  change.moved_to = -static_cast<std::int64_t>(n) * 3;
  change.start_in_pull = static_cast<double>(n) * 0.25;
  change.silent_from = ~n;
  return change;
}

bool same(const SpeakerChange& a, const SpeakerChange& b) {
  return a.period == b.period && a.divisor == b.divisor && a.output_ends == b.output_ends &&
         a.output_began == b.output_began && a.moved_to == b.moved_to && a.start_in_pull == b.start_in_pull &&
         a.silent_from == b.silent_from;
}

// The producers and the consumer sleep, rather than look again and again,
// when the ring is full or empty: each side counts what it has done in a
// counter of its own and wakes the other through it.
struct Wakeups {
  std::atomic<std::size_t> written{0};
  std::atomic<std::size_t> taken{0};
};

// Producer's side: waits until the ring has room.
void wait_for_room(const ChangeRing& ring, Wakeups& wakeups) {
  for (;;) {
    const std::size_t seen = wakeups.taken.load();
    if (!ring.full()) return;
    wakeups.taken.wait(seen);
  }
}

// Tells the consumer how far the producers have written.
void announce_written(const ChangeRing& ring, Wakeups& wakeups) {
  wakeups.written.store(ring.written());
  wakeups.written.notify_one();
}

struct Mismatches {
  std::uint64_t count = 0;
  std::uint64_t first = 0;  // the number of the first change that came wrong
};

// The consumer, as a pull does it: takes every change written so far,
// checks each against its number, and gives the slots back.
Mismatches consume(ChangeRing& ring, Wakeups& wakeups, std::uint64_t changes) {
  Mismatches wrong;
  std::uint64_t next = 0;
  while (next < changes) {
    const std::size_t seen = wakeups.written.load();
    const std::size_t read = ring.taken();
    const std::size_t written = ring.written();
    if (read == written) {
      wakeups.written.wait(seen);
      continue;
    }
    for (std::size_t i = read; i != written; ++i, ++next) {
      if (!same(ring.at(i), numbered(next)) && wrong.count++ == 0) wrong.first = next;
    }
    ring.take_until(written);
    wakeups.taken.store(written);
    wakeups.taken.notify_one();
  }
  return wrong;
}

struct RingCase {
  int producers;  // taking turns under their own lock
  std::uint64_t changes;
};

void PrintTo(const RingCase& c, std::ostream* out) {
  *out << c.producers << " producers, " << c.changes << " changes";
}

class ChangeRingThreads : public testing::TestWithParam<RingCase> {};

TEST_P(ChangeRingThreads, EveryChangeArrivesWholeAndInOrder) {
  const RingCase c = GetParam();
  auto ring = std::make_unique<ChangeRing>();
  Wakeups wakeups;
  std::mutex turns;  // the producers' own lock: one of them writes at a time
  std::uint64_t next = 0;
  // Each producer writes a few changes in its turn, then lets another take it.
  constexpr int turn = 37;
  auto produce = [&] {
    for (;;) {
      std::lock_guard<std::mutex> hold(turns);
      if (next == c.changes) return;
      for (int i = 0; i < turn && next < c.changes; ++i) {
        if (ring->full()) {
          announce_written(*ring, wakeups);
          wait_for_room(*ring, wakeups);
        }
        ring->push(numbered(next++));
      }
      announce_written(*ring, wakeups);
    }
  };
  Mismatches wrong;
  std::thread consumer([&] { wrong = consume(*ring, wakeups, c.changes); });
  std::vector<std::thread> producers;
  for (int p = 0; p < c.producers; ++p) producers.emplace_back(produce);
  for (std::thread& producer : producers) producer.join();
  consumer.join();
  EXPECT_EQ(wrong.count, 0u) << "first wrong change: number " << wrong.first;
  EXPECT_EQ(ring->written(), c.changes);
  EXPECT_EQ(ring->taken(), c.changes);
}

INSTANTIATE_TEST_SUITE_P(Producers, ChangeRingThreads,
                         testing::Values(RingCase{1, 2'000'000}, RingCase{3, 1'000'000}),
                         [](const testing::TestParamInfo<RingCase>& info) {
                           return std::to_string(info.param.producers) + "_producers";
                         });

TEST(ChangeRing, WithoutAConsumerTheProducerKeepsTheLatestChanges) {
  // Before a device comes the producer drops the oldest change to make
  // room; the ring then holds the last `size` changes, in order, across
  // the counters' wrap of the slots.
  auto ring = std::make_unique<ChangeRing>();
  constexpr std::uint64_t extra = 10;
  for (std::uint64_t n = 0; n < ChangeRing::size + extra; ++n) {
    if (ring->full()) ring->drop_oldest();
    ring->push(numbered(n));
  }
  EXPECT_TRUE(ring->full());
  EXPECT_EQ(ring->taken(), extra);
  EXPECT_EQ(ring->written(), ChangeRing::size + extra);
  std::uint64_t wrong = 0;
  for (std::size_t i = ring->taken(); i != ring->written(); ++i) wrong += same(ring->at(i), numbered(i)) ? 0 : 1;
  EXPECT_EQ(wrong, 0u);
}

}  // namespace
