// The device callback's cost: how long one pull of 512 frames at 48 kHz
// takes through the real-time clock, its timer thread running, while one
// long note of 440 Hz and then one of 4,400 Hz sounds. Per note a device
// comes 0.2 s into it (its first pull catches the note up), plays on,
// stalls for 0.7 s three times, so that its next pull takes the note up
// where the timer side stands when the note is 1.5 s, 3.7 s and 60 s old,
// and once for 0.3 s, after which its next pull takes the note up where
// the timer side stands as well. Prints for each
// kind of pull the worst wall time and the worst processor time of the
// device's thread; every other pull counts as steady play. The device's
// thread asks for the same real-time scheduling as the timer thread, so
// that other work on the machine holds it up less.
//
//     build-test/pull_bench [oldest age in seconds, 60 by default] [square|speaker]
//
// The second argument is the voice (square by default): in the speaker
// voice every pull also sends its samples through the speaker filter.
//
// A run takes about twice the oldest age.
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/realtime_clock.h"
#include "platform/thread_priority.h"
#include "tone/tone_queue.h"
#include "tone/voice.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int rate = 48000;
constexpr int frames = 512;

double thread_cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + t.tv_nsec * 1e-9;
}

struct Worst {
  std::string what;
  double wall = 0.0;
  double cpu = 0.0;
  int pulls = 0;
  void add(double w, double c) {
    wall = std::max(wall, w);
    cpu = std::max(cpu, c);
    ++pulls;
  }
};

// A stall of the device that ends when the note is `ends_at` seconds old.
struct Stall {
  double ends_at;
  double length;
  Worst* next_pull;
};

Clock::duration seconds(double s) {
  return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(s));
}

// One note of `hz` through a device that comes and stalls as above.
void play_note(RealtimeClock& clock, int hz, double oldest, std::vector<Worst>& results) {
  const std::string pitch = std::to_string(hz) + " Hz";
  Worst steady{"steady play, " + pitch}, attach{"first pull after attach, " + pitch},
      stall{"after a 0.3 s stall, " + pitch};
  std::vector<Worst> take_overs;
  std::vector<double> ages{1.5, 3.7, oldest};
  take_overs.reserve(ages.size());
  for (double age : ages) {
    char name[80];
    std::snprintf(name, sizeof name, "take-over of a %.1f s old note, %s", age, pitch.c_str());
    take_overs.push_back(Worst{name});
  }
  std::vector<Stall> stalls{{ages[0], 0.7, &take_overs[0]}, {2.3, 0.3, &stall}, {ages[1], 0.7, &take_overs[1]},
                            {ages[2], 0.7, &take_overs[2]}};

  // 1.5 periods a unit: long enough for the oldest take-over and a second of play after it.
  append_note(static_cast<std::int16_t>(hz), static_cast<std::uint16_t>((oldest + 1.5) * 1193180.0 / 2048.0 / 1.5));
  start_output();
  const Clock::time_point began = Clock::now();
  std::this_thread::sleep_until(began + seconds(0.2));

  clock.prepare_device(rate, frames);
  clock.attach_device(rate, frames);
  std::thread device([&] {
    ask_for_realtime_scheduling();
    std::vector<std::int16_t> buffer(frames);
    Worst* kind = &attach;
    std::size_t next_stall = 0;
    Clock::time_point due = Clock::now();
    for (;;) {
      const Clock::time_point t0 = Clock::now();
      const double c0 = thread_cpu_seconds();
      clock.pull(buffer.data(), frames);
      const double c1 = thread_cpu_seconds();
      const Clock::time_point t1 = Clock::now();
      kind->add(std::chrono::duration<double>(t1 - t0).count(), c1 - c0);
      kind = &steady;
      if (next_stall == stalls.size()) {
        if (t1 >= began + seconds(oldest + 1.0)) break;
      } else if (t1 >= began + seconds(stalls[next_stall].ends_at - stalls[next_stall].length)) {
        const Stall& s = stalls[next_stall++];
        std::this_thread::sleep_until(began + seconds(s.ends_at));
        kind = s.next_pull;
        due = Clock::now();
        continue;
      }
      due += seconds(static_cast<double>(frames) / rate);
      std::this_thread::sleep_until(due);
    }
  });
  device.join();
  stop_output();
  clock.detach_device();
  results.push_back(steady);
  results.push_back(attach);
  results.push_back(stall);
  for (const Worst& w : take_overs) results.push_back(w);
}

}  // namespace

int main(int argc, char** argv) {
  const double oldest = argc > 1 ? std::atof(argv[1]) : 60.0;
  const std::optional<Voice> voice = voice_named(argc > 2 ? argv[2] : "square");
  if (oldest < 4.5 || !voice || argc > 3) {
    std::fprintf(stderr, "usage: pull_bench [oldest age in seconds, at least 4.5] [square|speaker]\n");
    return 2;
  }
  set_run_voice(*voice);  // before the device's synthesizer is made
  RealtimeClock clock;
  set_tone_clock(&clock);
  tone_output_reset();
  std::vector<Worst> results;
  for (int hz : {440, 4400}) play_note(clock, hz, oldest, results);
  set_tone_clock(nullptr);
  std::printf("voice: %s\n", *voice == Voice::speaker ? "speaker" : "square");
  std::printf("%-44s %6s %14s %14s\n", "pull", "pulls", "worst wall ms", "worst cpu ms");
  for (const Worst& w : results)
    std::printf("%-44s %6d %14.3f %14.3f\n", w.what.c_str(), w.pulls, w.wall * 1e3, w.cpu * 1e3);
  std::printf("late changes: %llu\n", static_cast<unsigned long long>(clock.late_changes()));
  return 0;
}
