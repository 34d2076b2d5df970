// A value that one thread writes and any other reads, neither ever waiting
// for the other: the writer fills the one of two slots that readers are
// not told to read and then points them to it; a reader copies the slot
// it is pointed to and takes the copy when the pointer has not moved
// meanwhile, or else copies again. A reader copies again only when the
// writer has finished a new value during its copy, so a writer held up in
// the middle of a write holds no reader up. The value is kept in atomic
// words, so that the copies race with nothing.
//
// One writer at a time; a new writer must have seen what the one before
// it wrote (it took over after the other stopped).
#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "platform/one_writer_check.h"

template <typename T>
class PublishedValue {
  static_assert(std::is_trivially_copyable_v<T>, "a published value is copied word by word");
  static constexpr std::size_t words = (sizeof(T) + sizeof(std::uint64_t) - 1) / sizeof(std::uint64_t);

 public:
  explicit PublishedValue(const T& value = T{}) { store(value); }
  PublishedValue(const PublishedValue&) = delete;
  PublishedValue& operator=(const PublishedValue&) = delete;

  void store(const T& value) {
    const OneWriterCheck one_writer(writing_);
    std::uint64_t copy[words] = {};
    std::memcpy(copy, &value, sizeof(T));
    const std::uint64_t next = version_.load(std::memory_order_relaxed) + 1;
    std::atomic<std::uint64_t>* slot = slots_[next & 1];
    // A reader that sees any of these words sees the version before them.
    for (std::size_t i = 0; i < words; ++i) slot[i].store(copy[i], std::memory_order_release);
    version_.store(next, std::memory_order_release);
  }

  T load() const {
    std::uint64_t copy[words];
    for (;;) {
      const std::uint64_t version = version_.load(std::memory_order_acquire);
      const std::atomic<std::uint64_t>* slot = slots_[version & 1];
      // Each word, and whatever the writer did before it, before the
      // version's second look.
      for (std::size_t i = 0; i < words; ++i) copy[i] = slot[i].load(std::memory_order_acquire);
      if (version_.load(std::memory_order_relaxed) == version) break;
    }
    T value;
    std::memcpy(&value, copy, sizeof(T));
    return value;
  }

 private:
  std::atomic<std::uint64_t> version_{0};
  std::atomic<std::uint64_t> slots_[2][words] = {};
  std::atomic<bool> writing_{false};  // a store is under way (debug builds)
};
