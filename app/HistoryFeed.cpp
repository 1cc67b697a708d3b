// SPDX-License-Identifier: MIT
#include "HistoryFeed.h"

#include <algorithm>

namespace quillmere {

THistoryFeed::THistoryFeed(QObject* parent) : QObject(parent) {
  // A coarse timer may fire 5 % late, which at 60 s would miss the lead by far.
  FTimer.setTimerType(Qt::PreciseTimer);
  connect(&FTimer, &QTimer::timeout, this, &THistoryFeed::Poll);
}

void THistoryFeed::Start(bool hasLoss, int refreshMs, TReportSource source) {
  FHistory.Clear(hasLoss);
  FSource = std::move(source);
  FRefreshMs = refreshMs;
  FTimer.start(std::max(PollMs, FRefreshMs - LeadMs));
  emit Cleared();
}

void THistoryFeed::Stop() {
  Poll();
  FTimer.stop();
  FSource = nullptr;
}

void THistoryFeed::Poll() {
  if (!FSource) return;
  const bool added = FHistory.Take(FSource());
  FTimer.start(added ? std::max(PollMs, FRefreshMs - LeadMs) : PollMs);
  if (added) emit Added();
}

}  // namespace quillmere
