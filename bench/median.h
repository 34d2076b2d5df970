#ifndef BLORFT_BENCH_MEDIAN_H
#define BLORFT_BENCH_MEDIAN_H

#include <algorithm>
#include <cmath>
#include <vector>

// The median of the figures of several runs: the middle one, or the mean
// of the two in the middle; not a number when there are none.
inline double median(std::vector<double> v) {
  if (v.empty()) return std::nan("");
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

#endif
