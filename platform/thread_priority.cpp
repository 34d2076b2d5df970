#include "platform/thread_priority.h"

#include <pthread.h>
#include <sched.h>

namespace {

// Sound servers run their own threads at 5 (PulseAudio's default) and
// above; anything real-time still comes before every ordinary thread.
constexpr int timer_priority = 4;

}  // namespace

bool ask_for_realtime_scheduling() {
  sched_param param{};
  param.sched_priority = timer_priority;
  return pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) == 0;
}

bool keep_or_ask_for_realtime_scheduling() {
  const int policy = sched_getscheduler(0);
  if (policy == SCHED_FIFO || policy == SCHED_RR) return true;
  return ask_for_realtime_scheduling();
}
