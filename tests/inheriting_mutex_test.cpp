// The mutex that lends its holder the priority of whoever waits for it.
#include "platform/inheriting_mutex.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

namespace {

// The kernel's priority of thread `tid` of this process, as /proc shows it:
// 20 for an ordinary thread at nice 0, below 0 for a real-time one.
int kernel_priority(pid_t tid) {
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/stat");
  std::string line;
  std::getline(in, line);
  // The fields after the command name, which ends with the last ')'.
  std::istringstream rest(line.substr(line.rfind(')') + 2));
  std::string field;
  for (int i = 3; i <= 18 && rest >> field; ++i) {
  }
  return std::stoi(field);
}

TEST(InheritingMutex, ItsHolderRunsAtThePriorityOfARealTimeWaiter) {
  InheritingMutex mutex;
  std::atomic<pid_t> holder_tid{0};
  std::atomic<bool> release{false};
  std::thread holder([&] {
    std::lock_guard<InheritingMutex> hold(mutex);
    holder_tid = static_cast<pid_t>(syscall(SYS_gettid));
    holder_tid.notify_all();
    release.wait(false);
  });
  holder_tid.wait(0);
  const int ordinary = kernel_priority(holder_tid);
  std::atomic<bool> allowed{false}, decided{false};
  std::thread waiter([&] {
    sched_param param{};
    param.sched_priority = 10;
    allowed = pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) == 0;
    decided = true;
    decided.notify_all();
    if (allowed) std::lock_guard<InheritingMutex> hold(mutex);
  });
  decided.wait(false);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the waiter blocks on the mutex
  const int lent = kernel_priority(holder_tid);
  release = true;
  release.notify_all();
  holder.join();
  waiter.join();
  if (!allowed) GTEST_SKIP() << "real-time scheduling is not allowed here";
  EXPECT_EQ(ordinary, 20);
  EXPECT_EQ(lent, -11) << "the holder runs at the waiter's real-time priority 10";
  // Unheld, it can be taken at once.
  EXPECT_TRUE(mutex.try_lock());
  mutex.unlock();
}

}  // namespace
