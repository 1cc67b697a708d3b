// SPDX-License-Identifier: MIT
#include "stamp/DelaySet.h"

#include <algorithm>
#include <cmath>

namespace quillmere::stamp {

void TDelaySet::Add(double ms) {
  if (FCount == 0) {
    FMin = FMax = ms;
  } else {
    FMin = std::min(FMin, ms);
    FMax = std::max(FMax, ms);
  }
  FSum += ms;
  ++FCount;
  if (FSamples.size() < FCap) {
    FSamples.push_back(static_cast<float>(ms));
    return;
  }
  FRandom ^= FRandom << 13;
  FRandom ^= FRandom >> 7;
  FRandom ^= FRandom << 17;
  const std::uint64_t slot = FRandom % FCount;
  if (slot < FCap) FSamples[slot] = static_cast<float>(ms);
}

std::optional<TDelaySummary> TDelaySet::Summary() const {
  if (FCount == 0) return std::nullopt;
  std::vector<float> sorted = FSamples;
  std::sort(sorted.begin(), sorted.end());
  TDelaySummary s;
  s.Min = FMin;
  s.Max = FMax;
  s.Mean = FSum / static_cast<double>(FCount);
  // The float samples round; the order statistics stay within the exact extremes.
  const auto at = [&](double p) { return std::clamp(Quantile(sorted, p), FMin, FMax); };
  s.Median = at(0.5);
  s.P90 = at(0.9);
  s.P99 = at(0.99);
  s.P999 = at(0.999);
  return s;
}

void TDelaySet::Clear() {
  FCount = 0;
  FSum = FMin = FMax = 0;
  FSamples.clear();
}

double Quantile(const std::vector<float>& sorted, double p) {
  if (sorted.empty()) return 0;
  const double position = p * static_cast<double>(sorted.size() - 1);
  const auto below = static_cast<std::size_t>(std::floor(position));
  const std::size_t above = std::min(below + 1, sorted.size() - 1);
  const double share = position - static_cast<double>(below);
  return sorted[below] + (static_cast<double>(sorted[above]) - sorted[below]) * share;
}

}  // namespace quillmere::stamp
