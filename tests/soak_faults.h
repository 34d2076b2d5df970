// Slips and dropouts in a long recording of the speaker's sound, against
// the records the run played (the reference of tests/tone_analysis.h).
//
// Every place where the sound visibly changes is a boundary: a sound span
// beginning or ending (between quiet of at least 0.25 ms) and a change of
// pitch inside a span. Each is measured in the recording the same way as
// in the reference, and its distance from its place is told after aligning
// the two on the first onset. A boundary more than 0.1 ms from where the
// boundary before it stood is a slip: from there on the sound runs that
// much earlier or later (a timer period lost or gained moves it by 82.4
// samples at 48,000 Hz). Boundaries are looked for where the slips so far
// put them, so a slip moves nothing after it.
//
// A dropout is quiet of at least 0.25 ms inside a span that sounds in the
// reference, or a span that was not heard at all: the sound stream ran dry.
// The sound after the quiet may go on within the span's time (samples
// lost) or later, for as long as was left of the span (the rest late, which
// the next boundary tells as a slip as well). A span that begins late after
// quiet is a slip of its onset. Quiet between two spans that was not
// heard, and sound where none was played, are counted apart.
//
// A dropout whose sound comes back in its place costs what the quiet
// covered; one after which the sound stays shifted costs more: the
// boundary 50 ms or more after it (after the first of several within that
// time) that stands more than 0.1 ms from where the sound stood before it
// counts the dropout as shifted.
//
// The run may have been stopped in the middle of its records (a key, the
// end of the program): the records after the last sound heard are not
// looked at, nor the end of that sound.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "tests/tone_analysis.h"

struct SoakFault {
  enum Kind { slip, dropout, quiet_lost, extra_sound } kind;
  double at_ms;         // where the records put it, from the first onset
  std::size_t record;   // the record sounding there
  double samples;       // slip: how far it moved (+ later); dropout: quiet heard; quiet lost: quiet not heard
  double from_place_ms;  // slip: how far the boundary is from its place now
};

struct SoakCount {
  std::size_t boundaries = 0;  // measured
  std::size_t off_place = 0;   // of them, more than 0.1 ms from their place
  std::size_t slips = 0, dropouts = 0, quiet_lost = 0, extra_sounds = 0;
  std::size_t shifted_dropouts = 0;  // after which the sound stayed off its place
  double worst_ms = 0.0;       // the boundary farthest from its place
  double last_ms = 0.0;        // where the last boundary measured stood
  double heard_ms = 0.0;       // from the first onset to the last boundary looked at
  std::vector<SoakFault> faults;
  std::string problem;         // nothing to compare ("" when compared)
};

inline const char* soak_fault_name(SoakFault::Kind kind) {
  switch (kind) {
    case SoakFault::slip: return "slip";
    case SoakFault::dropout: return "dropout";
    case SoakFault::quiet_lost: return "quiet lost";
    case SoakFault::extra_sound: return "extra sound";
  }
  return "";
}

inline SoakCount count_soak_faults(const std::vector<std::int16_t>& heard, const PlayedSound& played, int rate) {
  SoakCount count;
  const double fpp = frames_per_period(rate), ms = 1000.0 / rate, slip_limit = 0.0001 * rate, tolerance = 0.001 * rate;
  const int quiet_run = static_cast<int>(std::lround(0.00025 * rate));
  const std::vector<std::int16_t> reference = reference_sound(played, rate);
  const double ref_level = plateau_level(reference), level = plateau_level(heard);
  if (ref_level == 0.0) count.problem = "the records make no sound";
  if (level == 0.0) count.problem = "nothing was heard";
  if (!count.problem.empty()) return count;
  const std::vector<Span> ref = sound_spans(reference, ref_level, quiet_run);
  const std::vector<Span> h = sound_spans(heard, level, quiet_run);
  const std::vector<double> ref_crossings = zero_crossings(reference, 0.3 * ref_level, 0.01 * ref_level, quiet_run);
  const std::vector<double> crossings = zero_crossings(heard, 0.3 * level, 0.01 * level, quiet_run);
  const std::vector<TakenRecord>& records = played.records;
  const std::uint64_t first_period = records.front().start;
  auto sample_of = [&](std::uint64_t period) { return static_cast<double>(period - first_period) * fpp; };
  auto half_of = [&](std::uint16_t divisor) { return divisor / 2.0 * rate / timer_input_hz; };
  auto record_at = [&](double sample) {  // the last record that begins at or before a reference sample
    std::size_t lo = 0, hi = records.size();
    while (hi - lo > 1) {
      const std::size_t mid = (lo + hi) / 2;
      (sample_of(records[mid].start) <= sample + 1.0 ? lo : hi) = mid;
    }
    return lo;
  };

  // Changes of pitch: a sounding record right after one of another pitch,
  // placed in the reference by the same fit that finds them when heard.
  struct Change {
    double place;  // reference sample
    double h1, h2, reach_before, reach_after;
    std::size_t record;
  };
  std::vector<Change> changes;
  for (std::size_t i = 1; i < records.size(); ++i) {
    const TakenRecord &a = records[i - 1], &b = records[i];
    if (silent_record(a.record) || silent_record(b.record) || a.record.divisor == b.record.divisor) continue;
    if (a.start + a.record.periods != b.start) continue;
    bool off = false;
    for (std::uint64_t o : played.offs) off = off || o == b.start;
    if (off) continue;
    std::size_t tone_from = i - 1;  // the tone before: its records of the same pitch in a row
    while (tone_from > 0 && records[tone_from - 1].record.divisor == a.record.divisor &&
           records[tone_from - 1].start + records[tone_from - 1].record.periods == records[tone_from].start)
      --tone_from;
    std::size_t tone_to = i;
    while (tone_to + 1 < records.size() && records[tone_to + 1].record.divisor == b.record.divisor &&
           records[tone_to].start + records[tone_to].record.periods == records[tone_to + 1].start)
      ++tone_to;
    const double at = sample_of(b.start);
    const double reach_before = std::min(5.0 * rate / 1000, 0.8 * (at - sample_of(records[tone_from].start)));
    const double reach_after =
        std::min(5.0 * rate / 1000, 0.8 * (sample_of(records[tone_to].start + records[tone_to].record.periods) - at));
    const double h1 = half_of(a.record.divisor), h2 = half_of(b.record.divisor);
    const double place = pitch_change(ref_crossings, at - reach_before, at + reach_after, h1, h2);
    if (!std::isnan(place)) changes.push_back({place, h1, h2, reach_before, reach_after, i});
  }

  // Heard sample = reference sample + offset + drift.
  const double offset = h[0].rise - ref[0].rise;
  double drift = 0.0;
  auto at_ms = [&](double ref_sample) { return (ref_sample - ref[0].rise) * ms; };
  // A dropout waiting for the boundary that tells whether the sound came
  // back in its place: from where, and where the sound stood before it.
  bool dropout_watched = false;
  double dropout_at = 0.0, place_before_dropout = 0.0;
  const double back_within = 0.05 * rate;
  auto fault = [&](SoakFault::Kind kind, double ref_sample, double samples, double from_place) {
    count.faults.push_back({kind, at_ms(ref_sample), record_at(ref_sample), samples, from_place * ms});
    if (kind == SoakFault::dropout && !dropout_watched) {
      dropout_watched = true;
      dropout_at = ref_sample;
      place_before_dropout = drift;
    }
  };
  auto boundary = [&](double ref_sample, double heard_sample) {
    const double from_place = heard_sample - ref_sample - offset;
    if (dropout_watched && ref_sample >= dropout_at + back_within) {
      dropout_watched = false;
      if (std::abs(from_place - place_before_dropout) > slip_limit) ++count.shifted_dropouts;
    }
    ++count.boundaries;
    if (std::abs(from_place) > slip_limit) ++count.off_place;
    if (std::abs(from_place) * ms > std::abs(count.worst_ms)) count.worst_ms = from_place * ms;
    if (std::abs(from_place - drift) > slip_limit) {
      ++count.slips;
      fault(SoakFault::slip, ref_sample, from_place - drift, from_place);
    }
    drift = from_place;
    count.last_ms = from_place * ms;
    count.heard_ms = at_ms(ref_sample);
  };

  const std::size_t m = h.size();
  const double heard_end = h.back().fall;  // the run stopped here, or its sound ended
  std::size_t j = 0;                       // the heard span of the reference span at hand
  std::size_t next_change = 0;
  bool carried = false;  // heard span j began with the reference span before
  for (std::size_t r = 0; r < ref.size(); ++r) {
    const double expected_rise = ref[r].rise + offset + drift;
    const double expected_fall = ref[r].fall + offset + drift;
    if (expected_rise >= heard_end) break;
    while (next_change < changes.size() && changes[next_change].place < ref[r].rise) ++next_change;
    // Sound before its place (beyond three periods) that belongs to nothing.
    if (!carried)
      while (j < m && h[j].fall < expected_rise - 3.0 * fpp) {
        ++count.extra_sounds;
        fault(SoakFault::extra_sound, h[j].rise - offset - drift, h[j].fall - h[j].rise, 0.0);
        ++j;
      }
    if (j >= m) break;
    if (carried) {
      carried = false;  // the onset is hidden in the sound before
    } else if (h[j].rise < expected_fall) {
      // Its onset, however late: a sound that began late after quiet is
      // late from there on, or back in place at the next boundary.
      boundary(ref[r].rise, h[j].rise);
    } else {
      ++count.dropouts;
      fault(SoakFault::dropout, ref[r].rise, ref[r].fall - ref[r].rise, 0.0);
      continue;
    }
    // The heard spans that make this one: after quiet inside it, the sound
    // goes on within its time (samples lost), or later but for as long as
    // was left of it (the rest came late).
    std::size_t last = j;
    double sounded = h[j].fall - h[j].rise;
    const double length = ref[r].fall - ref[r].rise;
    while (last + 1 < m) {
      const double next_length = h[last + 1].fall - h[last + 1].rise;
      bool part = h[last + 1].rise < ref[r].fall + offset + drift - 0.5 * fpp;
      if (!part && r + 1 < ref.size() && length - sounded > tolerance) {
        const double as_rest = std::abs(sounded + next_length - length);
        const double as_next = std::abs(next_length - (ref[r + 1].fall - ref[r + 1].rise));
        part = as_rest < 0.5 * tolerance && as_rest < as_next;
      }
      if (!part) break;
      sounded += next_length;
      ++last;
    }
    // Its changes of pitch, and the quiet where the sound broke off.
    double widen = 0.0;  // after quiet inside, the sound may go on later by as much
    auto take_quiet_before = [&](double until) {
      for (; j < last && h[j].fall <= until; ++j) {
        const double quiet = static_cast<double>(h[j + 1].begin - h[j].end);
        ++count.dropouts;
        fault(SoakFault::dropout, static_cast<double>(h[j].end) - offset - drift, quiet, 0.0);
        widen += quiet;
      }
    };
    for (; next_change < changes.size() && changes[next_change].place < ref[r].fall; ++next_change) {
      const Change& c = changes[next_change];
      const double expected = c.place + offset + drift;
      if (expected + c.reach_after >= heard_end) break;
      take_quiet_before(expected);
      const double heard_at = pitch_change(crossings, expected - c.reach_before, expected + c.reach_after + widen,
                                           c.h1, c.h2);
      if (std::isnan(heard_at)) continue;
      boundary(c.place, heard_at);
      widen = 0.0;
    }
    take_quiet_before(std::numeric_limits<double>::infinity());
    // The end: where heard span j ends, unless it runs on over the next
    // span (the quiet between was not heard) or the run stopped in it.
    if (r + 1 < ref.size() &&
        h[j].fall > ref[r + 1].rise + offset + drift + widen + 0.5 * (ref[r + 1].fall - ref[r + 1].rise)) {
      ++count.quiet_lost;
      fault(SoakFault::quiet_lost, ref[r].fall, ref[r + 1].rise - ref[r].fall, 0.0);
      carried = true;
      continue;
    }
    if (j + 1 >= m) break;  // the last sound heard: the run may have stopped in it
    boundary(ref[r].fall, h[j].fall);
    ++j;
  }
  return count;
}

// The first `most` faults, one a line.
inline std::string soak_fault_lines(const SoakCount& count, std::size_t most) {
  std::string text;
  char line[200];
  for (std::size_t i = 0; i < count.faults.size() && i < most; ++i) {
    const SoakFault& f = count.faults[i];
    if (f.kind == SoakFault::slip)
      std::snprintf(line, sizeof line, "slip at %.3f s, record %zu: %+.1f samples, now %+.3f ms from its place",
                    f.at_ms / 1000, f.record, f.samples, f.from_place_ms);
    else
      std::snprintf(line, sizeof line, "%s at %.3f s, record %zu: %.1f samples", soak_fault_name(f.kind),
                    f.at_ms / 1000, f.record, f.samples);
    text += line;
    text += '\n';
  }
  return text;
}
