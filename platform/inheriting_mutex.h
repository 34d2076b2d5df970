// A mutex whose holder runs at the priority of the most urgent thread
// waiting for it: the timer thread, which runs with real-time scheduling,
// shares the producers' lock of the real-time clock with ordinary threads
// (the program stopping the output, the device keeper), and a busy machine
// must not keep such a holder from running while the timer thread waits.
// (The device's callback takes no lock at all.) Works with std::lock_guard
// and std::unique_lock.
#pragma once

#include <pthread.h>

class InheritingMutex {
 public:
  InheritingMutex() {
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    // Where the system cannot do that, it is an ordinary mutex.
    pthread_mutexattr_setprotocol(&attributes, PTHREAD_PRIO_INHERIT);
    pthread_mutex_init(&mutex_, &attributes);
    pthread_mutexattr_destroy(&attributes);
  }
  ~InheritingMutex() { pthread_mutex_destroy(&mutex_); }
  InheritingMutex(const InheritingMutex&) = delete;
  InheritingMutex& operator=(const InheritingMutex&) = delete;

  void lock() { pthread_mutex_lock(&mutex_); }
  bool try_lock() { return pthread_mutex_trylock(&mutex_) == 0; }
  void unlock() { pthread_mutex_unlock(&mutex_); }

 private:
  pthread_mutex_t mutex_;
};
