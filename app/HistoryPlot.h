// SPDX-License-Identifier: MIT
// What the history chart draws: the run's points thinned to what a screen can show (no Qt).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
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

// A left and a right axis over one set of grid lines: both split into the same number of parts
// (3 to 6), each step 1, 2, 2.5 or 5 times a power of ten, so that each right label sits on a
// left one's line. The number of parts is the one that leaves the least of either axis empty
// and keeps the right axis within `rightMost` (100 for a percentage) where its top is.
struct TTwinScale {
  TAxisScale Left, Right;
};
TTwinScale TwinAxisScale(double leftTop, double rightTop, double rightMost);

// Where the time axis ends for a run whose last point is at `last`: a little beyond it, so the
// last point and its mark are drawn whole rather than cut by the chart's edge.
double TimeAxisEnd(double last);

// The points whose loss the chart draws: from the first interval in which anything arrived to
// the last one. Before the first arrival and after the last no sender is running, and the 100 %
// that the receiver shows there would flatten a run's 5 % to the axis.
std::span<const THistoryPoint> LossSpan(const std::vector<THistoryPoint>& points);

// One figure of the points (&THistoryPoint::Rate or ::Loss) against their end times. With more
// points than 2 * buckets, each of `buckets` runs of consecutive points gives only its lowest and
// highest value, in their order, and the first and last points stay: a day of points draws as
// fast as a minute, no spike is lost and the line spans the whole run.
std::vector<TPlotPoint> Decimate(std::span<const THistoryPoint> points,
                                 double THistoryPoint::*figure, std::size_t buckets,
                                 TTimeUnit unit);

}  // namespace quillmere
