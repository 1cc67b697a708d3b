// SPDX-License-Identifier: MIT
// The figures of every completed interval of one run, as the window's history keeps them.
//
// No Qt and no threads of its own: the UI thread hands it the worker's latest report as often as
// it likes, and each interval is kept once, however often the same report is seen.
#pragma once

#include <cstdint>
#include <vector>

#include "Figures.h"

namespace quillmere {

struct THistoryPoint {
  std::uint64_t Interval = 0;   // the worker's count of intervals, 1 for the first
  std::uint64_t EndMs = 0;      // end of the interval, measured from the start of the run
  std::uint64_t Datagrams = 0;  // sent (Tx) or received (Rx) in the interval
  double Rate = 0.0;            // Mb/s
  double Loss = 0.0;            // percent; receive runs only
};

class THistory {
 public:
  // A new run: forgets every point. hasLoss: a receive run, whose points carry a loss.
  void Clear(bool hasLoss);

  // Keeps the report's interval if it is one not yet kept; true if it was.
  bool Take(const TIntervalReport& report);

  bool HasLoss() const { return FHasLoss; }
  const std::vector<THistoryPoint>& Points() const { return FPoints; }
  // Intervals that ended unseen, because a newer one had replaced them before the next look.
  std::uint64_t Missed() const { return FMissed; }

 private:
  std::vector<THistoryPoint> FPoints;
  bool FHasLoss = false;
  std::uint64_t FLastInterval = 0;
  std::uint64_t FElapsedMs = 0;
  std::uint64_t FMissed = 0;
};

}  // namespace quillmere
