// SPDX-License-Identifier: MIT
#include "rx/RxFigures.h"

#include <utility>

namespace quillmere {

double TForgotten::SharePct(std::uint64_t datagrams) const {
  if (datagrams == 0) return 0.0;
  return static_cast<double>(Datagrams) / static_cast<double>(datagrams) * 100.0;
}

double TCombinedLoss::Percent(std::uint64_t datagrams) const {
  if (datagrams == 0) return 100.0;
  if (Expected == 0) return 0.0;
  return static_cast<double>(Missing) / static_cast<double>(Expected) * 100.0;
}

TStreamsLoss& TStreamsLoss::operator+=(const TStreamsLoss& o) {
  Numbers.Expected += o.Numbers.Expected;
  Numbers.Missing += o.Numbers.Missing;
  Datagrams += o.Datagrams;
  Active += o.Active;
  return *this;
}

std::optional<double> TStreamsLoss::Percent() const {
  if (Datagrams == 0 && Numbers.Expected == 0 && Active == 0) return std::nullopt;
  return Numbers.Percent(Datagrams);
}

TSenderSum SumOf(const std::vector<TSenderFigures>& senders, bool combined) {
  TSenderSum sum;
  for (const TSenderFigures& s : senders) {
    if (s.Combined != combined) continue;
    sum.Counts += s.Counts;
    ++sum.Senders;
  }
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
