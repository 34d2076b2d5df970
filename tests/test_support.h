// Shared helpers of the tests: watching the run end, and a fresh tone
// output on the virtual clock with a speaker that records what it plays.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "console/failure.h"
#include "tone/virtual_clock.h"
#include "tone/tone_queue.h"

// Thrown in place of ending the process.
struct RunEnded : std::runtime_error {
  RunEnded() : std::runtime_error("run ended") {}
};

// Makes every way out throw RunEnded and keeps the report text.
inline std::string& captured_report() {
  static std::string text;
  return text;
}
inline void watch_run_end() {
  captured_report().clear();
  set_process_exit([](int) { throw RunEnded(); });
  TerminationHooks hooks;
  hooks.write_report = [](const std::string& bytes) { captured_report() += bytes; };
  set_termination_hooks(hooks);
}

// The error number a call raises, 0 when it returns, -1 when it ends the
// run without an error.
template <typename F>
int error_of(F&& f) {
  try {
    f();
  } catch (const RunEnded&) {
    return failure_code() == 0 ? -1 : failure_code();
  }
  return 0;
}

// A speaker that keeps each record as the timer side takes it.
struct PlayedRecord {
  std::uint64_t period;  // timer period in which the record begins
  ToneRecord record;
};
class RecordingSpeaker final : public Speaker {
 public:
  std::vector<PlayedRecord> played;
  std::vector<std::uint64_t> offs;
  void record_started(std::uint64_t period, const ToneRecord& record) override {
    played.push_back({period, record});
  }
  void speaker_off(std::uint64_t period) override { offs.push_back(period); }
};

// A fresh tone output on its own virtual clock.
class VirtualToneTest : public ::testing::Test {
 protected:
  RecordingSpeaker speaker;
  VirtualClock clock{&speaker};
  void SetUp() override {
    watch_run_end();
    set_tone_clock(&clock);
    tone_output_reset();
  }
  void TearDown() override {
    stop_output();
    set_tone_clock(nullptr);
  }
};
