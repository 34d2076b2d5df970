// What a recording of the speaker's sound says about the records played.
//
// The recording is compared with the same synthesizer's sound of the same
// records on a virtual clock (the reference), aligned at the first onset:
//
// - sound spans: stretches of sound between quiet of at least 0.25 ms below
//   -40 dB of the tone's level. Each span of the reference must be heard as
//   one span beginning and ending within 1 ms of it; a span heard in parts
//   is silence inside back-to-back notes, and sound where the reference is
//   silent is sound that was not played.
// - tones: records in a row of one pitch. A tone's pitch comes from the zero
//   crossings of the square wave inside it (within 0.1 % of the divisor's
//   frequency); where its pitch changes from the tone before, the exact
//   moment follows from the crossings on both sides, since the wave runs on
//   without a jump. Each tone must begin within 1 ms of where the records
//   put it and last its periods within 1 ms.
// - gap and rest records: the middle 0.25 ms of each below -40 dB of the
//   tone's level.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

#include "control/render.h"
#include "tone/square_synth.h"
#include "tone/tone_queue.h"

// What the timer side played: its records, and the periods in which the
// speaker went off (the output falling idle).
struct PlayedSound {
  std::vector<TakenRecord> records;
  std::vector<std::uint64_t> offs;
};

// A speaker that keeps what the timer side plays, for a run on the
// virtual clock.
class PlayedSoundSpeaker final : public Speaker {
 public:
  PlayedSound played;
  void record_started(std::uint64_t period, const ToneRecord& record) override {
    played.records.push_back({period, record});
  }
  void speaker_off(std::uint64_t period) override { played.offs.push_back(period); }
};

// One line per record, "START KIND PERIODS DIVISOR", and "off PERIOD".
inline std::string played_lines(const PlayedSound& played) {
  std::string text;
  for (const TakenRecord& t : played.records)
    text += std::to_string(t.start) + ' ' + std::to_string(t.record.kind) + ' ' + std::to_string(t.record.periods) +
            ' ' + std::to_string(t.record.divisor) + '\n';
  for (std::uint64_t off : played.offs) text += "off " + std::to_string(off) + '\n';
  return text;
}

inline bool silent_record(const ToneRecord& r) { return r.kind == 0 || r.divisor == silent_divisor; }

inline double frames_per_period(int rate) { return static_cast<double>(cycles_per_period) * rate / timer_input_hz; }

// The synthesizer's sound of `played`: sample 0 is the start of the first
// record's period; the fade after the last change is included.
inline std::vector<std::int16_t> reference_sound(const PlayedSound& played, int rate) {
  if (played.records.empty()) return {};
  const std::uint64_t first = played.records.front().start;
  SquareSynth synth(rate);
  synth.set_delay_cycles(-static_cast<std::int64_t>(first * cycles_per_period));
  std::uint64_t last = first;
  std::size_t off = 0;
  for (const TakenRecord& taken : played.records) {
    for (; off < played.offs.size() && played.offs[off] <= taken.start; ++off) synth.speaker_off(played.offs[off]);
    synth.record_started(taken.start, taken.record);
    last = std::max(last, taken.start + taken.record.periods);
  }
  for (; off < played.offs.size(); ++off) {
    synth.speaker_off(played.offs[off]);
    last = std::max(last, played.offs[off]);
  }
  std::vector<std::int16_t> samples(static_cast<std::size_t>((last - first) * frames_per_period(rate)) + rate / 10);
  synth.render(samples.data(), static_cast<int>(samples.size()));
  return samples;
}

// The level of the square wave's plateaus: the median magnitude of the
// samples above 1 % of full scale (0 for a recording without sound).
inline double plateau_level(const std::vector<std::int16_t>& x) {
  std::vector<int> loud;
  for (std::int16_t v : x)
    if (std::abs(static_cast<int>(v)) >= 328) loud.push_back(std::abs(static_cast<int>(v)));
  if (loud.empty()) return 0.0;
  std::nth_element(loud.begin(), loud.begin() + static_cast<std::ptrdiff_t>(loud.size() / 2), loud.end());
  return loud[loud.size() / 2];
}

struct Span {
  std::int64_t begin, end;  // samples: the first that sounds, the first of the quiet after
  double rise, fall;        // where the sound reaches half the level at its start and leaves it at its end
};

// Stretches of sound between runs of at least `quiet_run` samples below
// -40 dB of `level`. A start or a stop is a step between silence and the
// wave's plateau, so its exact place is where the step passes half the
// level, found between two samples.
inline std::vector<Span> sound_spans(const std::vector<std::int16_t>& x, double level, int quiet_run) {
  const double quiet = 0.01 * level, half = 0.5 * level;
  std::vector<Span> spans;
  std::int64_t quiet_since = 0;
  bool in_sound = false;
  const auto n = static_cast<std::int64_t>(x.size());
  for (std::int64_t i = 0; i < n; ++i) {
    if (std::abs(static_cast<double>(x[i])) >= quiet) {
      if (!in_sound && (spans.empty() || i - quiet_since >= quiet_run)) spans.push_back({i, i + 1, 0.0, 0.0});
      in_sound = true;
      spans.back().end = i + 1;
    } else if (in_sound) {
      in_sound = false;
      quiet_since = i;
    }
  }
  auto size = [&](std::int64_t i) { return i >= 0 && i < n ? std::abs(static_cast<double>(x[i])) : 0.0; };
  for (Span& span : spans) {
    std::int64_t i = span.begin;
    while (i < span.end && size(i) < half) ++i;
    if (i == span.end) {  // never as loud as half the level
      span.rise = static_cast<double>(span.begin);
      span.fall = static_cast<double>(span.end);
      continue;
    }
    span.rise = static_cast<double>(i - 1) + (half - size(i - 1)) / (size(i) - size(i - 1));
    i = span.end - 1;
    while (size(i) < half) --i;
    span.fall = static_cast<double>(i) + (size(i) - half) / (size(i) - size(i + 1));
  }
  return spans;
}

// Where the wave crosses zero between samples i and i + 1 (0..1): the
// root of the band-limited wave through the samples around (windowed-sinc
// interpolation), from the straight line's.
inline double zero_between(const std::vector<std::int16_t>& x, std::size_t i) {
  constexpr int reach = 16;
  const double a = x[i], b = x[i + 1];
  double u = a / (a - b);
  if (i < reach || i + reach + 1 >= x.size()) return u;
  auto wave = [&](double t) {  // t in samples from i
    double sum = 0;
    for (int k = -reach + 1; k <= reach; ++k) {
      const double d = t - k;
      const double w = std::cos(std::numbers::pi * d / (2.0 * reach));
      const double sinc = d == 0 ? 1.0 : std::sin(std::numbers::pi * d) / (std::numbers::pi * d);
      sum += x[i + k] * sinc * w * w;
    }
    return sum;
  };
  for (int step = 0; step < 4; ++step) {
    const double slope = (wave(u + 1e-3) - wave(u - 1e-3)) / 2e-3;
    if (slope == 0) break;
    u = std::clamp(u - wave(u) / slope, 0.0, 1.0);
  }
  return u;
}

// Zero crossings of the wave, in fractional samples: a crossing counts
// once the wave has gone past `threshold` on the other side; quiet of
// `quiet_run` samples below `quiet` starts afresh.
inline std::vector<double> zero_crossings(const std::vector<std::int16_t>& x, double threshold, double quiet,
                                          int quiet_run) {
  std::vector<double> at;
  int side = 0, quiet_for = 0;
  double last_zero = 0.0;
  for (std::size_t i = 1; i < x.size(); ++i) {
    const double a = x[i - 1], b = x[i];
    if ((a < 0) != (b < 0)) last_zero = static_cast<double>(i - 1) + zero_between(x, i - 1);
    quiet_for = std::abs(b) < quiet ? quiet_for + 1 : 0;
    if (quiet_for >= quiet_run) side = 0;
    if (b > threshold || b < -threshold) {
      const int now = b > 0 ? 1 : -1;
      if (side == -now) at.push_back(last_zero);
      side = now;
    }
  }
  return at;
}

// The moment in [from, to] at which a wave of half-period `h1` turns into
// one of `h2` (samples). The wave runs on without a jump, so the crossings
// before lie on one line of slope h1 and those after on one of slope h2,
// counted on; where the two meet is the moment. Of all places for the
// change, the one whose lines fit the crossings best. NaN when the
// crossings do not show such a change.
inline double pitch_change(const std::vector<double>& crossings, double from, double to, double h1, double h2) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  if (std::abs(h1 - h2) < 0.03 * std::min(h1, h2)) return nan;
  auto first = std::lower_bound(crossings.begin(), crossings.end(), from);
  auto last = std::upper_bound(crossings.begin(), crossings.end(), to);
  const std::vector<double> c(first, last);
  const std::size_t n = c.size();
  double best = std::numeric_limits<double>::infinity(), moment = nan;
  // Crossings 0..s before the change, s+1..n-1 after; two at least on each side.
  for (std::size_t s = 1; s + 2 < n; ++s) {
    double a = 0, b = 0;
    for (std::size_t k = 0; k <= s; ++k) a += c[k] - k * h1;
    for (std::size_t k = s + 1; k < n; ++k) b += c[k] - k * h2;
    a /= static_cast<double>(s + 1);
    b /= static_cast<double>(n - s - 1);
    const double t = (a / h1 - b / h2) / (1.0 / h1 - 1.0 / h2);
    if (t < c[s] || t > c[s + 1]) continue;
    double misfit = 0;
    for (std::size_t k = 0; k <= s; ++k) misfit += (c[k] - a - k * h1) * (c[k] - a - k * h1);
    for (std::size_t k = s + 1; k < n; ++k) misfit += (c[k] - b - k * h2) * (c[k] - b - k * h2);
    if (misfit < best) {
      best = misfit;
      moment = t;
    }
  }
  // Lines that miss the crossings by a tenth of a half-period show no such change.
  if (!(std::sqrt(best / static_cast<double>(n)) < 0.1 * std::min(h1, h2))) return nan;
  return moment;
}

// Half-period of the crossings in [from, to] by least squares, or NaN
// when there are fewer than three.
inline double half_period(const std::vector<double>& crossings, double from, double to) {
  auto first = std::lower_bound(crossings.begin(), crossings.end(), from);
  auto last = std::upper_bound(crossings.begin(), crossings.end(), to);
  const double n = static_cast<double>(last - first);
  if (n < 3) return std::numeric_limits<double>::quiet_NaN();
  double sum_k = 0, sum_c = 0, sum_kk = 0, sum_kc = 0, k = 0;
  for (auto it = first; it != last; ++it, ++k) {
    sum_k += k;
    sum_c += *it;
    sum_kk += k * k;
    sum_kc += k * *it;
  }
  return (n * sum_kc - sum_k * sum_c) / (n * sum_kk - sum_k * sum_k);
}

// One tone as heard: records [first, last] in a row of one divisor.
struct ToneFigure {
  std::size_t first, last;
  std::uint64_t period;
  std::uint16_t divisor;
  int periods;
  double pitch_error_percent;  // NaN: too few crossings to tell
  double start_error_ms;       // heard against where the records put it; NaN: not measured
  double length_error_ms;
};
// A gap or rest record as heard.
struct GapFigure {
  std::size_t record;
  int periods;
  double quiet_ms;   // the longest stretch below -40 dB inside it
  double middle_db;  // the peak of its middle 0.25 ms, against the tone's level
};

struct Comparison {
  std::vector<ToneFigure> tones;
  std::vector<GapFigure> gaps;
  std::vector<std::string> faults;
  std::size_t silence_faults = 0;  // of them, gap and rest records that sound; the rest are faults of time and pitch
  double level_db = 0.0;  // the heard level against the reference's
  double total_error_ms = std::numeric_limits<double>::quiet_NaN();  // first onset to last end

  // The faults, at most `most` of them, one a line.
  std::string fault_lines(std::size_t most = 10) const {
    std::string text;
    for (std::size_t i = 0; i < faults.size() && i < most; ++i) text += faults[i] + '\n';
    if (faults.size() > most) text += "... and " + std::to_string(faults.size() - most) + " more\n";
    return text;
  }
  // Worst figures: measured count, and the largest error of each kind.
  std::string summary() const {
    double pitch = 0, start = 0, length = 0, quiet = std::numeric_limits<double>::infinity();
    int pitched = 0, timed = 0;
    for (const ToneFigure& t : tones) {
      if (!std::isnan(t.pitch_error_percent)) ++pitched, pitch = std::max(pitch, std::abs(t.pitch_error_percent));
      if (!std::isnan(t.start_error_ms)) start = std::max(start, std::abs(t.start_error_ms));
      if (!std::isnan(t.length_error_ms)) ++timed, length = std::max(length, std::abs(t.length_error_ms));
    }
    for (const GapFigure& g : gaps) quiet = std::min(quiet, g.quiet_ms);
    char text[400];
    std::snprintf(text, sizeof text,
                  "%zu tones: pitch of %d within %.4f %%, onsets within %.3f ms, length of %d within %.3f ms; "
                  "total %+.3f ms; level %+.1f dB",
                  tones.size(), pitched, pitch, start, timed, length, total_error_ms, level_db);
    std::string s = text;
    if (!gaps.empty()) {
      std::snprintf(text, sizeof text, "; %zu gaps, each quiet for at least %.3f ms", gaps.size(), quiet);
      s += text;
    }
    return s;
  }
  // Every tone and gap, one a line.
  std::string table() const {
    std::string s;
    char line[200];
    for (const ToneFigure& t : tones) {
      std::snprintf(line, sizeof line, "tone records %zu-%zu period %llu divisor %u (%.1f Hz) %d periods: pitch %+.4f %%, "
                    "start %+.3f ms, length %+.3f ms\n", t.first, t.last, static_cast<unsigned long long>(t.period),
                    t.divisor, static_cast<double>(timer_input_hz) / t.divisor, t.periods, t.pitch_error_percent,
                    t.start_error_ms, t.length_error_ms);
      s += line;
    }
    for (const GapFigure& g : gaps) {
      std::snprintf(line, sizeof line, "gap record %zu, %d periods: quiet %.3f ms, middle %.1f dB\n", g.record,
                    g.periods, g.quiet_ms, g.middle_db);
      s += line;
    }
    return s;
  }
};

inline Comparison compare_with_records(const std::vector<std::int16_t>& heard, const PlayedSound& played, int rate) {
  Comparison result;
  const double ms = 1000.0 / rate, tolerance = rate / 1000.0, fpp = frames_per_period(rate);
  const int quiet_run = static_cast<int>(std::lround(0.00025 * rate));
  auto fault = [&](const char* format, auto... values) {
    char text[300];
    std::snprintf(text, sizeof text, format, values...);
    result.faults.push_back(text);
  };
  const std::vector<std::int16_t> reference = reference_sound(played, rate);
  const double ref_level = plateau_level(reference), level = plateau_level(heard);
  if (ref_level == 0.0) {
    result.faults.push_back("the records make no sound");
    return result;
  }
  if (level == 0.0) {
    result.faults.push_back("nothing was heard");
    return result;
  }
  result.level_db = 20.0 * std::log10(level / ref_level);
  const std::vector<Span> ref_spans = sound_spans(reference, ref_level, quiet_run);
  const std::vector<Span> spans = sound_spans(heard, level, quiet_run);
  const std::vector<double> crossings = zero_crossings(heard, 0.3 * level, 0.01 * level, quiet_run);
  const std::uint64_t first_period = played.records.front().start;
  auto sample_of = [&](std::uint64_t period) { return static_cast<double>(period - first_period) * fpp; };
  auto half_of = [&](std::uint16_t divisor) { return divisor / 2.0 * rate / timer_input_hz; };

  // Tones: records in a row of one divisor, back to back.
  const std::vector<TakenRecord>& records = played.records;
  std::vector<ToneFigure> tones;
  for (std::size_t i = 0; i < records.size(); ++i) {
    const TakenRecord& r = records[i];
    if (silent_record(r.record)) continue;
    if (!tones.empty() && tones.back().last + 1 == i && tones.back().divisor == r.record.divisor &&
        tones.back().period + tones.back().periods == r.start &&
        std::none_of(played.offs.begin(), played.offs.end(), [&](std::uint64_t off) { return off == r.start; })) {
      tones.back().last = i;
      tones.back().periods += r.record.periods;
      continue;
    }
    tones.push_back({i, i, r.start, r.record.divisor, r.record.periods, NAN, NAN, NAN});
  }

  // Heard sample = reference sample + offset: the first onset heard is
  // where the first tone begins; or, when the first tones were not heard
  // at all, where the first tone of the pitch heard first begins. Times are
  // told from where the first record is heard.
  double offset = spans[0].rise - ref_spans[0].rise;
  const double first_heard =
      half_period(crossings, spans[0].begin + 0.5 * tolerance, spans[0].begin + 4.5 * tolerance);
  auto pitch_heard_first = [&](const ToneFigure& t) { return std::abs(half_of(t.divisor) / first_heard - 1.0) < 0.01; };
  if (!std::isnan(first_heard) && !tones.empty() && !pitch_heard_first(tones[0])) {
    for (std::size_t k = 1; k < tones.size() && k < 20; ++k) {
      if (!pitch_heard_first(tones[k])) continue;
      offset = spans[0].rise - (ref_spans[0].rise + sample_of(tones[k].period));
      fault("the first %.3f ms were not heard: the sound began with records %zu-%zu", sample_of(tones[k].period) * ms,
            tones[k].first, tones[k].last);
      break;
    }
  }
  const double onset = ref_spans[0].rise + offset;
  auto at_ms = [&](double sample) { return (sample - onset) * ms; };

  // Spans: each one heard whole, as one, where it was played.
  std::vector<std::vector<std::size_t>> parts(ref_spans.size());
  std::vector<bool> explained(spans.size(), false);
  for (std::size_t r = 0; r < ref_spans.size(); ++r) {
    const double begin = ref_spans[r].begin + offset, end = ref_spans[r].end + offset;
    for (std::size_t h = 0; h < spans.size(); ++h) {
      if (spans[h].end > begin && spans[h].begin < end) {
        parts[r].push_back(h);
        explained[h] = true;
      }
    }
  }
  // One heard span over two of the reference: the quiet between was not heard.
  auto joined = [&](std::size_t r) { return r > 0 && !parts[r].empty() && !parts[r - 1].empty() && parts[r].front() == parts[r - 1].back(); };
  std::vector<double> heard_begin(ref_spans.size(), NAN), heard_end(ref_spans.size(), NAN);
  for (std::size_t r = 0; r < ref_spans.size(); ++r) {
    const double begin = ref_spans[r].rise + offset, end = ref_spans[r].fall + offset;
    const std::vector<std::size_t>& p = parts[r];
    if (p.empty()) {
      fault("the sound from %.3f ms, %.3f ms long, was not heard", at_ms(begin), (end - begin) * ms);
      continue;
    }
    if (joined(r))
      fault("no quiet between the sounds from %.3f and from %.3f ms", at_ms(ref_spans[r - 1].rise + offset), at_ms(begin));
    else
      heard_begin[r] = spans[p.front()].rise;
    if (r + 1 >= ref_spans.size() || !joined(r + 1)) heard_end[r] = spans[p.back()].fall;
    for (std::size_t i = 1; i < p.size(); ++i)
      fault("silence inside the sound from %.3f ms: quiet from %.3f ms for %.3f ms", at_ms(begin),
            at_ms(static_cast<double>(spans[p[i - 1]].end)),
            static_cast<double>(spans[p[i]].begin - spans[p[i - 1]].end) * ms);
    if (std::abs(heard_begin[r] - begin) > tolerance)
      fault("the sound from %.3f ms begins %+.3f ms from where it should", at_ms(begin), (heard_begin[r] - begin) * ms);
    if (std::abs(heard_end[r] - end) > tolerance)
      fault("the sound from %.3f ms ends %+.3f ms from where it should", at_ms(begin), (heard_end[r] - end) * ms);
  }
  for (std::size_t h = 0; h < spans.size(); ++h)
    if (!explained[h])
      fault("a sound where nothing was played: from %.3f ms, %.3f ms long", at_ms(static_cast<double>(spans[h].begin)),
            static_cast<double>(spans[h].end - spans[h].begin) * ms);
  if (!std::isnan(heard_end.back()))
    result.total_error_ms = (heard_end.back() - (ref_spans.back().fall + offset)) * ms;
  auto span_of = [&](double sample) {  // the reference span that holds a sample
    auto it = std::upper_bound(ref_spans.begin(), ref_spans.end(), sample,
                               [](double s, const Span& span) { return s < static_cast<double>(span.begin); });
    return it == ref_spans.begin() ? std::size_t{0} : static_cast<std::size_t>(it - ref_spans.begin() - 1);
  };

  std::vector<double> starts, ends;  // heard, NaN where not measured
  std::vector<bool> unheard;          // quiet all through
  double drift = 0.0;                 // how much later than the records the last start was heard
  for (std::size_t k = 0; k < tones.size(); ++k) {
    ToneFigure& t = tones[k];
    const double begin = sample_of(t.period), end = sample_of(t.period + t.periods);
    const double h = half_of(t.divisor);
    int loudest = 0;
    for (auto i = static_cast<std::int64_t>(begin + offset + drift); i < static_cast<std::int64_t>(end + offset + drift); ++i)
      if (i >= 0 && i < static_cast<std::int64_t>(heard.size())) loudest = std::max(loudest, std::abs(static_cast<int>(heard[i])));
    unheard.push_back(loudest < 0.01 * level);
    if (unheard.back()) {
      starts.push_back(NAN);
      ends.push_back(NAN);
      continue;
    }
    // The start: an onset after quiet, or a change of pitch. Within a span
    // each change is looked for where the one before was heard.
    const std::size_t r = span_of(begin + quiet_run);  // a span begins at the first whole sample
    double start = NAN;
    if (std::abs(ref_spans[r].rise - begin) <= quiet_run && !std::isnan(heard_begin[r])) {
      start = heard_begin[r] - (ref_spans[r].rise - begin);
    } else if (k > 0) {
      // Right after the tone before, or after a gap too short to fall
      // quiet: the wave runs on at the pitch before until this one begins.
      const ToneFigure& before = tones[k - 1];
      const double h1 = half_of(before.divisor);
      const double near = begin + offset + drift;
      const double reach = 5.0 * tolerance;
      start = pitch_change(crossings, near - std::min(reach, 0.8 * (begin - sample_of(before.period))),
                           near + std::min(reach, 0.8 * (end - begin)), h1, h);
    }
    if (!std::isnan(start) && std::abs(start - begin - offset) < 10.0 * tolerance) drift = start - begin - offset;
    starts.push_back(start);
    const double measured = half_period(crossings, begin + offset + drift + tolerance, end + offset + drift - tolerance);
    if (!std::isnan(measured)) t.pitch_error_percent = (h / measured - 1.0) * 100.0;
    // The end, where no tone follows at once: the end of its span, when
    // the span ends with it (after the same settling as the reference's).
    double end_at = NAN;
    const bool followed = k + 1 < tones.size() && tones[k + 1].period == t.period + t.periods;
    if (!followed && std::abs(ref_spans[r].fall - end) < 4.0 * tolerance)
      end_at = heard_end[r] - (ref_spans[r].fall - end);
    ends.push_back(end_at);
  }
  for (std::size_t k = 0; k < tones.size(); ++k) {
    ToneFigure& t = tones[k];
    const double begin = sample_of(t.period) + offset, end = sample_of(t.period + t.periods) + offset;
    if (!std::isnan(starts[k])) t.start_error_ms = (starts[k] - begin) * ms;
    double heard_to = ends[k];
    if (k + 1 < tones.size() && tones[k + 1].period == t.period + t.periods && !std::isnan(starts[k + 1]))
      heard_to = starts[k + 1];
    if (!std::isnan(starts[k]) && !std::isnan(heard_to)) t.length_error_ms = ((heard_to - starts[k]) - (end - begin)) * ms;
    const double hz = static_cast<double>(timer_input_hz) / t.divisor;
    if (unheard[k]) {
      fault("records %zu-%zu (%.1f Hz from %.3f ms, %.3f ms long): not heard", t.first, t.last, hz, at_ms(begin),
            (end - begin) * ms);
      continue;
    }
    if (std::abs(t.pitch_error_percent) > 0.1)
      fault("records %zu-%zu (%.1f Hz from %.3f ms): heard at %.2f Hz, %+.3f %%", t.first, t.last, hz, at_ms(begin),
            hz * (1 + t.pitch_error_percent / 100), t.pitch_error_percent);
    if (std::abs(t.start_error_ms) > 1.0)
      fault("records %zu-%zu (%.1f Hz from %.3f ms): heard from %+.3f ms of that", t.first, t.last, hz, at_ms(begin),
            t.start_error_ms);
    if (std::abs(t.length_error_ms) > 1.0)
      fault("records %zu-%zu (%.1f Hz from %.3f ms, %d periods = %.3f ms): heard %+.3f ms of that long", t.first,
            t.last, hz, at_ms(begin), t.periods, t.periods * fpp * ms, t.length_error_ms);
  }
  result.tones = tones;

  // Gap and rest records: quiet inside each.
  for (std::size_t i = 0; i < records.size(); ++i) {
    if (!silent_record(records[i].record)) continue;
    const auto from = static_cast<std::int64_t>(std::ceil(sample_of(records[i].start) + offset));
    const auto to = static_cast<std::int64_t>(sample_of(records[i].start + records[i].record.periods) + offset);
    int run = 0, longest = 0;
    for (std::int64_t s = std::max<std::int64_t>(from, 0); s < to && s < static_cast<std::int64_t>(heard.size()); ++s) {
      run = std::abs(static_cast<double>(heard[s])) < 0.01 * level ? run + 1 : 0;
      longest = std::max(longest, run);
    }
    const std::int64_t middle = (from + to) / 2;
    int loudest = 0;
    for (std::int64_t s = middle - quiet_run / 2; s < middle + quiet_run / 2; ++s)
      if (s >= 0 && s < static_cast<std::int64_t>(heard.size())) loudest = std::max(loudest, std::abs(static_cast<int>(heard[s])));
    const GapFigure g{i, records[i].record.periods, longest * ms,
                      loudest == 0 ? -std::numeric_limits<double>::infinity() : 20.0 * std::log10(loudest / level)};
    if (loudest >= 0.01 * level) {
      ++result.silence_faults;
      fault("record %zu (silent, %d periods from %.3f ms) sounds: its middle 0.25 ms peaks at %.1f dB, quiet for "
            "%.3f ms at most", i, g.periods, at_ms(static_cast<double>(from)), g.middle_db, g.quiet_ms);
    }
    result.gaps.push_back(g);
  }
  return result;
}
