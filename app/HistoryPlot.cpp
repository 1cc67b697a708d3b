// SPDX-License-Identifier: MIT
#include "HistoryPlot.h"

#include <algorithm>
#include <cmath>

namespace quillmere {

TTimeUnit TimeUnitFor(std::uint64_t spanMs) {
  constexpr std::uint64_t Minute = 60'000;
  constexpr std::uint64_t Hour = 60 * Minute;
  if (spanMs <= 10 * Minute) return {1000.0, "s"};
  if (spanMs <= 10 * Hour) return {double(Minute), "min"};
  return {double(Hour), "h"};
}

TAxisScale AxisScale(double top, int parts) {
  if (!(top > 0.0) || !std::isfinite(top)) top = 1.0;
  const double power = std::pow(10.0, std::floor(std::log10(top / parts)));
  double step = power;
  for (const double factor : {1.0, 2.0, 5.0, 10.0}) {
    step = factor * power;
    if (top / step <= parts) break;
  }
  const int decimals = std::max(0, -int(std::floor(std::log10(step) + 1e-9)));
  return {std::ceil(top / step - 1e-9) * step, step, decimals};
}

std::vector<TPlotPoint> Decimate(const std::vector<THistoryPoint>& points,
                                 double THistoryPoint::*figure, std::size_t buckets,
                                 TTimeUnit unit) {
  const auto plot = [&](const THistoryPoint& p) {
    return TPlotPoint{double(p.EndMs) / unit.Ms, p.*figure};
  };
  std::vector<TPlotPoint> out;
  const std::size_t n = points.size();
  if (buckets == 0 || n <= 2 * buckets) {
    out.reserve(n);
    for (const THistoryPoint& p : points) out.push_back(plot(p));
    return out;
  }
  out.reserve(2 * buckets + 2);
  for (std::size_t b = 0; b < buckets; ++b) {
    const std::size_t first = b * n / buckets;
    const std::size_t end = (b + 1) * n / buckets;
    std::size_t low = first, high = first;
    for (std::size_t i = first + 1; i < end; ++i) {
      if (points[i].*figure < points[low].*figure) low = i;
      if (points[i].*figure > points[high].*figure) high = i;
    }
    out.push_back(plot(points[std::min(low, high)]));
    if (low != high) out.push_back(plot(points[std::max(low, high)]));
  }
  // The line spans the whole run, however its first and last buckets lie.
  if (out.front().X != plot(points.front()).X) out.insert(out.begin(), plot(points.front()));
  if (out.back().X != plot(points.back()).X) out.push_back(plot(points.back()));
  return out;
}

}  // namespace quillmere
