// SPDX-License-Identifier: MIT
// Follows the running worker's per-interval reports into the run's history.
//
// UI thread only. A look is one read of what the worker published (Report()), which never holds
// the worker up. Each interval must be seen before the next one replaces it, yet the UI thread
// should not wake often: after an interval is seen, the feed sleeps until LeadMs before the next
// one is due, then looks every PollMs until it has come (two or three looks an interval). A look
// that comes late is made up by the next one, which again aims before the interval's end.
#pragma once

#include <QObject>
#include <QTimer>
#include <functional>

#include "Figures.h"
#include "History.h"

namespace quillmere {

class THistoryFeed : public QObject {
  Q_OBJECT

 public:
  using TReportSource = std::function<TIntervalReport()>;
  static constexpr int PollMs = 50;
  static constexpr int LeadMs = 50;

  explicit THistoryFeed(QObject* parent = nullptr);

  // A new run of refreshMs intervals: forgets the last run's points and follows `source` until
  // Stop.
  void Start(bool hasLoss, int refreshMs, TReportSource source);
  // Keeps what the worker published last, then follows no more.
  void Stop();
  // One look at the worker (the timer's, or a test's).
  void Poll();

  const THistory& History() const { return FHistory; }

 signals:
  void Cleared();
  void Added();

 private:
  THistory FHistory;
  TReportSource FSource;
  int FRefreshMs = 1000;
  QTimer FTimer;
};

}  // namespace quillmere
