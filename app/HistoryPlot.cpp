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

namespace {

// A top of 0 or less (nothing measured yet) counts as 1, as in AxisScale.
double Measured(double top) { return top > 0.0 && std::isfinite(top) ? top : 1.0; }

// `parts` equal steps of 1, 2, 2.5 or 5 times a power of ten, together reaching `top`.
TAxisScale AxisScaleIn(double top, int parts) {
  const int exponent = int(std::floor(std::log10(top / parts)));
  const double power = std::pow(10.0, exponent);
  for (const double factor : {1.0, 2.0, 2.5, 5.0}) {
    const double step = factor * power;
    if (step * parts >= top * (1.0 - 1e-9))
      return {step * parts, step, std::max(0, -exponent + (factor == 2.5 ? 1 : 0))};
  }
  // Ten times the power is past top / parts by the choice of the power.
  return {10.0 * power * parts, 10.0 * power, std::max(0, -exponent - 1)};
}

}  // namespace

TTwinScale TwinAxisScale(double leftTop, double rightTop, double rightMost) {
  const double left = Measured(leftTop), right = Measured(rightTop);
  // An axis with nothing on it fills any scale.
  const auto fill = [](double top, double measured, const TAxisScale& scale) {
    return top > 0.0 ? measured / scale.Top : 1.0;
  };
  TTwinScale best;
  double bestFill = -1.0;
  // Five parts where it does as well, as on a single axis.
  for (const int parts : {5, 4, 6, 3}) {
    const TTwinScale twin{AxisScaleIn(left, parts), AxisScaleIn(right, parts)};
    // Beyond rightMost only where the figure is: five parts of 20 reach 100 from any top below.
    if (twin.Right.Top > std::max(rightMost, right) * (1.0 + 1e-9)) continue;
    const double least =
        std::min(fill(leftTop, left, twin.Left), fill(rightTop, right, twin.Right));
    if (least > bestFill + 1e-9) {
      best = twin;
      bestFill = least;
    }
  }
  return best;
}

double TimeAxisEnd(double last) {
  // 3 % of a chart's width clears a point's mark at any usual window size.
  constexpr double Room = 0.03;
  return last > 0.0 && std::isfinite(last) ? last * (1.0 + Room) : 1.0;
}

std::span<const THistoryPoint> LossSpan(const std::vector<THistoryPoint>& points) {
  const auto arrived = [](const THistoryPoint& p) { return p.Datagrams > 0; };
  const auto first = std::find_if(points.begin(), points.end(), arrived);
  if (first == points.end()) return {};
  const auto last = std::find_if(points.rbegin(), points.rend(), arrived).base();
  return {first, last};
}

std::vector<TPlotPoint> Decimate(std::span<const THistoryPoint> points,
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
