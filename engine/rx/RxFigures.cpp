#include "rx/RxFigures.h"

#include <utility>

namespace quillmere {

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
