// Whether this process may run a thread first-in-first-out (root with the
// capability, or a user with a real-time allowance): a thread of the
// test's own asks, as the program's threads do.
#pragma once

#include <pthread.h>
#include <sched.h>

#include <thread>

inline bool realtime_scheduling_allowed() {
  bool allowed = false;
  std::thread probe([&] {
    sched_param param{};
    param.sched_priority = 1;
    allowed = pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) == 0;
  });
  probe.join();
  return allowed;
}
