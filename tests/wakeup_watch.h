// Whether the machine kept its threads on time while a real-time run
// played: a thread that sleeps a millisecond at a time and keeps the most
// that a wake-up came late. A run during which it came late by more than a
// real-time thread's margin was disturbed by the machine; a run during
// which it never did was not, and any fault in it is the program's own.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

class WakeupWatch {
 public:
  WakeupWatch() {
    thread_ = std::thread([this] {
      using Clock = std::chrono::steady_clock;
      auto due = Clock::now();
      while (!stop_) {
        due += std::chrono::milliseconds(1);
        std::this_thread::sleep_until(due);
        const auto now = Clock::now();
        const double late = std::chrono::duration<double>(now - due).count();
        most_late_ = std::max(most_late_.load(), late);
        if (late > 0.001) due = now;  // late: from here on, not catching up
      }
    });
  }
  ~WakeupWatch() { stop(); }
  WakeupWatch(const WakeupWatch&) = delete;
  WakeupWatch& operator=(const WakeupWatch&) = delete;

  void stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  // Seconds.
  double most_late() const { return most_late_; }
  // Late by more than 2 ms: as much as the margin for jitter in the
  // output's lead, which a real-time thread's wake-ups must stay within.
  bool disturbed() const { return most_late_ > 0.002; }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<double> most_late_{0.0};
  std::thread thread_;
};
