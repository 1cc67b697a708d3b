// SPDX-License-Identifier: MIT
// The History window over real runs of the window's workers on loopback. This program runs in a
// network namespace of its own (WindowTestMain.cpp), so the test port is never anyone else's.
#include <QSignalSpy>

#include "HistoryFeed.h"
#include "TxRxSock.h"
#include "Window.h"

namespace quillmere::test {
namespace {

TEST(HistoryRun, AReceiveRunKeepsEachIntervalOnceAndStartBeginsAfresh) {
  TWindow w;
  w.Form.ShowHistory();
  w.SelectMode("Rx");
  w.Edit("LocalIP")->setText("127.0.0.1");
  w.Form.BtnStartClick();
  const auto feeder =
      TTxSock::Create({.FrameSize = 1518, .PacketRate = 1000, .DestAddr = "127.0.0.1"});
  const THistoryFeed& feed = w.Form.GetHistoryFeed();
  const auto rx = w.Form.GetRxThread();
  ASSERT_NE(rx, nullptr);
  // Three intervals and a bit, as the program's own event loop runs them.
  EXPECT_TRUE(QTest::qWaitFor([&] { return rx->Report().Interval >= 3; }, 6000));
  QTest::qWait(300);
  w.Form.BtnStopClick();
  feeder->RequestStop();

  const std::vector<THistoryPoint>& points = feed.History().Points();
  ASSERT_EQ(points.size(), rx->Report().Interval);
  EXPECT_EQ(feed.History().Missed(), 0u);
  std::uint64_t endMs = 0;
  for (std::size_t i = 0; i < points.size(); ++i) {
    EXPECT_EQ(points[i].Interval, i + 1);
    EXPECT_GT(points[i].EndMs, endMs);
    endMs = points[i].EndMs;
  }
  // The worker's own figures of its last interval, whole; datagrams did flow.
  const TIntervalReport last = rx->Report();
  EXPECT_EQ(points.back().Datagrams, last.Datagrams);
  EXPECT_EQ(points.back().Rate, last.Rate);
  EXPECT_EQ(points.back().Loss, last.Loss);
  EXPECT_GT(last.Datagrams, 0u);
  EXPECT_TRUE(feed.History().HasLoss());

  // A new run begins with an empty history; a failed Start keeps the last run's.
  w.Edit("LocalIP")->setText("1.2.3");
  w.Form.BtnStartClick();
  EXPECT_FALSE(feed.History().Points().empty());
  QSignalSpy cleared(&feed, &THistoryFeed::Cleared);
  w.SelectMode("Tx");
  w.Edit("LocalIP")->setText("");
  w.Edit("DestIP")->setText("127.0.0.1");
  w.Form.BtnStartClick();
  EXPECT_EQ(cleared.count(), 1);
  EXPECT_TRUE(feed.History().Points().empty());
  EXPECT_FALSE(feed.History().HasLoss());
  w.Form.BtnStopClick();
}

}  // namespace
}  // namespace quillmere::test
