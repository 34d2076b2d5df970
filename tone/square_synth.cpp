#include "tone/square_synth.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace {

constexpr int half_width = SquareSynth::step_half_width;
constexpr int taps = 2 * half_width;
// Sub-sample positions of the step table; between two of them the taps
// are interpolated linearly.
constexpr int phases = 512;
// Cut-off of the step's low-pass filter and the Kaiser window's shape, as
// fractions of the sample rate: the pass band reaches about 0.40 of the
// rate, and everything from half the rate on is some 90 dB down, so no
// harmonic above half the rate comes back down as an audible alias.
constexpr double cutoff = 0.44;
constexpr double kaiser_beta = 9.0;
constexpr std::size_t ring_size = 1024;
// Sample positions index the ring by their low bits.
static_assert((ring_size & (ring_size - 1)) == 0, "the ring size must be a power of two");
constexpr int longest_chunk = static_cast<int>(ring_size) - 2 * taps;
constexpr double pi = std::numbers::pi;

double bessel_i0(double x) {
  double sum = 1.0, term = 1.0;
  for (int k = 1; k < 60; ++k) {
    term *= (x / (2.0 * k)) * (x / (2.0 * k));
    sum += term;
    if (term < sum * 1e-17) break;
  }
  return sum;
}

// The impulse of a unit step at each of phases + 1 sub-sample positions:
// row p holds, for a step at fraction p / phases of a sample, how much each
// of the taps samples around it rises. Every row adds up to 1 exactly in
// the sense that the last tap takes what the window leaves over.
std::vector<float> build_step_table() {
  // The windowed sinc integrated on a fine grid over its support -H..H.
  const int grid = taps * phases;
  std::vector<double> step(grid + 1);
  step[0] = 0.0;
  const double norm = bessel_i0(kaiser_beta);
  for (int j = 0; j < grid; ++j) {
    double t = -half_width + (j + 0.5) / phases;
    double u = t / half_width;
    double window = bessel_i0(kaiser_beta * std::sqrt(std::max(0.0, 1.0 - u * u))) / norm;
    double x = 2.0 * cutoff * t;
    double sinc = x == 0.0 ? 1.0 : std::sin(pi * x) / (pi * x);
    step[j + 1] = step[j] + 2.0 * cutoff * sinc * window / phases;
  }
  for (double& s : step) s /= step[grid];

  std::vector<float> table(static_cast<std::size_t>(phases + 1) * taps);
  for (int p = 0; p <= phases; ++p) {
    // Tap k is the sample at k - (H - 1) - fraction from the step.
    double before = 0.0;
    for (int k = 0; k < taps; ++k) {
      double after = k == taps - 1 ? 1.0 : step[(k + 1) * phases - p];
      table[static_cast<std::size_t>(p) * taps + k] = static_cast<float>(after - before);
      before = after;
    }
  }
  return table;
}

const std::vector<float>& step_table() {
  static const std::vector<float> table = build_step_table();
  return table;
}

// Integer division rounding towards minus infinity.
std::int64_t floor_div(std::int64_t a, std::int64_t b, std::int64_t* remainder) {
  std::int64_t q = a / b, r = a % b;
  if (r < 0) {
    q -= 1;
    r += b;
  }
  *remainder = r;
  return q;
}

constexpr double unlimited = std::numeric_limits<double>::infinity();

}  // namespace

SquareSynth::SquareSynth(int rate, Voice voice)
    : rate_(rate), filtered_(voice == Voice::speaker), filter_(rate), ring_(ring_size, 0.0) {
  step_table();
}

void SquareSynth::reserve_changes(std::size_t changes) { changes_.reserve(changes); }

void SquareSynth::restart(std::int64_t first_sample, std::int64_t delay) {
  changes_.clear();
  next_change_ = 0;
  sounding_ = false;
  high_ = true;
  half_period_ = 0.0;
  stopped_progress_ = 0.0;
  std::fill(ring_.begin(), ring_.end(), 0.0);
  next_sample_ = first_sample;
  settled_from_ = first_sample;
  rest_at_ = -1;
  integral_ = 0.0;
  filter_.reset();
  delay_ = delay;
  // The first cycle that sounds at or after the first sample.
  std::int64_t remainder;
  const std::int64_t cycle = floor_div(first_sample * timer_input_hz, rate_, &remainder) - delay;
  start_segment(cycle + (remainder != 0 ? 1 : 0), 0.0);
}

void SquareSynth::set_delay_cycles(std::int64_t delay) {
  delay_ = delay;
  std::int64_t remainder;
  segment_whole_ = floor_div((segment_start_ + delay_) * rate_, timer_input_hz, &remainder);
  segment_fraction_ = static_cast<double>(remainder);
}

void SquareSynth::record_started(std::uint64_t period, const ToneRecord& record) {
  add_change(period, record.divisor == silent_divisor ? 0 : record.divisor);
}

void SquareSynth::speaker_off(std::uint64_t period) { add_change(period, 0); }

void SquareSynth::add_change(std::uint64_t period, std::uint16_t divisor) {
  // Where the storage is full, the applied changes make room before it
  // would have to grow: a device's callback stays within `reserve_changes`.
  if (changes_.size() == changes_.capacity()) drop_applied_changes();
  changes_.push_back(Change{static_cast<std::int64_t>(period * cycles_per_period), divisor});
}

double SquareSynth::sample_of_cycle(std::int64_t cycle) const {
  std::int64_t remainder;
  std::int64_t whole = floor_div((cycle + delay_) * rate_, timer_input_hz, &remainder);
  return static_cast<double>(whole) + static_cast<double>(remainder) / timer_input_hz;
}

std::int64_t SquareSynth::settled_sample(std::int64_t cycle) const {
  return static_cast<std::int64_t>(std::floor(sample_of_cycle(cycle))) + half_width + 1;
}

double SquareSynth::progress_at(std::int64_t cycle) const {
  if (!sounding_) return stopped_progress_;
  double progress = segment_progress_ + static_cast<double>(cycle - segment_start_) / half_period_ -
                    static_cast<double>(segment_edges_);
  return std::clamp(progress, 0.0, 1.0);
}

void SquareSynth::start_segment(std::int64_t cycle, double progress) {
  segment_start_ = cycle;
  placed_until_ = cycle;
  segment_progress_ = progress;
  segment_edges_ = 0;
  std::int64_t remainder;
  segment_whole_ = floor_div((cycle + delay_) * rate_, timer_input_hz, &remainder);
  segment_fraction_ = static_cast<double>(remainder);
}

void SquareSynth::apply_change(const Change& change) {
  // A change that comes too late for its cycle takes effect where the wave is.
  std::int64_t cycle = std::max(change.cycle, placed_until_);
  double progress = progress_at(cycle);
  bool sounding = change.divisor != 0;
  if (sounding != sounding_) {
    // The speaker turns on or off: the wave steps between 0 and the level
    // of its current side, like an edge of half the size.
    double side = high_ ? 1.0 : -1.0;
    const double at = sample_of_cycle(cycle);
    // A start whose step reaches back before the stop's has gone through
    // leaves the wave no sample at rest in between.
    if (sounding && rest_at_ >= 0 && static_cast<std::int64_t>(std::floor(at)) - half_width + 1 < rest_at_)
      rest_at_ = -1;
    add_step(at, sounding ? side : -side);
    if (!sounding) rest_at_ = settled_from_;
  }
  if (sounding) half_period_ = change.divisor / 2.0;
  else stopped_progress_ = progress;
  sounding_ = sounding;
  start_segment(cycle, progress);
}

void SquareSynth::make_edges_until(double sample_limit) {
  for (;;) {
    // The next edge of the wave or the next change, whichever comes first,
    // as long as it touches samples below the limit.
    double edge_cycles = unlimited, edge_sample = unlimited;
    if (sounding_) {
      edge_cycles = (1.0 - segment_progress_ + static_cast<double>(segment_edges_)) * half_period_;
      edge_sample = static_cast<double>(segment_whole_) +
                    (segment_fraction_ + edge_cycles * rate_) / timer_input_hz;
    }
    bool have_change = next_change_ < changes_.size();
    std::int64_t change_cycle = have_change ? std::max(changes_[next_change_].cycle, placed_until_) : 0;
    double change_sample = have_change ? sample_of_cycle(change_cycle) : unlimited;

    if (!(std::min(edge_sample, change_sample) < sample_limit)) return;
    if (edge_sample < change_sample) {
      add_step(edge_sample, high_ ? -2.0 : 2.0);
      high_ = !high_;
      ++segment_edges_;
      placed_until_ = segment_start_ + static_cast<std::int64_t>(std::ceil(edge_cycles));
    } else {
      apply_change(changes_[next_change_++]);
    }
  }
}

void SquareSynth::add_step(double position, double size) {
  const std::vector<float>& table = step_table();
  double whole = std::floor(position);
  double phase = (position - whole) * phases;
  int row = std::min(phases - 1, static_cast<int>(phase));
  double blend = phase - row;
  const float* a = &table[static_cast<std::size_t>(row) * taps];
  const float* b = a + taps;
  std::int64_t first = static_cast<std::int64_t>(whole) - half_width + 1;
  settled_from_ = std::max(first + taps, next_sample_ + 1);
  const std::size_t start = static_cast<std::size_t>(first) & (ring_size - 1);
  if (first >= next_sample_ && start + taps <= ring_size) {
    // The usual case: every tap still ahead, in one unbroken run of the ring.
    double* out = &ring_[start];
    for (int k = 0; k < taps; ++k) out[k] += size * (a[k] + blend * (b[k] - a[k]));
    return;
  }
  for (int k = 0; k < taps; ++k) {
    // Taps for samples already out are folded into the next one, so the
    // level after the step is right even for a step that came too late.
    std::int64_t sample = std::max(first + k, next_sample_);
    ring_[static_cast<std::size_t>(sample) & (ring_size - 1)] += size * (a[k] + blend * (b[k] - a[k]));
  }
}

bool SquareSynth::at_rest() const {
  return !sounding_ && next_change_ == changes_.size() && next_sample_ >= settled_from_;
}

void SquareSynth::drop_applied_changes() {
  changes_.erase(changes_.begin(), changes_.begin() + static_cast<std::ptrdiff_t>(next_change_));
  next_change_ = 0;
}

void SquareSynth::render(float* out, int frames) {
  // The applied changes go once they are at least as many as those still
  // waiting, so that moving the rest costs no more than what was applied
  // since: linear in the number of changes however long the run. The
  // storage stays.
  if (next_change_ >= changes_.size() - next_change_) drop_applied_changes();
  while (frames > 0) {
    int chunk = std::min(frames, longest_chunk);
    // Every step that reaches into this chunk must be in the ring first.
    make_edges_until(static_cast<double>(next_sample_ + chunk + half_width - 1));
    for (int i = 0; i < chunk;) {
      // The samples within one unbroken run of the ring, and, once the wave
      // is silent, up to where its last step has gone through.
      std::int64_t run = chunk - i;
      if (rest_at_ > next_sample_) run = std::min(run, rest_at_ - next_sample_);
      const std::size_t at = static_cast<std::size_t>(next_sample_) & (ring_size - 1);
      run = std::min<std::int64_t>(run, static_cast<std::int64_t>(ring_size - at));
      double* slot = &ring_[at];
      float* to = out + i;
      for (std::int64_t k = 0; k < run; ++k) {
        integral_ += slot[k];
        slot[k] = 0.0;
        const double value = level * integral_;
        to[k] = static_cast<float>(filtered_ ? filter_.process(value) : value);
      }
      next_sample_ += run;
      i += static_cast<int>(run);
      // Every step of a silent wave has gone through: it is at 0 exactly,
      // whatever rounding the taps' sums left over. Decided by where the
      // stop's step ends and whether the next start's reaches back before
      // it, never by how far ahead the changes are known, so that the
      // samples are the same whatever blocks they are rendered in.
      if (rest_at_ >= 0 && next_sample_ >= rest_at_) {
        integral_ = 0.0;
        rest_at_ = -1;
      }
    }
    out += chunk;
    frames -= chunk;
  }
}

void SquareSynth::render(std::int16_t* out, int frames) {
  float block[longest_chunk];
  while (frames > 0) {
    int chunk = std::min(frames, longest_chunk);
    render(block, chunk);
    for (int i = 0; i < chunk; ++i) {
      // To the nearest step of 1/32767, computed on positive values so that
      // truncation rounds.
      float value = std::clamp(block[i], -1.0f, 1.0f) * 32767.0f + 32768.5f;
      out[i] = static_cast<std::int16_t>(static_cast<int>(value) - 32768);
    }
    out += chunk;
    frames -= chunk;
  }
}
