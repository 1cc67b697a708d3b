// SPDX-License-Identifier: MIT
// Delays of one measurement (an interval or a whole run) and their order statistics.
//
// Minimum, maximum and mean are exact; the percentiles are exact up to SampleCap samples and
// from a uniform sample of that many beyond (reservoir sampling), so that a long fast run keeps
// a bounded memory (4 bytes a sample).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace quillmere::stamp {

struct TDelaySummary {
  double Min = 0, Median = 0, P90 = 0, P99 = 0, P999 = 0, Max = 0, Mean = 0;  // ms
};

class TDelaySet {
 public:
  static constexpr std::size_t SampleCap = std::size_t{1} << 19;

  explicit TDelaySet(std::size_t cap = SampleCap) : FCap(cap) {}

  void Add(double ms);
  std::uint64_t Count() const { return FCount; }
  // None before the first delay.
  std::optional<TDelaySummary> Summary() const;
  void Clear();

 private:
  std::size_t FCap;
  std::uint64_t FCount = 0;
  double FSum = 0, FMin = 0, FMax = 0;
  std::vector<float> FSamples;
  std::uint64_t FRandom = 0x9E3779B97F4A7C15u;  // the reservoir's xorshift state
};

// The p-quantile (0..1) of sorted values, interpolated between the nearest ranks (the median
// of 1, 2, 3, 4 is 2.5).
double Quantile(const std::vector<float>& sorted, double p);

}  // namespace quillmere::stamp
