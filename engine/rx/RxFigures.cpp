// SPDX-License-Identifier: MIT
#include "rx/RxFigures.h"

#include <utility>

namespace quillmere {

TStreamCounts SumOf(const std::vector<TSenderFigures>& senders) {
  TStreamCounts sum;
  for (const TSenderFigures& s : senders) sum += s.Counts;
  return sum;
}

TIntervalReport EverydayFigures(const TRxInterval& r) {
  TIntervalReport everyday;
  static_cast<TIntervalCounts&>(everyday) = r;
  everyday.Interval = r.Interval;
  everyday.Rate = r.FrameMbps();
  everyday.Loss = r.Loss;
  return everyday;
}

TRxInterval TPublishedRxFigures::Report() const {
  std::lock_guard guard(FLock);
  return FReport;
}

TRxSummary TPublishedRxFigures::Summary() const {
  std::lock_guard guard(FLock);
  return FSummary;
}

void TPublishedRxFigures::Publish(TRxInterval report) {
  // The old list is freed after the lock is let go.
  std::lock_guard guard(FLock);
  std::swap(FReport, report);
}

void TPublishedRxFigures::PublishSummary(TRxSummary summary) {
  std::lock_guard guard(FLock);
  std::swap(FSummary, summary);
}

}  // namespace quillmere
