// SPDX-License-Identifier: MIT
// What the history chart draws: the run's points thinned to what a screen can show (no Qt).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "History.h"

namespace quillmere {

struct TPlotPoint {
  double X = 0.0;  // elapsed time in the chart's unit
  double Y = 0.0;
};

// The time axis's unit for a run of spanMs: seconds up to 10 minutes, minutes up to 10 hours,
// hours beyond, so the axis never counts in tens of thousands.
struct TTimeUnit {
  double Ms = 1000.0;  // milliseconds per unit
  const char* Name = "s";
};
TTimeUnit TimeUnitFor(std::uint64_t spanMs);

// An axis from 0 to at least `top` in steps of 1, 2 or 5 times a power of ten, at most `parts`
// of them; `top` 0 or less (nothing measured yet) counts as 1. Decimals: what the step needs.
struct TAxisScale {
  double Top = 1.0;
  double Step = 0.2;
  int Decimals = 1;
};
TAxisScale AxisScale(double top, int parts);

// One figure of the points (&THistoryPoint::Rate or ::Loss) against their end times. With more
// points than 2 * buckets, each of `buckets` runs of consecutive points gives only its lowest and
// highest value, in their order, and the first and last points stay: a day of points draws as
// fast as a minute, no spike is lost and the line spans the whole run.
std::vector<TPlotPoint> Decimate(const std::vector<THistoryPoint>& points,
                                 double THistoryPoint::*figure, std::size_t buckets,
                                 TTimeUnit unit);

}  // namespace quillmere
