// Milliseconds of the monotonic clock, which the waits for the terminal's
// input (the cursor's answer, an Esc alone, the keyboard's decisions) are
// timed by.
#pragma once

#include <time.h>

inline long long monotonic_ms() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}
