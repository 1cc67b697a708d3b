// SPDX-License-Identifier: MIT
// The feed's own looks at a worker, timed by its timer alone (no test calls Poll).
#include "HistoryFeed.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>

namespace quillmere {
namespace {

TIntervalReport Published(std::uint64_t interval) {
  TIntervalReport r;
  r.Interval = interval;
  r.Ms = 1000;
  r.Datagrams = 1000;
  r.FrameBytes = 1000 * 1518;
  return r;
}

TEST(HistoryFeed, AnIntervalThatEndsAfterAnEarlyLookIsPickedUpWithinAPoll) {
  // The first interval has ended; the second ends only once the feed has looked for it (early,
  // as it aims to).
  QElapsedTimer clock;
  qint64 secondEnded = -1;
  const THistoryFeed::TReportSource source = [&] {
    if (secondEnded < 0 && clock.isValid()) {
      secondEnded = clock.elapsed();
      return Published(1);
    }
    return Published(secondEnded < 0 ? 1 : 2);
  };
  THistoryFeed feed;
  QSignalSpy added(&feed, &THistoryFeed::Added);
  feed.Start(false, 1000, source);
  feed.Poll();
  ASSERT_EQ(added.count(), 1);
  clock.start();
  ASSERT_TRUE(added.wait(3000));
  ASSERT_GE(secondEnded, 0);
  // One PollMs after the early look, and what a late timer on a loaded machine adds; the
  // feed's long sleep (RefreshMs - LeadMs) would come only after 950 ms.
  const qint64 pickedUp = clock.elapsed() - secondEnded;
  EXPECT_GE(pickedUp, THistoryFeed::PollMs - 5);
  EXPECT_LE(pickedUp, THistoryFeed::PollMs + 250);
  EXPECT_EQ(feed.History().Points().size(), 2u);
  EXPECT_EQ(feed.History().Missed(), 0u);
  feed.Stop();
}

}  // namespace
}  // namespace quillmere
