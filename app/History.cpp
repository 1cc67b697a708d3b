// SPDX-License-Identifier: MIT
#include "History.h"

namespace quillmere {

void THistory::Clear(bool hasLoss) {
  FPoints.clear();
  FHasLoss = hasLoss;
  FLastInterval = 0;
  FElapsedMs = 0;
  FMissed = 0;
}

bool THistory::Take(const TIntervalReport& report) {
  if (report.Interval <= FLastInterval) return false;
  // An interval that ended unseen lasted about as long as this one: the time axis stays true.
  const std::uint64_t ended = report.Interval - FLastInterval;
  FMissed += ended - 1;
  FElapsedMs += ended * report.Ms;
  FLastInterval = report.Interval;
  FPoints.push_back(
      {report.Interval, FElapsedMs, report.Datagrams, report.Rate, FHasLoss ? report.Loss : 0.0});
  return true;
}

}  // namespace quillmere
