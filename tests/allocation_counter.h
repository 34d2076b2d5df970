// Counts the allocations a thread makes while it sets `counting_allocations`:
// every replaceable form of operator new and delete (plain, array, nothrow,
// aligned, sized) is replaced, all of them on malloc / aligned_alloc and
// free, so that whichever form the code under test, the standard library or
// the test framework uses, memory goes back the way it came and a sanitizer
// sees no mismatch. Replacement operators must be defined once in a
// program: include this header in one source file of a test executable.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>

inline thread_local bool counting_allocations = false;
inline std::atomic<std::uint64_t> allocations_counted{0};

namespace allocation_counter {

inline void* allocate(std::size_t size, std::size_t alignment) noexcept {
  if (counting_allocations) allocations_counted.fetch_add(1, std::memory_order_relaxed);
  if (size == 0) size = 1;
  if (alignment <= alignof(std::max_align_t)) return std::malloc(size);
  // aligned_alloc wants a size that is a multiple of the alignment.
  const std::size_t rounded = (size + alignment - 1) / alignment * alignment;
  if (rounded < size) return nullptr;
  return std::aligned_alloc(alignment, rounded);
}

inline void* allocate_or_throw(std::size_t size, std::size_t alignment) {
  if (void* p = allocate(size, alignment)) return p;
  throw std::bad_alloc();
}

constexpr std::size_t plain_alignment = alignof(std::max_align_t);

}  // namespace allocation_counter

void* operator new(std::size_t size) {
  return allocation_counter::allocate_or_throw(size, allocation_counter::plain_alignment);
}
void* operator new[](std::size_t size) {
  return allocation_counter::allocate_or_throw(size, allocation_counter::plain_alignment);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return allocation_counter::allocate(size, allocation_counter::plain_alignment);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return allocation_counter::allocate(size, allocation_counter::plain_alignment);
}
void* operator new(std::size_t size, std::align_val_t alignment) {
  return allocation_counter::allocate_or_throw(size, static_cast<std::size_t>(alignment));
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
  return allocation_counter::allocate_or_throw(size, static_cast<std::size_t>(alignment));
}
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  return allocation_counter::allocate(size, static_cast<std::size_t>(alignment));
}
void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  return allocation_counter::allocate(size, static_cast<std::size_t>(alignment));
}

// Everything above came from malloc or aligned_alloc, so all of it goes
// back to free (GCC would warn of new paired with free).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
