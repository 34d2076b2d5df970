// A value that one thread writes and others read without waiting: while
// writers store a million values, readers on other threads (millions of
// loads) only ever see a whole value that was stored, never one mixed
// from two, and never one older than what they saw before; writers that take turns under a lock of
// their own hand over without a reader noticing. In a debug build, two
// writes at once stop the program.
#include "platform/published_value.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "platform/one_writer_check.h"

namespace {

// Values whose every part follows from one number, of a size that fills
// its words exactly, and of one that leaves the last word partly unused.
struct Wide {
  std::uint64_t n;
  std::uint64_t words[4];
  double half;
  static Wide numbered(std::uint64_t n) {
    return Wide{n, {n * 3, ~n, n ^ 0x5555'5555'5555'5555u, n << 7}, static_cast<double>(n) / 2};
  }
  bool whole() const { return half == static_cast<double>(n) / 2 && words[0] == n * 3 && words[1] == ~n &&
                              words[2] == (n ^ 0x5555'5555'5555'5555u) && words[3] == n << 7; }
};
struct Odd {
  std::uint32_t n;
  std::uint32_t twice;
  std::uint32_t inverted;
  static Odd numbered(std::uint64_t n) {
    const auto low = static_cast<std::uint32_t>(n);
    return Odd{low, low * 2, ~low};
  }
  bool whole() const { return twice == n * 2 && inverted == ~n; }
};
static_assert(sizeof(Odd) % sizeof(std::uint64_t) != 0);

struct Seen {
  std::uint64_t loads = 0;
  std::uint64_t torn = 0;        // values mixed from two stores
  std::uint64_t backwards = 0;   // values older than one seen before
};

struct ValueCase {
  int writers;  // taking turns under their own lock
  int readers;
  std::uint64_t stores;
};

void PrintTo(const ValueCase& c, std::ostream* out) {
  *out << c.writers << " writers, " << c.readers << " readers, " << c.stores << " stores";
}

template <typename T>
void store_and_read(const ValueCase& c) {
  PublishedValue<T> value(T::numbered(0));
  std::atomic<bool> writing{true};
  std::vector<Seen> seen(static_cast<std::size_t>(c.readers));
  std::vector<std::thread> readers;
  // Each reader loads as often as it can while the writers write; the
  // numbers it sees must never go down.
  for (int r = 0; r < c.readers; ++r) {
    readers.emplace_back([&, r] {
      Seen& mine = seen[static_cast<std::size_t>(r)];
      std::uint64_t last = 0;
      do {
        const T got = value.load();
        ++mine.loads;
        if (!got.whole()) ++mine.torn;
        if (got.n < last) ++mine.backwards;
        last = got.n;
      } while (writing.load(std::memory_order_relaxed));
    });
  }
  std::mutex turns;
  std::uint64_t next = 1;
  constexpr int turn = 64;
  std::vector<std::thread> writers;
  for (int w = 0; w < c.writers; ++w) {
    writers.emplace_back([&] {
      for (;;) {
        std::lock_guard<std::mutex> hold(turns);
        if (next > c.stores) return;
        for (int i = 0; i < turn && next <= c.stores; ++i) value.store(T::numbered(next++));
      }
    });
  }
  for (std::thread& writer : writers) writer.join();
  writing = false;
  for (std::thread& reader : readers) reader.join();

  EXPECT_EQ(value.load().n, static_cast<decltype(T::numbered(0).n)>(c.stores));
  for (int r = 0; r < c.readers; ++r) {
    const Seen& mine = seen[static_cast<std::size_t>(r)];
    EXPECT_EQ(mine.torn, 0u) << "reader " << r << " of " << mine.loads << " loads";
    EXPECT_EQ(mine.backwards, 0u) << "reader " << r << " of " << mine.loads << " loads";
  }
}

class PublishedValueThreads : public testing::TestWithParam<ValueCase> {};

TEST_P(PublishedValueThreads, ReadersSeeOnlyWholeValuesInTheOrderStored) {
  store_and_read<Wide>(GetParam());
  store_and_read<Odd>(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Threads, PublishedValueThreads,
                         testing::Values(ValueCase{1, 4, 500'000}, ValueCase{2, 3, 500'000}),
                         [](const testing::TestParamInfo<ValueCase>& info) {
                           return std::to_string(info.param.writers) + "_writers_" +
                                  std::to_string(info.param.readers) + "_readers";
                         });

TEST(OneWriterCheck, ASecondWriteWhileOneIsUnderWayStopsTheProgram) {
#ifdef NDEBUG
  GTEST_SKIP() << "the check is compiled out with NDEBUG";
#else
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  std::atomic<bool> writing{false};
  {
    const OneWriterCheck first(writing);
  }
  // One after the other is fine; the flag is free again.
  EXPECT_FALSE(writing.load());
  EXPECT_DEATH(
      {
        const OneWriterCheck first(writing);
        const OneWriterCheck second(writing);
      },
      "two threads write at once");
#endif
}

}  // namespace
