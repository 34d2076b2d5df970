// The time base alone, on moments given to it: no thread, no real time.
#include "platform/device_time_base.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>

namespace {

using Clock = DeviceTimeBase::Clock;
constexpr double cycles_per_second = 1193180.0;
constexpr double pull_seconds = 512.0 / 48000.0;

Clock::time_point at(double seconds) {
  return Clock::time_point{} + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

TEST(DeviceTimeBase, ADeviceGoneLeavesTheCountNoFurtherThanItsOwn) {
  // A device that stands a buffer ahead from its start (a server that took
  // two buffers at once) takes the time base ahead; once it is gone, the
  // time base counts from where its own count stands, and a move of the
  // timer side while the device is followed (a sound moved up) stays in
  // that count.
  struct Case {
    const char* what;
    double ahead_cycles;  // where the device stands at every pull
    double move_cycles;
  };
  for (const Case& c : {Case{"a buffer ahead", pull_seconds * cycles_per_second, 0.0},
                        Case{"a buffer ahead, and a move", pull_seconds * cycles_per_second, 5000.0},
                        Case{"behind", -2000.0, 0.0}}) {
    SCOPED_TRACE(c.what);
    DeviceTimeBase base(at(0.0));
    base.start_following(at(0.0), pull_seconds);
    double t = 0.0;
    for (int pull = 1; pull <= 300; ++pull) {
      t = pull * pull_seconds;
      // The device's lead over the time base as the time base stands now.
      const double expected = base.cycles_at(at(t));
      const double device = t * cycles_per_second + c.ahead_cycles + c.move_cycles * (pull > 150);
      base.follow(at(t), device - expected);
      if (pull == 150) base.move_ahead(static_cast<std::int64_t>(c.move_cycles));
    }
    const double own = t * cycles_per_second + c.move_cycles;
    const double followed = base.cycles_at(at(t));
    // The device was followed.
    EXPECT_NEAR(followed, own + c.ahead_cycles, 200.0);
    base.stop_following(at(t));
    EXPECT_NEAR(base.cycles_at(at(t)), c.ahead_cycles > 0 ? own : followed, 1.0);
    // And it goes on counting from there.
    EXPECT_NEAR(base.cycles_at(at(t + 1.0)) - base.cycles_at(at(t)), cycles_per_second, 200.0);
  }
}

}  // namespace
