// The allocation counter's operators: each form of operator new counts
// once while counting is on and gives memory aligned as asked, and each
// goes back through its matching delete, which the sanitizer build checks
// for a mismatch (the forms the counter left out once went to the
// sanitizer's own new and came back through free).
#include "tests/allocation_counter.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace {

struct Form {
  std::string name;
  std::size_t alignment;
  std::function<void*()> allocate;
  std::function<void(void*)> release;
};

constexpr std::size_t size = 100;
constexpr std::size_t wide = 256;  // beyond what malloc aligns to
const std::align_val_t wide_alignment{wide};

// Calls of the operators themselves, which the compiler may not leave out
// as it may a new-expression whose memory is not used.
std::vector<Form> forms() {
  const std::size_t plain = alignof(std::max_align_t);
  return {
      {"new / delete", plain, [] { return ::operator new(size); }, [](void* p) { ::operator delete(p); }},
      {"new / sized delete", plain, [] { return ::operator new(size); }, [](void* p) { ::operator delete(p, size); }},
      {"new[] / delete[]", plain, [] { return ::operator new[](size); }, [](void* p) { ::operator delete[](p); }},
      {"new[] / sized delete[]", plain, [] { return ::operator new[](size); },
       [](void* p) { ::operator delete[](p, size); }},
      // A delete-expression gives what a nothrow new took to the plain
      // delete; the nothrow delete is for a constructor that threw.
      {"nothrow new / delete", plain, [] { return ::operator new(size, std::nothrow); },
       [](void* p) { ::operator delete(p); }},
      {"nothrow new / nothrow delete", plain, [] { return ::operator new(size, std::nothrow); },
       [](void* p) { ::operator delete(p, std::nothrow); }},
      {"nothrow new[] / delete[]", plain, [] { return ::operator new[](size, std::nothrow); },
       [](void* p) { ::operator delete[](p); }},
      {"nothrow new[] / nothrow delete[]", plain, [] { return ::operator new[](size, std::nothrow); },
       [](void* p) { ::operator delete[](p, std::nothrow); }},
      {"aligned new / delete", wide, [] { return ::operator new(size, wide_alignment); },
       [](void* p) { ::operator delete(p, wide_alignment); }},
      {"aligned new / sized delete", wide, [] { return ::operator new(size, wide_alignment); },
       [](void* p) { ::operator delete(p, size, wide_alignment); }},
      {"aligned new[] / delete[]", wide, [] { return ::operator new[](size, wide_alignment); },
       [](void* p) { ::operator delete[](p, wide_alignment); }},
      {"aligned new[] / sized delete[]", wide, [] { return ::operator new[](size, wide_alignment); },
       [](void* p) { ::operator delete[](p, size, wide_alignment); }},
      {"aligned nothrow new / delete", wide, [] { return ::operator new(size, wide_alignment, std::nothrow); },
       [](void* p) { ::operator delete(p, wide_alignment); }},
      {"aligned nothrow new / nothrow delete", wide,
       [] { return ::operator new(size, wide_alignment, std::nothrow); },
       [](void* p) { ::operator delete(p, wide_alignment, std::nothrow); }},
      {"aligned nothrow new[] / delete[]", wide, [] { return ::operator new[](size, wide_alignment, std::nothrow); },
       [](void* p) { ::operator delete[](p, wide_alignment); }},
      {"aligned nothrow new[] / nothrow delete[]", wide,
       [] { return ::operator new[](size, wide_alignment, std::nothrow); },
       [](void* p) { ::operator delete[](p, wide_alignment, std::nothrow); }},
  };
}

TEST(AllocationCounter, EveryFormCountsOnceWhileCountingAndGivesAlignedMemoryBack) {
  for (const Form& form : forms()) {
    SCOPED_TRACE(form.name);
    const std::uint64_t before = allocations_counted.load();
    counting_allocations = true;
    void* p = form.allocate();
    counting_allocations = false;
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(allocations_counted.load() - before, 1u);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % form.alignment, 0u);
    static_cast<volatile char*>(p)[size - 1] = 1;  // the whole size is usable
    form.release(p);

    void* uncounted = form.allocate();
    EXPECT_EQ(allocations_counted.load() - before, 1u) << "counted while counting was off";
    form.release(uncounted);
  }
}

TEST(AllocationCounter, SizesNotAMultipleOfTheAlignmentAndZeroGetMemory) {
  for (const std::size_t asked : {std::size_t{0}, std::size_t{1}, wide + 1}) {
    SCOPED_TRACE(asked);
    void* p = ::operator new(asked, wide_alignment);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % wide, 0u);
    if (asked > 0) static_cast<volatile char*>(p)[asked - 1] = 1;
    ::operator delete(p, asked, wide_alignment);
    void* q = ::operator new(asked);
    EXPECT_NE(q, nullptr);
    ::operator delete(q);
  }
}

}  // namespace
